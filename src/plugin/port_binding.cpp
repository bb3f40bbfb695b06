#include "plugin/port_binding.h"

#include "errors.h"
#include "options/settings.h"
#include "plugin/ladspa_plugin.h"

#include <algorithm>
#include <limits>
#include <new>

std::vector<LADSPA_Data> output_control_values;
std::vector<LADSPA_Data*> input_audio_buffers;
std::vector<LADSPA_Data*> output_audio_buffers;
std::size_t audio_buffer_frames = 0;

void release_port_storage() {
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
}

namespace {

// A product that does not fit asks for the largest size instead, so the
// allocation fails rather than yielding a buffer shorter than a block.
// Every buffer starts as silence: the callback fills only the first input,
// so a second input of a stereo plugin would otherwise mix whatever the heap
// held into the sound. The buffers are never freed: the plugin writes into
// them until the process ends.
LADSPA_Data* allocate_buffer(std::size_t frames) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    const std::size_t bytes =
        frames > largest / sizeof(LADSPA_Data) ? largest : frames * sizeof(LADSPA_Data);
    LADSPA_Data* const buffer = static_cast<LADSPA_Data*>(::operator new(bytes));
    std::fill_n(buffer, frames, 0.0f);
    return buffer;
}

void bind_buffers(std::vector<Port_info>& ports, std::vector<LADSPA_Data*>& buffers) {
    for (Port_info& port : ports) {
        buffers.push_back(allocate_buffer(audio_buffer_frames));
        port.location = buffers.back();
    }
}

void connect_all(const std::vector<Port_info>& ports) {
    for (const Port_info& port : ports) {
        current_plugin->descriptor->connect_port(
            current_plugin->handle, static_cast<unsigned long>(port.index), port.location);
    }
}

} // namespace

void bind_ports() {
    Ladspa_plugin& plugin = *current_plugin;
    // run_host has compared the two before the stream was opened; bind_ports
    // compares them again because the locations below index the values by
    // port, whoever calls it.
    if (plugin.input_controls.size() != Settings.parameters.size()) {
        throw Error::Not_enought_module_params();
    }
    for (std::size_t i = 0; i < plugin.input_controls.size(); ++i) {
        plugin.input_controls[i].location = &Settings.parameters[i];
    }
    // Sized once, before the first address is taken, so no element moves.
    output_control_values.assign(plugin.output_controls.size(), output_control_sentinel);
    for (std::size_t i = 0; i < plugin.output_controls.size(); ++i) {
        plugin.output_controls[i].location = &output_control_values[i];
    }
    audio_buffer_frames = planned_block_frames(Settings);
    input_audio_buffers.reserve(plugin.input_audio.size());
    output_audio_buffers.reserve(plugin.output_audio.size());
    bind_buffers(plugin.input_audio, input_audio_buffers);
    bind_buffers(plugin.output_audio, output_audio_buffers);
}

void connect_ports() {
    connect_all(current_plugin->input_audio);
    connect_all(current_plugin->output_audio);
    connect_all(current_plugin->input_controls);
    connect_all(current_plugin->output_controls);
}

void activate_plugin() {
    Ladspa_plugin& plugin = *current_plugin;
    const LADSPA_Descriptor& descriptor = *plugin.descriptor;
    // A plugin may not be activated twice without a deactivation between.
    // The run sequence activates once, so this runs only for a caller that
    // activates again.
    if (plugin.active && descriptor.deactivate != nullptr) {
        descriptor.deactivate(plugin.handle);
    }
    if (descriptor.activate != nullptr) {
        descriptor.activate(plugin.handle);
    }
    plugin.active = true;
}
