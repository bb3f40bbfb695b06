// The host in the state the audio thread finds it in, for tests, benchmarks
// and fuzzers that drive the callback or the plugin in-process: the plugin
// built, its ports bound and connected, the plugin active, as run_host leaves
// it before the stream starts. And the way back: the host keeps its
// settings, library cache, plugin and port storage for the life of the
// process and never frees its sample buffers, so whatever builds many hosts
// in one process puts all of it back between cases; each then starts from
// the state of a fresh process, and the leak checker sees no leftovers.
#pragma once

#include "plugin/ladspa_plugin.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Host_setup {
    std::string module;
    std::uint32_t fs = 44100;
    std::uint32_t buffersize = 512;
    float ilatency = 0.1f;
    float olatency = 0.1f;
    std::vector<float> parameters;
};

// For a caller that checks every step on the way (the plugin fuzzer): each
// is called once its step is done.
struct Setup_watch {
    std::function<void(Ladspa_plugin&)> built;
    std::function<void(Ladspa_plugin&)> bound;
    std::function<void(Ladspa_plugin&)> connected;
};

// Builds the plugin of `module` and makes it current_plugin, as run_host
// does, in place of the plugin before (which is deleted). Throws what the
// plugin's construction throws, leaving current_plugin null.
Ladspa_plugin& build_current_plugin(const std::string& module, unsigned long sampling_frequency);

// What run_host does to current_plugin once the stream is open, in its
// order: bind_ports, connect_ports, activate_plugin.
void bind_connect_activate();

// Settings as given, then the plugin built, bound, connected and active.
// A step that throws ends the preparation there; whatever it built stays in
// place for the caller to look at, and put_host_back takes it down.
Ladspa_plugin& prepare_host(const Host_setup& setup, const Setup_watch& watch = {});

// Everything process-wide back to the state of a fresh process, through the
// reset each room keeps beside its globals: the current plugin cleaned up
// and deleted and the sample buffers freed (as the program never does), the
// library cache and the status queue emptied, the callback's progress, the
// stream's state and the settings at their start. The libraries stay
// loaded, as they do in the program.
void put_host_back();
