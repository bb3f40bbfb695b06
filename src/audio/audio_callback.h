// Audio thread: the signal path. PortAudio calls this on its own thread for
// every block, and nothing in it may allocate, lock, block or call the
// system.
//
// Everything the audio thread touches, all of it set up before the stream
// starts and never moved afterwards:
// - it runs current_plugin, copies the block into input_audio_buffers and
//   out of output_audio_buffers, in pieces of audio_buffer_frames
//   (plugin/port_binding.h);
// - the plugin, through its ports, reads those buffers and
//   Settings.parameters, and writes output_control_values and the output
//   buffers;
// - it writes the one record of what it writes (audio_thread_record.h):
//   the status queue (status_queue.h) and the block progress
//   (callback_progress.h), which the main thread reads, and passes the gate
//   there that keeps a replaced stream out of the plugin.
#pragma once

#include "audio/callback_progress.h"

#include <portaudio.h>

#include <cstdint>

// Each stream's user data is its generation, so the first stream's is null.
inline void* user_data_of(Stream_generation generation) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation));
}
inline Stream_generation stream_generation_of(void* user_data) {
    return static_cast<Stream_generation>(reinterpret_cast<std::uintptr_t>(user_data));
}

int audio_callback(const void* input, void* output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                   void* userData);
