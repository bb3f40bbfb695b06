// Every plugin library the host has opened, under the name it was asked for,
// so that a library is opened once however many plugins are built from it.
#pragma once

#include "plugin/dynamic_library.h"

#include <ladspa.h>

#include <map>
#include <string>

struct Library_entry {
    Library_handle library = nullptr;
    // Kept: the host's count of the plugins built from the entry. Nothing
    // acts on it, since no library is ever closed.
    int users = 0;
    LADSPA_Descriptor_Function descriptor_function = nullptr;
};

// Keyed by the file name exactly as given: no path is resolved, so two names
// for one file are two entries. Destroying the map closes no library: the
// plugin built from it may still be running.
extern std::map<std::string, Library_entry> library_cache;

// For tests that build many hosts in one process: as at start-up. The
// libraries stay loaded, as they do in the program.
void reset_library_cache();

// Opens a library that is not cached yet and enters it with 0 users. Throws
// Error::Load_plugin, leaving no entry and no open library behind.
void load_library(std::string file_name);
