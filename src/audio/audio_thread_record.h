// Audio thread and main thread: everything the audio thread writes, and
// the gate it passes, in one record. Beside it the audio thread only reads
// what was set up before the stream started and never moves afterwards:
// current_plugin, its port buffers and control values (plugin/), and
// Settings.parameters through the plugin's ports. Nothing here allocates or
// locks: the fields are lock-free atomics and a queue of fixed capacity,
// all of them in place before the first block.
#pragma once

#include "audio/realtime_priority.h"

#include <portaudio.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The main thread empties the queue at every wake of the device watch.
// Every block flagged at 64 frames and 44100 Hz, about 35 blocks in a short
// wake, fills it in a second and a half: more than any wake is late.
constexpr std::size_t status_queue_capacity = 1024;

// One producer (the audio thread), one consumer (the main thread). The
// compile-time capacity keeps the storage inside the object.
using Status_queue = boost::lockfree::spsc_queue<PaStreamCallbackFlags,
                                                 boost::lockfree::capacity<status_queue_capacity>>;

struct Audio_thread_record {
    // The admitted stream generation times two, plus one while one of its
    // blocks is inside the plugin (callback_progress.h).
    std::atomic<std::uint64_t> gate{0};
    // Even while no block is being processed, odd while one is.
    std::atomic<std::uint64_t> progress{0};
    // The thread that runs the blocks of the stream named_generation - 1;
    // named_generation is 0 before any.
    std::atomic<Thread_id> named_thread{no_thread};
    std::atomic<std::uint64_t> named_generation{0};
    // The status flags of flagged blocks (status_queue.h).
    Status_queue status_queue;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Thread_id>::is_always_lock_free);

inline Audio_thread_record audio_thread_record;

// As at start-up, for tests that run many streams or callbacks in one
// process; no stream may be running.
inline void reset_audio_thread_record() {
    audio_thread_record.gate.store(0);
    audio_thread_record.progress.store(0);
    audio_thread_record.named_thread.store(no_thread);
    audio_thread_record.named_generation.store(0);
    audio_thread_record.status_queue.reset();
}
