// Telling a plugin stuck in one block, on timelines of the main thread's
// wakes and the audio thread's block progress, and how long it is given.
#include "watch/stream_judge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds limit = 10000ms;

// The progress the audio thread shows at a time since the start, and the
// wakes of the main thread: every 50 ms, or as `next_wake` says.
struct Timeline {
    const char* what;
    std::function<std::uint64_t(milliseconds)> progress;
    std::optional<milliseconds> alarm;
    std::function<milliseconds(milliseconds)> next_wake = [](milliseconds now) {
        return now + watch_interval;
    };
};

std::optional<milliseconds> first_alarm(const Timeline& timeline, milliseconds span) {
    const Watch_clock::time_point start{};
    // A device that stops between blocks is waited for here for ever: this
    // is about the plugin.
    Stream_judge judge({3600s, 3600s, 3600s, 3600s, limit, 10ms}, start, 0);
    for (milliseconds now = timeline.next_wake(0ms); now <= span; now = timeline.next_wake(now)) {
        Wake wake;
        wake.now = start + now;
        wake.progress = timeline.progress(now);
        if (judge.judge(wake, [] { return Audio_thread_sample{}; }) == Verdict::plugin_stuck) {
            return now;
        }
    }
    return std::nullopt;
}

// Blocks of 10 ms, each in progress for its first 7 ms: most wakes see one
// in progress, never the same one twice.
std::uint64_t flowing(milliseconds now) {
    const auto blocks = static_cast<std::uint64_t>(now / 10ms);
    return 2 * blocks + (now % 10ms < 7ms ? 1 : 0);
}
// Flowing until `from`, then in the block begun there for ever.
std::uint64_t stuck_from(milliseconds from, milliseconds now) {
    return now < from ? flowing(now) : flowing(from) | 1;
}

TEST(StuckPlugin, OneBlockInProgressForTheLimitOfWakesItSawIsStuck) {
    const Timeline timelines[] = {
        {"blocks that flow", flowing, std::nullopt},
        {"a block that never ends", [](milliseconds now) { return stuck_from(1000ms, now); },
         11000ms},
        // Between blocks: the device's silence, which is no plugin's.
        {"a device that stops between blocks",
         [](milliseconds now) { return flowing(std::min(now, 1008ms)); }, std::nullopt},
        // A block of 9 s, then one that never ends: each gets its own count.
        {"a slow block, then a stuck one",
         [](milliseconds now) {
             return now < 10000ms ? stuck_from(1000ms, now) : stuck_from(10000ms, now);
         },
         20000ms},
        // Stopped (Ctrl-Z) for 30 s at 5 s: at most half a second of that
        // counts.
        {"a process stopped in a stuck block",
         [](milliseconds now) { return stuck_from(1000ms, now); }, 40500ms,
         [](milliseconds now) { return now == 5000ms ? 35000ms : now + watch_interval; }},
        // A main thread held up for a second at each wake still counts its
        // half-second per short wake; the first wake of the block, after a
        // calm wait, counts its whole second.
        {"a watch held up beside a stuck block",
         [](milliseconds now) { return stuck_from(1000ms, now); }, 20000ms,
         [](milliseconds now) { return now + 1000ms; }},
    };
    for (const Timeline& timeline : timelines) {
        SCOPED_TRACE(timeline.what);
        EXPECT_EQ(timeline.alarm, first_alarm(timeline, 60s));
    }
}

TEST(StuckPlugin, TheLimitIsTheLargerOfTenSecondsAndAHundredBlocksUpToADay) {
    struct Case {
        std::uint32_t fs;
        std::uint32_t buffersize;
        double seconds;
    };
    const Case cases[] = {
        {44100, 512, 10.0},
        {44100, 44100, 100.0},
        // Blocks the audio library chooses are planned as 4096 frames.
        {4410, 0, 4096.0 * 100 / 4410},
        {1, 4294967295u, 24.0 * 3600},
        {0, 512, 10.0},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(std::to_string(test_case.fs) + " Hz, " + std::to_string(test_case.buffersize) +
                     " frames");
        Settings_record settings;
        settings.fs = test_case.fs;
        settings.buffersize = test_case.buffersize;
        EXPECT_NEAR(test_case.seconds,
                    std::chrono::duration<double>(watch_limits_for(settings).stuck).count(), 1e-6);
    }
}

} // namespace
