// Turns the fuzzer's bytes into a plugin descriptor in memory, with ports of
// any kind, members and texts present or null, and takes it through what the
// host does to a real plugin: build, describe, bind, connect, activate and one
// audio block. The descriptor's functions belong to this file and check every
// call the host makes into them, and each step is checked once it is done;
// the harness aborts on a broken promise so the fuzzer reports it. No library
// is opened: the descriptor function is put straight into the library cache
// under a made-up name.
#include "audio/audio_callback.h"
#include "audio/status_queue.h"
#include "errors.h"
#include "host_setup.h"
#include "options/settings.h"
#include "plugin/description.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"
#include "program_texts.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <ladspa.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An index below 12 fits the top byte of a sample, where played_bits puts it.
constexpr unsigned max_ports = 12;
// Inclusive, and zero is drawn too, so the host also meets a block size of 0.
constexpr std::uint32_t max_buffersize = 64;
constexpr std::size_t max_text = 24;
constexpr const char* library_name = "fuzzed-plugin.so";

// Unlike assert, this still works in a build with NDEBUG. The abort ends the process, so code
// after a check may rely on its condition.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "plugin_fuzzer: broken promise: %s\n", what);
        std::abort();
    }
}

// Which members of the descriptor the input leaves out, and other shapes.
enum Shape : std::uint32_t {
    // The bits are independent, so one input can leave out several members at once. Bits above the
    // last one named here change nothing.
    no_descriptor = 1u << 0,
    no_instantiate = 1u << 1,
    no_connect_port = 1u << 2,
    no_run = 1u << 3,
    no_activate = 1u << 4,
    no_deactivate = 1u << 5,
    // Here the function is present but returns null, which the host can only learn by calling it.
    instantiate_fails = 1u << 6,
    no_port_descriptors = 1u << 7,
    no_port_names = 1u << 8,
    no_label = 1u << 9,
    no_name = 1u << 10,
    no_maker = 1u << 11,
    no_copyright = 1u << 12,
    wrong_value_count = 1u << 13,
    no_captured_input = 1u << 14,
    activate_twice = 1u << 15,
};

// The order matters: the first four values index World::ports_of and must match the lists array in
// check_built. The last has no list.
enum class Kind { input_audio, output_audio, input_control, output_control, none };

// The sorting rule, written from the plugin's side: audio before control,
// input before output, every other bit ignored.
Kind kind_of(LADSPA_PortDescriptor port) {
    // All the bits asked for must be set, not just one of them. A port with all four kind bits
    // passes the first test below and so counts as input audio.
    auto has = [port](int bits) { return (port & bits) == bits; };
    if (has(LADSPA_PORT_AUDIO | LADSPA_PORT_INPUT)) {
        return Kind::input_audio;
    }
    if (has(LADSPA_PORT_AUDIO | LADSPA_PORT_OUTPUT)) {
        return Kind::output_audio;
    }
    if (has(LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT)) {
        return Kind::input_control;
    }
    if (has(LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT)) {
        return Kind::output_control;
    }
    // Reached when the direction or the type is missing, such as audio with neither input nor
    // output.
    return Kind::none;
}

// The object behind the LADSPA handle. Both vectors get one element per port in instantiate and
// keep that size, so a port index below PortCount is valid in either.
struct Instance {
    // Null until connect_port fills the element; the memory pointed to belongs to the host.
    std::vector<LADSPA_Data*> locations;
    std::vector<int> connections;
    int activations = 0;
    int deactivations = 0;
};

// One input's plugin and the record of what the host did to it.
struct World {
    std::uint32_t shape = 0;
    LADSPA_Descriptor descriptor{};
    std::vector<LADSPA_PortDescriptor> port_descriptors;
    // port_names points into these strings. Adding a string after the pointers are taken could
    // move the short ones, whose characters lie inside the string object, and leave the pointers
    // dangling.
    std::vector<std::string> port_name_texts;
    std::vector<const char*> port_names;
    std::string texts[4];
    std::vector<unsigned long> ports_of[4]; // by Kind, ascending index
    bool all_ports_sortable = true;

