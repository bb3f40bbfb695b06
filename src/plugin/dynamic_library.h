// The only three things the host asks of the platform's loader.
#pragma once

// Opaque: a module handle on Windows, a dlopen handle elsewhere; null means
// no library.
using Library_handle = void*;

// Null when the library cannot be opened. An empty name is never opened:
// POSIX loaders would hand back the program itself.
Library_handle open_library(const char* file_name);

// Null when the library does not export the symbol.
void* find_symbol(Library_handle library, const char* symbol_name);

void close_library(Library_handle library);
