#include "plugin_host_test.h"

#include "options/settings.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

#include <new>

extern "C" {
Plugin_record plugin_record;
}

Ladspa_plugin& Plugin_host_test::build(const std::string& fixture,
                                       unsigned long sampling_frequency) {
    plugin = std::make_unique<Ladspa_plugin>(fixture_path(fixture), sampling_frequency);
    current_plugin = plugin.get();
    return *plugin;
}

std::vector<Plugin_call> Plugin_host_test::recorded(int kind) {
    std::vector<Plugin_call> calls;
    for (int i = 0; i < plugin_record.call_count; ++i) {
        if (plugin_record.calls[i].kind == kind) {
            calls.push_back(plugin_record.calls[i]);
        }
    }
    return calls;
}

void Plugin_host_test::reset_host() {
    current_plugin = nullptr;
    plugin.reset();
    // The program never frees the buffers; a test that drops them must, or
    // LeakSanitizer counts every case.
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
    // The libraries stay loaded, as they do in the program; only the entries go.
    library_cache.clear();
    Settings = Settings_record{};
    plugin_record = Plugin_record{};
}