    // Owned here and not by the host: cleanup frees nothing, and the instance goes when the World
    // is destroyed.
    std::unique_ptr<Instance> instance;
    int descriptor_calls = 0;
    int instantiate_calls = 0;
    // One element per connect_port call, so both a repeated port and a wrong order show in
    // check_connected.
    std::vector<unsigned long> connect_order;

    // Points into a local vector of run_one_block, so it is valid only while that function runs.
    // Null means that the callback got no input.
    const float* captured = nullptr;
    // Frames handled by earlier runs of the same block, and so the offset of the next run in the
    // captured and played audio.
    unsigned long frames_done = 0;
    int runs = 0;
    // Set once the input is done, when the harness puts the host back.
    bool putting_back = false;
};

// The LADSPA functions receive no more than a handle, and the descriptor function only an index,
// so they find their record here. It must be set before the host can call any of them.
World* world = nullptr;
// Only the address is used: a non-null library handle that check_built can recognise.
char dummy_library = 0;

bool has(std::uint32_t bit) {
    return (world->shape & bit) != 0;
}

// Kind::none must not be passed, as it would index past the four lists.
const std::vector<unsigned long>& ports(Kind kind) {
    return world->ports_of[static_cast<int>(kind)];
}

Instance& instance_of(LADSPA_Handle handle, const char* call) {
    check(handle != nullptr, call);
    // The record is tested first, so a call made before instantiate has succeeded stops here and
    // not at the dereference below.
    check(world->instance != nullptr && handle == world->instance.get(), call);
    return *world->instance;
}

// What the plugin writes into output audio port `port` at frame `frame`: a
// pattern that differs from port to port, so playing the wrong buffer shows.
std::uint32_t played_bits(unsigned long frame, unsigned long port) {
    // The multiplier is odd, so frames of one port differ until the 32 bits wrap. Frame 1 of port
    // 2 gives 0x9E3779B1 ^ 0x02000000 = 0x9C3779B1. The result can be any bit pattern, NaN
    // included, so it is compared as an integer.
    return static_cast<std::uint32_t>(frame * 2654435761u) ^ static_cast<std::uint32_t>(port << 24);
}

const LADSPA_Descriptor* fuzzed_descriptor(unsigned long index) {
    check(index == 0, "only the first plugin is asked for");
    ++world->descriptor_calls;
    // Null is also how a LADSPA library says that it has no plugin at this index.
    return has(no_descriptor) ? nullptr : &world->descriptor;
}

LADSPA_Handle instantiate(const LADSPA_Descriptor* descriptor, unsigned long sample_rate) {
    check(descriptor == &world->descriptor, "instantiate receives its own descriptor");
    // This makes it a rule that the host stores the rate in its settings before it calls
    // instantiate.
    check(sample_rate == Settings.fs, "instantiate receives the sampling frequency");
    // The call is counted before the failure below, so a failed attempt may not be repeated
    // either.
    check(++world->instantiate_calls == 1, "instantiate is called once");
    if (has(instantiate_fails)) {
        return nullptr;
    }
    world->instance = std::make_unique<Instance>();
    world->instance->locations.assign(world->port_descriptors.size(), nullptr);
    world->instance->connections.assign(world->port_descriptors.size(), 0);
    return world->instance.get();
}

void connect_port(LADSPA_Handle handle, unsigned long port, LADSPA_Data* location) {
    Instance& instance = instance_of(handle, "connect_port with the plugin's own handle");
    // Must come before the index is used, as the vector accesses below are not bounds-checked.
    check(port < world->descriptor.PortCount, "connect_port index below PortCount");
    check(location != nullptr, "connect_port location not null");
    check(instance.activations == 0, "ports are connected before activation");
    instance.locations[port] = location;
    // A count and not a flag, so that a port connected twice is told from one connected once.
    ++instance.connections[port];
    world->connect_order.push_back(port);
}

