/*
 * Holds the one record that fixture plugins write their calls into, and picks calls from it by
 * kind.
 */
#include "plugin_host_test.h"

extern "C" {
Plugin_record plugin_record;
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
