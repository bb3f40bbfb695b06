#include "plugin_host_test.h"

#include "host_state.h"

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
    plugin.reset();
    // The libraries stay loaded, as they do in the program; only the entries go.
    reset_host_state();
    plugin_record = Plugin_record{};
}