void activate(LADSPA_Handle handle) {
    Instance& instance = instance_of(handle, "activate with the plugin's own handle");
    // This holds on a second activation as well, because connect_port refuses every call after the
    // first one. A plugin without ports passes with nothing to check.
    for (int count : instance.connections) {
        check(count == 1, "every port is connected once before activation");
    }
    ++instance.activations;
}

void deactivate(LADSPA_Handle handle) {
    ++instance_of(handle, "deactivate with the plugin's own handle").deactivations;
}

// The locations the plugin was given must be the ones the host promised:
// input controls in the parsed values, in list order; output controls in
// their own storage, at the sentinel until the plugin first writes them.
void check_control_locations(const Instance& instance) {
    // The position in the list picks the value, not the port index: with input controls at ports 2
    // and 5, port 5 must point to parameters[1]. As addresses are compared, the parameters must
    // not be reallocated after binding.
    const std::vector<unsigned long>& inputs = ports(Kind::input_control);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        check(instance.locations[inputs[i]] == &Settings.parameters[i],
              "input control i reads value i");
    }
    const std::vector<unsigned long>& outputs = ports(Kind::output_control);
    check(output_control_values.size() == outputs.size(), "one output control value per port");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        LADSPA_Data* location = instance.locations[outputs[i]];
        check(location == &output_control_values[i], "output control i writes value i");
        // Only the first run can look for the sentinel, since run then overwrites each output
        // control.
        if (world->runs == 0) {
            const LADSPA_Data sentinel = output_control_sentinel;
            // Compared as bytes, so the check would hold even for a NaN, which is unequal to
            // itself.
            check(std::memcmp(location, &sentinel, sizeof sentinel) == 0,
                  "output controls hold the sentinel before the first run");
        }
    }
}

void check_audio_input(const Instance& instance, unsigned long frames) {
    const std::vector<unsigned long>& inputs = ports(Kind::input_audio);
    // The volatile sum keeps the compiler from dropping the reads. Every input buffer is thus read
    // over its full length, and one that is too short can show, for instance under
    // AddressSanitizer.
    volatile float sink = 0;
    for (unsigned long port : inputs) {
        for (unsigned long i = 0; i < frames; ++i) {
            sink = sink + instance.locations[port][i];
        }
    }
    // front() on an empty vector is undefined, so a plugin without audio inputs leaves here.
    if (inputs.empty()) {
        return;
    }
    const LADSPA_Data* first = instance.locations[inputs.front()];
    if (world->captured != nullptr) {
        // Bytes are compared because the captured samples may be NaN. If two earlier runs took 64
        // frames each, this one must match the captured audio from frame 128 on.
        check(std::memcmp(first, world->captured + world->frames_done, frames * sizeof(float)) == 0,
              "the captured block reaches the first input audio port bit for bit");
    } else {
        for (unsigned long i = 0; i < frames; ++i) {
            check(first[i] == 0.0f, "without captured input the first input port reads silence");
        }
    }
}

void run(LADSPA_Handle handle, unsigned long frames) {
    Instance& instance = instance_of(handle, "run with the plugin's own handle");
    // Without an activate function nothing can be counted, so the rule is waived for that shape.
    check(has(no_activate) || instance.activations > 0, "run only after activation");
    check(frames > 0 && frames <= audio_buffer_frames, "run never asks for more than a buffer");
    // The checks come before the writes below: they need the controls as the host left them and
    // the frame count before this run.
    check_control_locations(instance);
    check_audio_input(instance, frames);
    for (unsigned long port : ports(Kind::output_audio)) {
        for (unsigned long i = 0; i < frames; ++i) {
            // The frame is counted from the start of the block, not of this run, so the pattern
            // goes on across runs and run_one_block can check it with one index.
            const std::uint32_t bits = played_bits(world->frames_done + i, port);
            std::memcpy(&instance.locations[port][i], &bits, sizeof bits);
        }
    }
    for (unsigned long port : ports(Kind::output_control)) {
        *instance.locations[port] = static_cast<float>(port);
    }
    // Raised only at the end, since the input comparison and the pattern above use the old value
    // as their offset.
    world->frames_done += frames;
    ++world->runs;
}

