#include "plugin/library_cache.h"

#include "errors.h"

#include <cstring>

std::map<std::string, Library_entry> library_cache;

void reset_library_cache() {
    library_cache.clear();
}

namespace {

constexpr const char* entry_symbol = "ladspa_descriptor";

LADSPA_Descriptor_Function as_descriptor_function(void* symbol) {
    // Object and function pointers share one representation on every
    // platform the host runs on; copying the bits avoids a cast that the
    // language leaves conditionally supported.
    LADSPA_Descriptor_Function function = nullptr;
    static_assert(sizeof function == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

} // namespace

void load_library(std::string file_name) {
    const Library_handle library = open_library(file_name.c_str());
    if (library == nullptr) {
        throw Error::Load_plugin();
    }
    try {
        void* const symbol = find_symbol(library, entry_symbol);
        if (symbol == nullptr) {
            throw Error::Load_plugin();
        }
        Library_entry& entry = library_cache[file_name];
        entry.library = library;
        entry.descriptor_function = as_descriptor_function(symbol);
        entry.users = 0;
    } catch (const Error::Load_plugin&) {
        close_library(library);
        throw;
    }
}
