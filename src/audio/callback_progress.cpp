/*
 * Publishes the audio callback's progress and thread to other threads through lock-free atomics.
 */
#include "audio/callback_progress.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> progress{0};
std::atomic<Thread_id> latest_thread{no_thread};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<Thread_id>::is_always_lock_free);

// Not one atomic increment, so two simultaneous callers could lose a step.
void advance() {
    progress.store(progress.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

} // namespace

void note_block_started() {
    // Stored before the count, so whoever acquires the new count sees this thread too.
    latest_thread.store(current_thread(), std::memory_order_release);
    advance();
}

void note_block_finished() {
    advance();
}

// Odd while a block runs: 1 after the first start, 2 after its finish.
std::uint64_t block_progress() {
    return progress.load(std::memory_order_acquire);
}

Thread_id audio_thread() {
    return latest_thread.load(std::memory_order_acquire);
}

void reset_callback_progress() {
    progress.store(0);
    latest_thread.store(no_thread);
}
