// Gives every port of current_plugin the place its data lives, hands those
// places to the plugin and activates it. All of it happens before the stream
// starts; afterwards nothing here moves, so the audio thread needs no lock.
#pragma once

#include <ladspa.h>

#include <cstddef>
#include <vector>

// What an output control port reads before the plugin first writes it: a
// value no plugin produces by accident, so a port the plugin never writes
// stands out.
constexpr LADSPA_Data output_control_sentinel = -696.696f;

extern std::vector<LADSPA_Data> output_control_values;
extern std::vector<LADSPA_Data*> input_audio_buffers;
extern std::vector<LADSPA_Data*> output_audio_buffers;

// Samples each audio buffer holds, planned_block_frames of the settings; 0
// until bind_ports has run.
extern std::size_t audio_buffer_frames;

// For tests that build many hosts in one process: the sample buffers freed,
// as the program itself never does, and all of the above as at start-up.
void release_port_storage();

// Throws Error::Not_enought_module_params when the number of values differs
// from the number of input control ports, before any port is touched; throws
// std::bad_alloc when a buffer cannot be had.
void bind_ports();
void connect_ports();
void activate_plugin();
