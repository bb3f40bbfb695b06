// Audio thread and main thread: what passes between them while the stream
// runs, without a lock: which stream may run the plugin, whether blocks
// still arrive, whether one is being processed right now, and which thread
// processes them.
//
// A stream whose device was lost is replaced by a new one, and the old
// one's thread may live on (it can spin inside PortAudio on a dead device).
// Each stream carries its generation, and the gate admits one generation at
// a time: a block enters the plugin only through it, so two threads are
// never inside the plugin at once, and a thread of a replaced stream never
// gets in again. Only the thread inside the gate writes the progress, so it
// writes with plain stores. Inline, since it runs twice a block.
#pragma once

#include "audio/realtime_priority.h"

#include <atomic>
#include <cstdint>

using Stream_generation = std::uint64_t;

namespace callback_progress_detail {

// The admitted generation times two, plus one while one of its blocks is
// inside the plugin.
inline std::atomic<std::uint64_t> gate{0};
// Even while no block is being processed, odd while one is.
inline std::atomic<std::uint64_t> progress{0};
inline std::atomic<Thread_id> named_thread{no_thread};
// The generation whose thread is named, plus one; 0 before any.
inline std::atomic<std::uint64_t> named_generation{0};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Thread_id>::is_always_lock_free);

} // namespace callback_progress_detail

// Audio thread: at the start of every block. False when `generation` is not
// the admitted one: the block must not touch the plugin.
inline bool enter_plugin(Stream_generation generation) {
    std::uint64_t expected = 2 * generation;
    return callback_progress_detail::gate.compare_exchange_strong(
        expected, expected + 1, std::memory_order_acquire, std::memory_order_relaxed);
}
inline void leave_plugin(Stream_generation generation) {
    callback_progress_detail::gate.store(2 * generation, std::memory_order_release);
}

// Audio thread, inside the gate: at the start of every block, returning
// what to hand to note_block_finished at its end. The thread is named at
// the first block of each stream: it is all the main thread needs, and it
// spares every later block a call.
inline std::uint64_t note_block_started(Stream_generation generation) {
    using namespace callback_progress_detail;
    if (named_generation.load(std::memory_order_relaxed) != generation + 1) {
        named_thread.store(current_thread(), std::memory_order_relaxed);
        named_generation.store(generation + 1, std::memory_order_release);
    }
    const std::uint64_t before = progress.load(std::memory_order_relaxed);
    progress.store(before + 1, std::memory_order_release);
    return before + 2;
}
inline void note_block_finished(std::uint64_t finished) {
    callback_progress_detail::progress.store(finished, std::memory_order_release);
}

// Main thread: shuts the admitted stream out and admits the next
// generation, which no stream has yet. False, and nothing changed, while a
// block of the admitted one is inside the plugin, unless its thread has
// ended there (`holder_gone`) and so will never leave.
inline bool admit_next_stream(Stream_generation& admitted, bool holder_gone) {
    std::uint64_t expected = 2 * admitted;
    if (holder_gone) {
        callback_progress_detail::gate.store(expected + 2, std::memory_order_release);
    } else if (!callback_progress_detail::gate.compare_exchange_strong(expected, expected + 2,
                                                                       std::memory_order_acq_rel)) {
        return false;
    }
    ++admitted;
    return true;
}

// Main thread. Each block adds 2.
inline std::uint64_t block_progress() {
    return callback_progress_detail::progress.load(std::memory_order_acquire);
}
inline bool block_in_progress(std::uint64_t progress) {
    return progress % 2 == 1;
}

// Main thread: the thread that runs the newest stream's blocks, or no_thread
// before its first block.
inline Thread_id audio_thread(Stream_generation generation) {
    using namespace callback_progress_detail;
    if (named_generation.load(std::memory_order_acquire) != generation + 1) {
        return no_thread;
    }
    return named_thread.load(std::memory_order_relaxed);
}

// Process-wide state back to that of a fresh process, for tests that run
// many streams or callbacks in one process.
inline void reset_callback_progress() {
    callback_progress_detail::gate.store(0);
    callback_progress_detail::progress.store(0);
    callback_progress_detail::named_thread.store(no_thread);
    callback_progress_detail::named_generation.store(0);
}