[[noreturn]] void never_called(const char* what) {
    check(false, what);
    // The check above already aborts, but the compiler cannot know that, and a noreturn function
    // must have no way to return.
    std::abort();
}
void run_adding(LADSPA_Handle, unsigned long) {
    never_called("run_adding is never called");
}
void set_run_adding_gain(LADSPA_Handle, LADSPA_Data) {
    never_called("set_run_adding_gain is never called");
}
// The host never releases its plugin; only the harness does, between inputs.
void cleanup(LADSPA_Handle handle) {
    instance_of(handle, "cleanup with the plugin's own handle");
    check(world->putting_back, "cleanup is called only when the harness puts the host back");
}

// The result points into the string given, which must then stay alive and unchanged as long as the
// descriptor is used.
const char* text_or_null(bool absent, const std::string& text) {
    return absent ? nullptr : text.c_str();
}

// The order in which values are consumed decides what each input byte means. Moving one of these
// calls makes saved corpus inputs decode into other plugins.
void build_descriptor(FuzzedDataProvider& input) {
    World& w = *world;
    w.shape = input.ConsumeIntegral<std::uint32_t>();
    const unsigned port_count = input.ConsumeIntegralInRange<unsigned>(0, max_ports);
    for (unsigned i = 0; i < port_count; ++i) {
        // The low four bits are the kinds; the rest must be ignored.
        const LADSPA_PortDescriptor bits = input.ConsumeIntegral<std::uint8_t>();
        w.port_descriptors.push_back(bits);
        w.port_name_texts.push_back(input.ConsumeRandomLengthString(max_text));
    }
    // A second loop, because pointers to the names may be taken only once the vector of strings
    // has its final size.
    for (unsigned i = 0; i < port_count; ++i) {
        // About one port in ten gets a null name. Input that has run out yields 0 here, so its
        // ports are unnamed too.
        const bool unnamed = input.ConsumeProbability<float>() < 0.1f;
        w.port_names.push_back(text_or_null(unnamed, w.port_name_texts[i]));
        const Kind kind = kind_of(w.port_descriptors[i]);
        if (kind == Kind::none) {
            // One such port is enough to make must_refuse true for the whole plugin.
            w.all_ports_sortable = false;
        } else {
            w.ports_of[static_cast<int>(kind)].push_back(i);
        }
    }
    for (std::string& text : w.texts) {
        text = input.ConsumeRandomLengthString(max_text);
    }

    LADSPA_Descriptor& d = w.descriptor;
    d.UniqueID = input.ConsumeIntegral<unsigned long>();
    d.Properties = input.ConsumeIntegral<int>();
    d.Label = text_or_null(has(no_label), w.texts[0]);
    d.Name = text_or_null(has(no_name), w.texts[1]);
    d.Maker = text_or_null(has(no_maker), w.texts[2]);
    d.Copyright = text_or_null(has(no_copyright), w.texts[3]);
    // The count stays even if the arrays below are left out, so the host can meet ports that it
    // has no way to read.
    d.PortCount = port_count;
    d.PortDescriptors = has(no_port_descriptors) ? nullptr : w.port_descriptors.data();
    d.PortNames = has(no_port_names) ? nullptr : w.port_names.data();
    d.PortRangeHints = nullptr;
    d.ImplementationData = nullptr;
    d.instantiate = has(no_instantiate) ? nullptr : instantiate;
    d.connect_port = has(no_connect_port) ? nullptr : connect_port;
    d.activate = has(no_activate) ? nullptr : activate;
    d.run = has(no_run) ? nullptr : run;
    // Set for every shape, as are the gain function and cleanup, so that an unwanted call is
    // caught by its check.
    d.run_adding = run_adding;
    d.set_run_adding_gain = set_run_adding_gain;
    d.deactivate = has(no_deactivate) ? nullptr : deactivate;
    d.cleanup = cleanup;
    // Without its port arrays a plugin has no ports the host could read.
    if (port_count > 0 && (d.PortDescriptors == nullptr || d.PortNames == nullptr)) {
        // With the lists empty, check_built expects no ports and fuzzed_setup counts no control
        // values.
        for (std::vector<unsigned long>& list : w.ports_of) {
            list.clear();
        }
        // Kinds that the host cannot read are no ground for a required refusal; may_refuse covers
        // this shape instead.
        w.all_ports_sortable = true;
    }
}

