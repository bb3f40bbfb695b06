// Both loaders side by side, so that nothing else in the host needs to know
// which platform it runs on.
#include "plugin/dynamic_library.h"

#include "plugin/loadable_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

Library_handle open_library(const char* file_name) {
    if (file_name == nullptr || file_name[0] == '\0') {
        return nullptr;
    }
    // A file the loader would wait on for ever, or fault on, is refused
    // before it is handed over; the call itself stays the same.
    if (!loader_can_take(file_name)) {
        return nullptr;
    }
#ifdef _WIN32
    return reinterpret_cast<Library_handle>(LoadLibraryA(file_name));
#else
    // Immediate binding: a library with an unresolved symbol is refused here,
    // instead of taking the process down on the audio thread at its first
    // call. Local symbols: one plugin's names must not capture another's.
    return dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* find_symbol(Library_handle library, const char* symbol_name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), symbol_name));
#else
    return dlsym(library, symbol_name);
#endif
}

void close_library(Library_handle library) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}
