// Building the one plugin: which first plugins the host accepts, how it sorts
// their ports, and that a refused plugin is never driven.
#include "errors.h"
#include "plugin/library_cache.h"
#include "plugin_host_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using LadspaPlugin = Plugin_host_test;

// Keeps the order of the list, so comparing with the table checks the sorting and the order at
// once.
std::vector<int> indices(const std::vector<Port_info>& ports) {
    std::vector<int> result;
    for (const Port_info& port : ports) {
        result.push_back(port.index);
    }
    return result;
}

// Controls come before audio here, and all four lists have the same type, so a row with two lists
// swapped still compiles.
struct Sorting_case {
    const char* fixture;
    std::vector<int> input_controls;
    std::vector<int> output_controls;
    std::vector<int> input_audio;
    std::vector<int> output_audio;
};

// In plugin_record port 0 is a control input, 1 an audio input, 2 an audio output and 3 a control
// output, which gives {0}, {3}, {1}, {2}.
const Sorting_case sorting_cases[] = {
    // fixture, then the indices of input controls, output controls, input audio, output audio
    {"plugin_mixed_order", {0, 3}, {}, {1}, {2}},
    {"plugin_record", {0}, {3}, {1}, {2}},
    // Audio wins over control, input over output.
    {"plugin_both_bits", {2}, {}, {0}, {1}},
    {"plugin_controls_only", {1}, {0, 2, 3}, {}, {}},
    {"plugin_no_ports", {}, {}, {}, {}},
    {"plugin_no_activate", {2}, {}, {0}, {1}},
    {"plugin_null_texts", {}, {}, {0}, {1}},
};

TEST_F(LadspaPlugin, SortsEveryPortIntoOneListInIndexOrder) {
    for (const Sorting_case& expected : sorting_cases) {
        SCOPED_TRACE(expected.fixture);
        const Ladspa_plugin& plugin = build(expected.fixture);
        EXPECT_EQ(expected.input_controls, indices(plugin.input_controls));
        EXPECT_EQ(expected.output_controls, indices(plugin.output_controls));
        EXPECT_EQ(expected.input_audio, indices(plugin.input_audio));
        EXPECT_EQ(expected.output_audio, indices(plugin.output_audio));
        // Goes through pointers, so the lists are not copied.
        for (const auto* list : {&plugin.input_controls, &plugin.output_controls,
                                 &plugin.input_audio, &plugin.output_audio}) {
            for (const Port_info& port : *list) {
                // The index stored in a port is its place in the plugin's own arrays, so it must
                // lead back to the same name. A null name is expected as an empty string.
                const char* const name = plugin.descriptor->PortNames[port.index];
                EXPECT_EQ(name != nullptr ? name : "", port.name) << "port " << port.index;
                // Building alone attaches no memory to a port.
                EXPECT_EQ(nullptr, port.location) << "port " << port.index;
            }
        }
        // A built plugin has its instance but is not yet activated.
        EXPECT_NE(nullptr, plugin.handle);
        EXPECT_FALSE(plugin.active);
    }
}

TEST_F(LadspaPlugin, TakesTheFirstPluginAndInstantiatesItAtTheGivenRate) {
    const Ladspa_plugin& plugin = build("plugin_record", 96000);
    // One call, with index 0: further plugins in the library are not asked for.
    EXPECT_EQ(1, plugin_record.descriptor_calls);
    EXPECT_EQ(0u, plugin_record.last_descriptor_index);
    EXPECT_EQ(96000u, plugin_record.sample_rate);
    EXPECT_EQ(4242, plugin.unique_id);
    EXPECT_EQ("fixture", plugin.get_label());
    EXPECT_EQ("Fixture plugin", plugin.get_name());
    EXPECT_EQ("ZEPHRA tests", plugin.get_maker());
    EXPECT_EQ("None", plugin.get_copyright());
    EXPECT_EQ(fixture_path("plugin_record"), plugin.get_file_name());
    // The plugin uses the library held by the cache, whose key is the name exactly as given.
    EXPECT_EQ(library_cache.at(fixture_path("plugin_record")).library, plugin.library);
    // Instantiating is the only call made while building. The assertion also guards the reads of
    // calls[0].
    ASSERT_EQ(1, plugin_record.call_count);
    EXPECT_EQ(plugin_call_instantiate, plugin_record.calls[0].kind);
    EXPECT_EQ(plugin.handle, plugin_record.calls[0].handle);
}

TEST_F(LadspaPlugin, ReadsNullTextsAsEmpty) {
    const Ladspa_plugin& plugin = build("plugin_null_texts");
    EXPECT_EQ("", plugin.get_name());
    EXPECT_EQ("", plugin.get_label());
    EXPECT_EQ("", plugin.get_maker());
    EXPECT_EQ("", plugin.get_copyright());
    ASSERT_EQ(1u, plugin.input_audio.size());
    EXPECT_EQ("", plugin.input_audio[0].name);
}

// Everything past opening the library: the entry and its users stay.
const char* const refused_plugins[] = {
    "plugin_null_descriptor", "plugin_null_instantiate",      "plugin_null_connect_port",
    "plugin_null_run",        "plugin_null_handle",           "plugin_input_only_port",
    "plugin_null_port_names", "plugin_null_port_descriptors",
};

// These libraries open and offer the entry symbol, so the refusal comes after the cache entry is
// made.
TEST_F(LadspaPlugin, RefusesAPluginItCannotDriveAndNeverCallsItAgain) {
    for (const char* fixture : refused_plugins) {
        SCOPED_TRACE(fixture);
        // The fixture empties the record around each test, not each round, so without this the
        // calls of earlier plugins would be counted again.
        plugin_record = Plugin_record{};
        EXPECT_THROW(build(fixture), Error::Load_plugin);
        // A failed build must not leave a half-made plugin as the current one.
        EXPECT_EQ(nullptr, current_plugin);
        // Checked with count() first, because operator[] on the next line would insert a missing
        // entry.
        ASSERT_EQ(1u, library_cache.count(fixture_path(fixture)));
        EXPECT_EQ(1, library_cache[fixture_path(fixture)].users);
        // At most the instance was made; nothing is connected, activated or
        // run, least of all with a null handle.
        for (int i = 0; i < plugin_record.call_count; ++i) {
            EXPECT_EQ(plugin_call_instantiate, plugin_record.calls[i].kind) << "call " << i;
        }
    }
}

// Here opening the library itself fails, unlike the refusals above, so there is no cache entry and
// the plugin is never asked for a descriptor.
TEST_F(LadspaPlugin, RefusesALibraryWithAnUnresolvedSymbolWhenLoadingIt) {
    EXPECT_THROW(build("plugin_unresolved_symbol"), Error::Load_plugin);
    EXPECT_TRUE(library_cache.empty());
    EXPECT_EQ(0, plugin_record.descriptor_calls);
}

} // namespace