bool port_arrays_present() {
    // The count is tested first because data() of an empty vector may be null, and a plugin
    // without ports lacks nothing.
    return world->descriptor.PortCount == 0 ||
           (world->descriptor.PortDescriptors != nullptr && world->descriptor.PortNames != nullptr);
}

// Failures the host must refuse, and shapes it may refuse at its choice.
bool must_refuse() {
    return has(no_descriptor) || has(no_instantiate) || has(no_connect_port) ||
           has(instantiate_fails) || !world->all_ports_sortable;
}
bool may_refuse() {
    // For these shapes both outcomes pass: check_refused allows the refusal and check_accepted
    // does not demand one.
    return has(no_run) || !port_arrays_present();
}

Host_setup fuzzed_setup(FuzzedDataProvider& input) {
    Host_setup setup;
    // Must equal the key under which exercise puts the cache entry.
    setup.module = library_name;
    setup.fs = input.ConsumeIntegral<std::uint32_t>();
    setup.buffersize = input.ConsumeIntegralInRange<std::uint32_t>(0, max_buffersize);
    std::size_t count = ports(Kind::input_control).size();
    if (has(wrong_value_count)) {
        // Testing count first keeps the subtraction from wrapping below zero. For two input
        // controls the setup gets one value or three to five; for none it gets one to three.
        const bool fewer = count > 0 && input.ConsumeBool();
        count = fewer ? count - 1 : count + input.ConsumeIntegralInRange<std::size_t>(1, 3);
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Taking raw bits lets NaN, infinities and denormals through as parameter values.
        const std::uint32_t bits = input.ConsumeIntegral<std::uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        setup.parameters.push_back(value);
    }
    return setup;
}

std::size_t newlines_in(const char* text) {
    return text == nullptr
               ? 0
               : static_cast<std::size_t>(std::count(text, text + std::strlen(text), '\n'));
}

// Valid only between building and binding, since it expects an inactive plugin whose ports have no
// location yet.
void check_built(const Ladspa_plugin& plugin) {
    const World& w = *world;
    check(plugin.descriptor == &w.descriptor, "the descriptor is the library's own");
    check(plugin.handle == w.instance.get(), "the handle is the one instantiate returned");
    check(plugin.library == &dummy_library, "the library comes from the cache entry");
    check(plugin.file_name == library_name, "the file name is kept as given");
    check(!plugin.active, "a new plugin is not active");
    const LADSPA_Descriptor& d = w.descriptor;
    // Constructing a std::string from null is undefined, so an absent text is turned into the
    // empty one that the host should hold.
    auto text = [](const char* member) { return std::string(member != nullptr ? member : ""); };
    // The same narrowing is applied to both sides: where long has 64 bits, an ID of 2^32 + 5 is
    // expected as 5.
    check(plugin.unique_id == static_cast<int>(d.UniqueID), "UniqueID copied");
    check(plugin.properties == d.Properties, "Properties copied");
    check(plugin.get_name() == text(d.Name) && plugin.get_label() == text(d.Label) &&
              plugin.get_maker() == text(d.Maker) && plugin.get_copyright() == text(d.Copyright),
          "each text copied into its own field");
    // Listed in the order of Kind, so that one index serves both this array and ports_of.
    const std::vector<Port_info>* lists[] = {&plugin.input_audio, &plugin.output_audio,
                                             &plugin.input_controls, &plugin.output_controls};
    for (int kind = 0; kind < 4; ++kind) {
        const std::vector<unsigned long>& expected = w.ports_of[kind];
        check(lists[kind]->size() == expected.size(), "each port sorted into its kind");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Port_info& port = (*lists[kind])[i];
            check(port.index == static_cast<int>(expected[i]), "ports in ascending index");
            const char* name = w.port_names[expected[i]];
            check(port.name == (name != nullptr ? name : ""), "port name copied");
            check(port.location == nullptr, "no location before binding");
        }
    }
}

