// Standard input, output and error as the program may find them: a shell's
// `>&-` or `2>&-`, or a service manager, starts it with one of them closed.
#pragma once

// Opens each of standard input, output and error that is closed on the null
// device. Until then the next file the process opens, its own or one that a
// library opens for itself (JACK's client library opens a database in
// shared memory), would take the free descriptor, and the program's text
// would be written into that file. Call it first thing in main.
void open_closed_standard_streams();
