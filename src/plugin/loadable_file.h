// A look at a library file before the loader opens it, for the files it
// cannot load and would not refuse in time: a FIFO, whose open waits for a
// writer for ever, and a library cut short, whose segments the loader maps
// past the file's end and then faults on (SIGBUS) as it reads them.
#pragma once

// False only for a file that the loader cannot load: one that is there, by
// a name with a folder in it, and is not a regular file once links are
// followed (a FIFO, a socket, a device, a directory), or an ELF library of
// this platform's kind whose header is malformed or whose program headers
// or loaded segments reach beyond the file's end. Everything else goes to
// the loader, which says what it makes of it: a name without a folder,
// which the loader looks for on its own search path, a name that is not
// there, a file that cannot be read, a file that is no ELF library at all.
// Always true on Windows, whose loader refuses a bad file itself.
bool loader_can_take(const char* file_name);