void check_description() {
    std::ostringstream report;
    print_description(report);
    const std::string text = report.str();
    const LADSPA_Descriptor& d = world->descriptor;
    // The plugin's texts may hold newlines of their own, each adding a line: a label with one and
    // a port name with two make 13.
    std::size_t lines = 10 + newlines_in(d.Label) + newlines_in(d.Name) + newlines_in(d.Maker) +
                        newlines_in(d.Copyright);
    if (port_arrays_present()) {
        for (unsigned long i = 0; i < d.PortCount; ++i) {
            lines += newlines_in(d.PortNames[i]);
        }
    }
    check(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) == lines,
          "the report has ten lines besides newlines in the plugin's texts");
    check(text.rfind(std::string("Module      : ") + library_name + "\n", 0) == 0,
          "the report starts with the module line");
}

// Whether the plugin was built or refused, its library was asked once.
void check_descriptor_asked() {
    check(world->descriptor_calls == 1, "the descriptor function is called once");
    // The size is checked first because operator[] would add an entry for a missing name.
    check(library_cache.size() == 1 && library_cache[library_name].users == 1,
          "the cache entry counts one user");
    // Ports that fit no kind and an instantiate that fails are left out, so for them the host may
    // have called instantiate.
    const bool checked_before_instantiate =
        has(no_descriptor) || has(no_instantiate) || has(no_connect_port);
    check(!checked_before_instantiate || world->instantiate_calls == 0,
          "a descriptor that cannot be driven is not instantiated");
}

void check_accepted(Ladspa_plugin& plugin) {
    check_descriptor_asked();
    // Reaching this point is itself the acceptance, so a shape that had to be refused fails here.
    check(!must_refuse(), "a plugin that cannot be driven is accepted");
    check_built(plugin);
    check(current_plugin == &plugin, "the plugin built is the current plugin");
    check_description();
}

void check_refused(const Ladspa_plugin* plugin) {
    check_descriptor_asked();
    // Refusing is wrong unless the shape calls for it or permits it, so a host that turned down
    // every plugin would fail.
    check(must_refuse() || may_refuse(), "a plugin the host can drive is refused");
    check(plugin == nullptr, "a refused plugin is not the current plugin");
    check(world->connect_order.empty(), "a refused plugin gets no connect_port");
}

void check_bound(Ladspa_plugin&) {
    check(!has(wrong_value_count), "bind_ports refuses a wrong number of values");
    // The buffers must have room even if a block size of 0 was asked for.
    check(audio_buffer_frames >= Settings.buffersize && audio_buffer_frames > 0,
          "buffers hold at least a block");
}

// Binding with a wrong number of values must leave every port unbound.
void check_refused_binding(const Ladspa_plugin& plugin) {
    check(has(wrong_value_count), "bind_ports refuses only a wrong number of values");
    for (const auto* list : {&plugin.input_audio, &plugin.output_audio, &plugin.input_controls,
                             &plugin.output_controls}) {
        for (const Port_info& port : *list) {
            check(port.location == nullptr, "a refused binding sets no location");
        }
    }
    check(input_audio_buffers.empty() && output_audio_buffers.empty(),
          "a refused binding allocates no buffer");
}

void check_connected(Ladspa_plugin&) {
    // Ports 0, 1 and 2 being input control, output audio and input audio must be connected as 2,
    // 1, 0: by kind first, then by index within a kind.
    std::vector<unsigned long> expected;
    for (Kind kind :
         {Kind::input_audio, Kind::output_audio, Kind::input_control, Kind::output_control}) {
        expected.insert(expected.end(), ports(kind).begin(), ports(kind).end());
    }
    check(world->connect_order == expected, "ports connected audio in, audio out, controls");
}

