// Audio thread and main thread: what the main thread learns from the audio
// thread while the stream runs, without a lock: whether blocks still arrive,
// whether one is being processed right now, and which thread processed the
// first of them.
//
// The audio thread is the only writer, so it writes with plain stores, never
// a read-modify-write: a locked instruction per block would be a cost the
// signal path does not need. Inline, since it runs twice a block.
#pragma once

#include "audio/realtime_priority.h"

#include <atomic>
#include <cstdint>

namespace callback_progress_detail {

// Even while no block is being processed, odd while one is.
inline std::atomic<std::uint64_t> progress{0};
inline std::atomic<Thread_id> first_thread{no_thread};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Thread_id>::is_always_lock_free);

} // namespace callback_progress_detail

// Audio thread: at the start of every block, returning what to hand to
// note_block_finished at its end. The thread is named once, at the first
// block: it is all the main thread needs, and it spares every later block a
// call.
inline std::uint64_t note_block_started() {
    using namespace callback_progress_detail;
    const std::uint64_t before = progress.load(std::memory_order_relaxed);
    if (before == 0) {
        first_thread.store(current_thread(), std::memory_order_relaxed);
    }
    progress.store(before + 1, std::memory_order_release);
    return before + 2;
}
inline void note_block_finished(std::uint64_t finished) {
    callback_progress_detail::progress.store(finished, std::memory_order_release);
}

// Main thread. Each block adds 2.
inline std::uint64_t block_progress() {
    return callback_progress_detail::progress.load(std::memory_order_acquire);
}
inline bool block_in_progress(std::uint64_t progress) {
    return progress % 2 == 1;
}

// Main thread: the thread that ran the first block, or no_thread before
// it.
inline Thread_id audio_thread() {
    return callback_progress_detail::first_thread.load(std::memory_order_acquire);
}

// Process-wide state back to that of a fresh process, for tests that run
// many streams or callbacks in one process.
inline void reset_callback_progress() {
    callback_progress_detail::progress.store(0);
    callback_progress_detail::first_thread.store(no_thread);
}
