// Audio thread and main thread: what passes between them while the stream
// runs, without a lock (the record is audio_thread_record.h's): which stream
// may run the plugin, whether blocks still arrive, whether one is being
// processed right now, and which thread processes them.
//
// A stream whose device was lost is replaced by a new one, and the old
// one's thread may live on (it can spin inside PortAudio on a dead device).
// Each stream carries its generation, and the gate admits one generation at
// a time: a block enters the plugin only through it, so two threads are
// never inside the plugin at once, and a thread of a replaced stream never
// gets in again. Only the thread inside the gate writes the progress, so it
// writes with plain stores. Inline, since it runs twice a block.
#pragma once

#include "audio/audio_thread_record.h"

#include <cstdint>

using Stream_generation = std::uint64_t;

// Audio thread: at the start of every block. False when `generation` is not
// the admitted one: the block must not touch the plugin.
inline bool enter_plugin(Stream_generation generation) {
    std::uint64_t expected = 2 * generation;
    return audio_thread_record.gate.compare_exchange_strong(
        expected, expected + 1, std::memory_order_acquire, std::memory_order_relaxed);
}
inline void leave_plugin(Stream_generation generation) {
    audio_thread_record.gate.store(2 * generation, std::memory_order_release);
}

// Audio thread, inside the gate: at the start of every block, returning
// what to hand to note_block_finished at its end. The thread is named at
// the first block of each stream: it is all the main thread needs, and it
// spares every later block a call.
inline std::uint64_t note_block_started(Stream_generation generation) {
    Audio_thread_record& record = audio_thread_record;
    if (record.named_generation.load(std::memory_order_relaxed) != generation + 1) {
        record.named_thread.store(current_thread(), std::memory_order_relaxed);
        record.named_generation.store(generation + 1, std::memory_order_release);
    }
    const std::uint64_t before = record.progress.load(std::memory_order_relaxed);
    record.progress.store(before + 1, std::memory_order_release);
    return before + 2;
}
inline void note_block_finished(std::uint64_t finished) {
    audio_thread_record.progress.store(finished, std::memory_order_release);
}

// Main thread: shuts the admitted stream out and admits the next
// generation, which no stream has yet. False, and nothing changed, while a
// block of the admitted one is inside the plugin, unless its thread has
// ended there (`holder_gone`) and so will never leave.
inline bool admit_next_stream(Stream_generation& admitted, bool holder_gone) {
    std::uint64_t expected = 2 * admitted;
    if (holder_gone) {
        audio_thread_record.gate.store(expected + 2, std::memory_order_release);
    } else if (!audio_thread_record.gate.compare_exchange_strong(expected, expected + 2,
                                                                 std::memory_order_acq_rel)) {
        return false;
    }
    ++admitted;
    return true;
}

// Main thread. Each block adds 2.
inline std::uint64_t block_progress() {
    return audio_thread_record.progress.load(std::memory_order_acquire);
}
inline bool block_in_progress(std::uint64_t progress) {
    return progress % 2 == 1;
}

// Main thread: the thread that runs the newest stream's blocks, or no_thread
// before its first block.
inline Thread_id audio_thread(Stream_generation generation) {
    Audio_thread_record& record = audio_thread_record;
    if (record.named_generation.load(std::memory_order_acquire) != generation + 1) {
        return no_thread;
    }
    return record.named_thread.load(std::memory_order_relaxed);
}
