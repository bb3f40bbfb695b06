// Runs on PortAudio's audio thread. No block, flagged or not, may allocate,
// lock, block or make a system call: any of these can miss the device's
// deadline and be heard as a click. Everything it touches was set up
// completely before the stream started and is not changed afterwards; what
// the main thread needs to know (status flags, progress, which thread this
// is) leaves through lock-free stores and a lock-free queue. A block reaches
// the plugin only through the gate (callback_progress.h), which one stream
// at a time may pass.
#include "audio/audio_callback.h"

#include "audio/callback_progress.h"
#include "audio/denormals.h"
#include "audio/status_queue.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/port_binding.h"

#include <algorithm>
#include <cstring>

namespace {

// Without an input audio port there is nothing to fill; without an output
// audio port the device plays silence, never whatever the buffer held.
void process_piece(const float* input, float* output, unsigned long frames) {
    const std::size_t bytes = frames * sizeof(float);
    if (!input_audio_buffers.empty()) {
        if (input != nullptr) {
            std::memcpy(input_audio_buffers.front(), input, bytes);
        } else {
            std::memset(input_audio_buffers.front(), 0, bytes);
        }
    }
    current_plugin->descriptor->run(current_plugin->handle, frames);
    if (!output_audio_buffers.empty()) {
        std::memcpy(output, output_audio_buffers.front(), bytes);
    } else {
        std::memset(output, 0, bytes);
    }
}

} // namespace

int audio_callback(const void* input, void* output, unsigned long frameCount,
                   const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags statusFlags,
                   void* userData) {
    float* out = static_cast<float*>(output);
    const Stream_generation generation = stream_generation_of(userData);
    if (!enter_plugin(generation)) {
        // A stream that has been replaced: its thread may still be called,
        // but never again reaches the plugin, and asks PortAudio to end it.
        std::memset(out, 0, frameCount * sizeof(float));
        return paAbort;
    }
    const std::uint64_t finished = note_block_started(generation);
    enable_flush_denormals_to_zero();
    if (statusFlags != 0) {
        // A full queue drops the line; the block is processed all the same.
        queue_status(statusFlags);
    }
    const float* in = static_cast<const float*>(input);
    // With a fixed block length this is one piece of exactly frameCount;
    // only blocks longer than the buffers are split.
    for (unsigned long done = 0; done < frameCount;) {
        const unsigned long frames =
            std::min<unsigned long>(frameCount - done, audio_buffer_frames);
        process_piece(in != nullptr ? in + done : nullptr, out + done, frames);
        done += frames;
    }
    note_block_finished(finished);
    leave_plugin(generation);
    return paContinue;
}
