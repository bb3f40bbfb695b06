// The host keeps its settings, library cache, plugin and port storage for
// the life of the process and never frees its sample buffers. Tests and
// fuzzers that build many hosts in one process put all of it back between
// cases, so each starts from the state of a fresh process and the leak
// checker sees no leftovers. The plugin object and the libraries are the
// caller's to release or keep.
#pragma once

#include "audio/callback_progress.h"
#include "audio/status_queue.h"
#include "options/settings.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

#include <new>

inline void reset_host_state() {
    current_plugin = nullptr;
    for (LADSPA_Data* buffer : input_audio_buffers) {
        ::operator delete(buffer);
    }
    for (LADSPA_Data* buffer : output_audio_buffers) {
        ::operator delete(buffer);
    }
    input_audio_buffers.clear();
    output_audio_buffers.clear();
    output_control_values.clear();
    audio_buffer_frames = 0;
    library_cache.clear();
    status_queue.reset();
    reset_callback_progress();
    Settings = Settings_record{};
}
