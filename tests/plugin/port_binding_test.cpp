// Giving every port its place, handing the places to the plugin and
// activating it, seen from the plugin's side through its record.
#include "errors.h"
#include "options/settings.h"
#include "plugin/port_binding.h"
#include "plugin_host_test.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

using PortBinding = Plugin_host_test;

// Comparing bits tells apart values that == would merge, such as 0.0 and -0.0, and would show a
// NaN as it is. The copy through memcpy avoids reading a float through an integer pointer.
std::uint32_t bits_of(LADSPA_Data value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The single-precision value nearest to -696.696.
constexpr std::uint32_t unwritten_output_bits = 0xC42E2C8B;

// Calls the descriptor directly, so the host's own audio callback takes no part. Ports have to be
// connected first, and for a plugin with audio ports the frames must fit the buffers made for it.
void run_plugin(unsigned long frames) {
    current_plugin->descriptor->run(current_plugin->handle, frames);
}

TEST_F(PortBinding, PointsInputControlsAtTheParametersInPortOrder) {
    Settings.parameters = {0.5f, 2.0f};
    const Ladspa_plugin& plugin = build("plugin_controls_1_3");
    bind_connect_activate();
    // Addresses are compared, not values: the port points into the vector itself, so resizing
    // Settings.parameters after binding could leave the plugin with a dangling pointer.
    EXPECT_EQ(&Settings.parameters[0], plugin.input_controls[0].location);
    EXPECT_EQ(&Settings.parameters[1], plugin.input_controls[1].location);
    run_plugin(16);
    // The record is indexed by port number, the parameters by their place among the input
    // controls: value 0 arrives at port 1 and value 1 at port 3.
    EXPECT_EQ(0.5f, plugin_record.controls_read[1]);
    EXPECT_EQ(2.0f, plugin_record.controls_read[3]);
}

TEST_F(PortBinding, GivesEveryOutputControlItsOwnUnwrittenValue) {
    Settings.parameters = {1.0f};
    const Ladspa_plugin& plugin = build("plugin_controls_only");
    bind_ports();
    // Fatal on purpose, since the checks below index the values up to 2.
    ASSERT_EQ(3u, output_control_values.size());
    for (std::size_t i = 0; i < output_control_values.size(); ++i) {
        EXPECT_EQ(&output_control_values[i], plugin.output_controls[i].location) << i;
        EXPECT_EQ(unwritten_output_bits, bits_of(output_control_values[i])) << i;
    }
    EXPECT_EQ(unwritten_output_bits, bits_of(output_control_sentinel));

    // The plugin writes its first output control, port 0, and nothing else.
    connect_ports();
    activate_plugin();
    run_plugin(64);
    EXPECT_EQ(64.0f, output_control_values[0]);
    EXPECT_EQ(unwritten_output_bits, bits_of(output_control_values[1]));
    EXPECT_EQ(unwritten_output_bits, bits_of(output_control_values[2]));
}

// A buffersize setting and the block length in frames that binding has to derive from it.
struct Buffer_case {
    std::uint32_t buffersize;
    std::size_t frames;
};

// The third case is one frame above the length used for an unspecified block, which shows that
// this length is a default for 0 and no upper bound on a size that was asked for.
const Buffer_case buffer_cases[] = {
    {1, 1},
    {512, 512},
    {unspecified_block_frames + 1, unspecified_block_frames + 1},
    // The audio library picks the block length: the buffers are made long.
    {0, unspecified_block_frames},
};

// Fresh memory is handed out dirty, as a reused heap would hand it out: the
// C library's allocator fills it with this byte, and a sanitizer's with its
// own.
class Perturbed_allocator {
  public:
    // glibc fills allocated memory with the complement of this value, 0x5A, and freed memory with
    // 0xA5. Neither is zero, so a buffer that was not cleared cannot pass for silent.
    Perturbed_allocator() { mallopt(M_PERTURB, 0xA5); }
    ~Perturbed_allocator() { mallopt(M_PERTURB, 0); }
};

// True only if each sample is positive zero; -0.0 has its sign bit set and counts as sound. Zero
// frames are silent.
bool silent(const LADSPA_Data* buffer, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        if (bits_of(buffer[i]) != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(PortBinding, MakesOneBufferOfABlockForEveryAudioPort) {
    // Declared outside the loop so that the allocations of every case come from a dirty heap.
    const Perturbed_allocator dirty_heap;
    for (const Buffer_case& expected : buffer_cases) {
        SCOPED_TRACE(expected.buffersize);
        // The table-driven tests here share one order: reset the host, fill in the settings, build
        // the plugin, then bind. Binding reads the settings, so they have to be in place by then.
        reset_host();
        Settings.buffersize = expected.buffersize;
        const Ladspa_plugin& plugin = build("plugin_empty_texts");
        bind_connect_activate();
        ASSERT_EQ(expected.frames, audio_buffer_frames);
        ASSERT_EQ(2u, input_audio_buffers.size());
        ASSERT_EQ(1u, output_audio_buffers.size());
        EXPECT_EQ(input_audio_buffers[0], plugin.input_audio[0].location);
        EXPECT_EQ(input_audio_buffers[1], plugin.input_audio[1].location);
        EXPECT_EQ(output_audio_buffers[0], plugin.output_audio[0].location);
        for (LADSPA_Data* buffer :
             {input_audio_buffers[0], input_audio_buffers[1], output_audio_buffers[0]}) {
            // The usable size may exceed what was requested, so this is a lower bound: 512 frames
            // need at least 2048 bytes. It is fatal because the silence check would otherwise read
            // past the end.
            ASSERT_GE(malloc_usable_size(buffer), expected.frames * sizeof(LADSPA_Data));
            // A spare input is never filled by the host, so it stays silent.
            EXPECT_TRUE(silent(buffer, expected.frames));
        }
        // Ports sharing one buffer would pass the checks above, yet one would overwrite the
        // samples of the other.
        EXPECT_NE(input_audio_buffers[0], input_audio_buffers[1]);
        EXPECT_NE(input_audio_buffers[0], output_audio_buffers[0]);
        EXPECT_TRUE(output_control_values.empty());

        // The plugin copies its first input to its output over the whole block.
        for (std::size_t i = 0; i < expected.frames; ++i) {
            // A ramp from 0 to 0.999 that starts again every 1000 frames, so neighbouring samples
            // differ and a shifted or partly copied block shows.
            input_audio_buffers[0][i] = static_cast<LADSPA_Data>(i % 1000) / 1000.0f;
        }
        run_plugin(expected.frames);
        EXPECT_EQ(0, std::memcmp(input_audio_buffers[0], output_audio_buffers[0],
                                 expected.frames * sizeof(LADSPA_Data)));
    }
}

TEST_F(PortBinding, GivesAPluginWithoutAudioPortsNoBuffers) {
    Settings.parameters = {1.0f};
    // A nonzero block length, so the missing buffers can only come from the plugin having no audio
    // ports.
    Settings.buffersize = 256;
    build("plugin_controls_only");
    bind_ports();
    EXPECT_TRUE(input_audio_buffers.empty());
    EXPECT_TRUE(output_audio_buffers.empty());
}

struct Count_case {
    const char* fixture;
    std::vector<float> parameters;
};

// Too few and too many values are both wrong: plugin_mixed_order takes two, plugin_record one, and
// plugin_no_ports takes none, so even a single value is refused there.
const Count_case wrong_counts[] = {
    {"plugin_mixed_order", {}},
    {"plugin_mixed_order", {1.0f}},
    {"plugin_mixed_order", {1.0f, 2.0f, 3.0f}},
    {"plugin_record", {}},
    {"plugin_no_ports", {0.5f}},
};

TEST_F(PortBinding, RefusesAWrongNumberOfValuesBeforeTouchingAnyPort) {
    for (const Count_case& wrong : wrong_counts) {
        SCOPED_TRACE(std::string(wrong.fixture) + " with " +
                     std::to_string(wrong.parameters.size()) + " values");
        reset_host();
        Settings.parameters = wrong.parameters;
        Settings.buffersize = 64;
        const Ladspa_plugin& plugin = build(wrong.fixture);
        EXPECT_THROW(bind_ports(), Error::Not_enought_module_params);
        // A location still null in all four lists shows that the count was checked before the
        // first port was given its place.
        for (const auto* list : {&plugin.input_controls, &plugin.output_controls,
                                 &plugin.input_audio, &plugin.output_audio}) {
            for (const Port_info& port : *list) {
                EXPECT_EQ(nullptr, port.location) << "port " << port.index;
            }
        }
        EXPECT_TRUE(output_control_values.empty());
        EXPECT_TRUE(input_audio_buffers.empty());
        EXPECT_TRUE(output_audio_buffers.empty());
    }
}

struct Connection_case {
    const char* fixture;
    std::vector<float> parameters;
    std::vector<unsigned long> ports;
};

// Order goes by group first and port number second. In plugin_controls_only port 1 is the one
// input control, so it is connected before the outputs 0, 2 and 3.
const Connection_case connection_cases[] = {
    // Input audio, output audio, input controls, output controls.
    {"plugin_record", {1.0f}, {1, 2, 0, 3}},
    {"plugin_mixed_order", {1.0f, 2.0f}, {1, 2, 0, 3}},
    {"plugin_controls_only", {1.0f}, {1, 0, 2, 3}},
    {"plugin_both_bits", {1.0f}, {0, 1, 2}},
};

// Searches the four lists for the port with this LADSPA index. Null means either that no list has
// it or that it has no place yet.
LADSPA_Data* location_of(const Ladspa_plugin& plugin, unsigned long index) {
    for (const auto* list : {&plugin.input_controls, &plugin.output_controls, &plugin.input_audio,
                             &plugin.output_audio}) {
        for (const Port_info& port : *list) {
            if (static_cast<unsigned long>(port.index) == index) {
                return port.location;
            }
        }
    }
    return nullptr;
}

TEST_F(PortBinding, ConnectsEveryPortOnceAudioBeforeControls) {
    for (const Connection_case& expected : connection_cases) {
        SCOPED_TRACE(expected.fixture);
        reset_host();
        Settings.parameters = expected.parameters;
        Settings.buffersize = 32;
        const Ladspa_plugin& plugin = build(expected.fixture);
        bind_ports();
        connect_ports();
        const std::vector<Plugin_call> connections = recorded(plugin_call_connect_port);
        std::vector<unsigned long> ports;
        for (const Plugin_call& call : connections) {
            ports.push_back(call.port);
            EXPECT_EQ(plugin.handle, call.handle);
            // Checked apart from the comparison below, where a null from location_of would equal a
            // null that was passed to the plugin.
            EXPECT_NE(nullptr, call.location) << "port " << call.port;
            EXPECT_EQ(location_of(plugin, call.port), call.location) << "port " << call.port;
        }
        // Comparing whole lists covers order and number at once: a port connected twice or left
        // out changes the length.
        EXPECT_EQ(expected.ports, ports);
    }
}

// Drops only the two kinds that belong to setting up and keeps the rest in call order, so an
// unexpected call, such as a run, would show up in the comparison too.
std::vector<int> kinds_after_connecting() {
    std::vector<int> kinds;
    for (int i = 0; i < plugin_record.call_count; ++i) {
        const int kind = plugin_record.calls[i].kind;
        if (kind != plugin_call_instantiate && kind != plugin_call_connect_port) {
            kinds.push_back(kind);
        }
    }
    return kinds;
}

struct Activation_case {
    const char* fixture;
    int activations;
    std::vector<int> calls;
};

// A second activation has to deactivate first, which makes three calls for two activations. A
// plugin without these members gets no call at all, however often it is activated.
const Activation_case activation_cases[] = {
    {"plugin_record", 1, {plugin_call_activate}},
    {"plugin_record", 2, {plugin_call_activate, plugin_call_deactivate, plugin_call_activate}},
    {"plugin_no_activate", 1, {}},
    {"plugin_no_activate", 2, {}},
};

TEST_F(PortBinding, ActivatesAndReactivatesOnlyThroughTheMembersThereAre) {
    for (const Activation_case& expected : activation_cases) {
        SCOPED_TRACE(std::string(expected.fixture) + " activated " +
                     std::to_string(expected.activations) + " times");
        reset_host();
        Settings.parameters = {1.0f};
        Settings.buffersize = 32;
        const Ladspa_plugin& plugin = build(expected.fixture);
        bind_ports();
        connect_ports();
        for (int i = 0; i < expected.activations; ++i) {
            activate_plugin();
            // Holds for plugin_no_activate as well: the flag records the host's state, not that a
            // member was called.
            EXPECT_TRUE(plugin.active);
        }
        EXPECT_EQ(expected.calls, kinds_after_connecting());
        for (const Plugin_call& call : recorded(plugin_call_activate)) {
            EXPECT_EQ(plugin.handle, call.handle);
        }
        for (const Plugin_call& call : recorded(plugin_call_deactivate)) {
            EXPECT_EQ(plugin.handle, call.handle);
        }
    }
}

TEST_F(PortBinding, RunsAPluginWithoutActivateOrDeactivate) {
    Settings.parameters = {0.75f};
    Settings.buffersize = 128;
    build("plugin_no_activate");
    bind_connect_activate();
    run_plugin(128);
    const std::vector<Plugin_call> runs = recorded(plugin_call_run);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(128u, runs[0].frames);
    EXPECT_EQ(0.75f, plugin_record.controls_read[2]);
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of an #if around the test body, so the body is compiled in both kinds of
// build.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// Meant for the child process of an exit test, as the limit stays on the process and the function
// never returns. The exit status carries the result: 0 for bad_alloc, 2 for another exception, 1
// if binding succeeded.
[[noreturn]] void bind_without_memory() {
    // Far less address space than one buffer of the largest block needs.
    const rlimit limit{std::uint64_t{4} << 30, std::uint64_t{4} << 30};
    setrlimit(RLIMIT_AS, &limit);
    try {
        bind_ports();
    } catch (const std::bad_alloc&) {
        std::_Exit(0);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(1);
}

TEST_F(PortBinding, ReportsABufferItCannotHaveAsBadAlloc) {
    if (address_sanitizer) {
        // The sanitizer's allocator ends the process instead of throwing,
        // and it cannot live inside a small address space anyway.
        GTEST_SKIP() << "needs the plain allocator";
    }
    Settings.buffersize = 0xFFFFFFFF;
    build("plugin_record");
    Settings.parameters = {1.0f};
    // The statement runs in a child process, so the address space limit does not reach the tests
    // that follow.
    EXPECT_EXIT(bind_without_memory(), ::testing::ExitedWithCode(0), "");
}

} // namespace
