// What the main thread learns from the audio thread while the stream runs,
// without a lock: whether blocks still arrive, whether one is being processed
// right now, and which thread processes them.
//
// The audio thread is the only writer, so it writes with plain stores, never
// a read-modify-write: a locked instruction per block would be a cost the
// signal path does not need.
#pragma once

#include "audio/realtime_priority.h"

#include <cstdint>

// Audio thread: at the start and at the end of every block.
void note_block_started();
void note_block_finished();

// Main thread. Even while no block is being processed, odd while one is;
// each block adds 2.
std::uint64_t block_progress();
inline bool block_in_progress(std::uint64_t progress) {
    return progress % 2 == 1;
}

// Main thread: the thread that ran the latest block, or no_thread before
// the first.
Thread_id audio_thread();

// Process-wide state back to that of a fresh process, for tests that run
// many streams or callbacks in one process.
void reset_callback_progress();