void check_activated(Ladspa_plugin& plugin) {
    // The reference stays good over the second activation, which changes the counters of the same
    // instance.
    const Instance& instance = *world->instance;
    check(plugin.active, "activated");
    check(instance.activations == (has(no_activate) ? 0 : 1), "activate called once if present");
    check(instance.deactivations == 0, "a first activation deactivates nothing");
    if (has(activate_twice)) {
        activate_plugin();
        // The deactivation is expected even when the plugin has no activate function, as the
        // plugin counts as active all the same.
        check(instance.deactivations == (has(no_deactivate) ? 0 : 1),
              "a second activation deactivates first");
        check(instance.activations == (has(no_activate) ? 0 : 2), "and activates again");
    }
}

void run_one_block(FuzzedDataProvider& input) {
    // Up to three buffers, so the callback has to split a long block. With buffers of 64 frames,
    // 150 frames need at least three runs.
    const unsigned long frames = input.ConsumeIntegralInRange<unsigned long>(
        0, 3 * static_cast<unsigned long>(audio_buffer_frames));
    // Bytes 0 to 199, about 78 percent, give no flags; the others give any 32 bits, including ones
    // PortAudio does not define.
    const std::uint32_t flags =
        input.ConsumeIntegral<std::uint8_t>() < 200 ? 0 : input.ConsumeIntegral<std::uint32_t>();
    std::uint32_t seed = input.ConsumeIntegral<std::uint32_t>();
    std::vector<float> captured(frames);
    for (float& sample : captured) {
        // One four-byte seed is stretched over the whole block, so long audio uses up little of
        // the input. The copied bits can form any float.
        seed = seed * 1664525u + 1013904223u;
        std::memcpy(&sample, &seed, sizeof sample);
    }
    world->captured = has(no_captured_input) ? nullptr : captured.data();
    // The extra element holds the guard, which shows a write one frame past the block.
    std::vector<float> played(frames + 1);
    const float guard = 1234.5f;
    played[frames] = guard;

    // The callback also sets the calling thread's denormal mode, which is
    // put back for the next input.
    const unsigned control_register = _mm_getcsr();
    const int result =
        audio_callback(world->captured, played.data(), frames, nullptr, flags, nullptr);
    _mm_setcsr(control_register);
    // What the main thread would write for the block.
    std::ostringstream status;
    write_queued_status_lines(status);

    check(result == paContinue, "the callback always continues");
    check(status.str() == status_line(flags), "the status line names the set bits");
    check(world->frames_done == frames, "the whole block goes through the plugin");
    check(played[frames] == guard, "nothing is played past the block");
    const std::vector<unsigned long>& outputs = ports(Kind::output_audio);
    for (unsigned long i = 0; i < frames; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &played[i], sizeof bits);
        // Without an output audio port the block must be silence with all bits zero, so even -0.0
        // would fail.
        const std::uint32_t expected = outputs.empty() ? 0 : played_bits(i, outputs.front());
        check(bits == expected, "the first output audio port is played bit for bit");
    }
}

void exercise(FuzzedDataProvider& input) {
    // Must come before the setup, which reads the shape and the number of input controls.
    build_descriptor(input);
    const Host_setup setup = fuzzed_setup(input);
    // Starts with no users, so the single user expected later must have been counted by the host.
    library_cache[library_name] = Library_entry{&dummy_library, 0, fuzzed_descriptor};

    Setup_watch watch;
    watch.built = check_accepted;
    watch.bound = check_bound;
    watch.connected = check_connected;
    // Only the two refusals that the host may make are caught. Any other exception leaves the
    // fuzzer function and ends the process, which libFuzzer reports.
    try {
        prepare_host(setup, watch);
    } catch (const Error::Load_plugin&) {
        check_refused(current_plugin);
        return;
    } catch (const Error::Not_enought_module_params&) {
        // The plugin was already built when binding failed, so it is still the current one and its
        // ports can be looked at.
        check_refused_binding(*current_plugin);
        return;
    }
    check_activated(*current_plugin);
    run_one_block(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    World this_input;
    world = &this_input;
    exercise(input);
    // Every input starts from the state of a fresh process.
    this_input.putting_back = true;
    // Must run while the record is still set and alive, because the host may call deactivate and
    // cleanup, which look up their instance in it.
    put_host_back();
    world = nullptr;
    return 0;
}
