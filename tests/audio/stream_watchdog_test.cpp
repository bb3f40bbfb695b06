// Telling a device that is gone from a stream that is only slow, on
// timelines of the main thread's wakes and the audio thread's progress.
#include "audio/stream_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Clock = Stream_watchdog::Clock;

constexpr std::chrono::milliseconds limit = 2000ms;

// The audio thread's progress at a given time since the start.
using Progress_at = std::function<std::uint64_t(std::chrono::milliseconds)>;

// Wakes the watchdog every 50 ms (or as `next_wake` says) for `span`; the
// time of the first wake at which it calls the device silent, if any.
std::optional<std::chrono::milliseconds> first_alarm(
    const Progress_at& progress, std::chrono::milliseconds span,
    const std::function<std::chrono::milliseconds(std::chrono::milliseconds)>& next_wake =
        [](std::chrono::milliseconds now) { return now + watch_interval; }) {
    const Clock::time_point start{};
    Stream_watchdog watchdog(limit, start);
    for (std::chrono::milliseconds now = next_wake(0ms); now <= span; now = next_wake(now)) {
        if (watchdog.device_silent(start + now, progress(now))) {
            return now;
        }
    }
    return std::nullopt;
}

// A block of 10 ms: started and finished within each period.
std::uint64_t steady_blocks(std::chrono::milliseconds now) {
    return 2 * static_cast<std::uint64_t>(now / 10ms);
}

TEST(StreamWatchdog, NeverCallsAStreamThatDeliversBlocksSilent) {
    EXPECT_EQ(std::nullopt, first_alarm(steady_blocks, 60s));
}

TEST(StreamWatchdog, CallsTheDeviceSilentOnceNoBlockCameForTheLimit) {
    struct Case {
        const char* what;
        Progress_at progress;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        // The first block never comes: counted from the start.
        {"no block at all", [](std::chrono::milliseconds) { return std::uint64_t{0}; }, limit},
        // Blocks stop: counted from the last wake that saw progress.
        {"blocks stop at 3 s",
         [](std::chrono::milliseconds now) { return steady_blocks(std::min(now, 3000ms)); },
         3000ms + limit},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.expected, first_alarm(each.progress, 20s));
    }
}

// A plugin that takes long over one block holds the stream up itself; the
// device is not to blame, however long it takes.
TEST(StreamWatchdog, NeverBlamesTheDeviceForABlockStillBeingProcessed) {
    const Progress_at stuck_in_block = [](std::chrono::milliseconds now) {
        return now < 1000ms ? steady_blocks(now) : steady_blocks(1000ms) + 1;
    };
    EXPECT_EQ(std::nullopt, first_alarm(stuck_in_block, 30s));
}

// Stopped with SIGSTOP for 10 s and continued: on waking, the main thread
// has seen none of that time, so the silence is counted from the wake.
TEST(StreamWatchdog, CountsNoSilenceOverTimeTheMainThreadDidNotSee) {
    const auto stopped_from_1_to_11_s = [](std::chrono::milliseconds now) {
        return now >= 1000ms && now < 11000ms ? 11000ms : now + watch_interval;
    };
    const Progress_at resumes_after_300_ms = [](std::chrono::milliseconds now) {
        return now < 1000ms    ? steady_blocks(now)
               : now < 11300ms ? steady_blocks(1000ms)
                               : 1000 + steady_blocks(now);
    };
    EXPECT_EQ(std::nullopt, first_alarm(resumes_after_300_ms, 30s, stopped_from_1_to_11_s));

    const Progress_at never_resumes = [](std::chrono::milliseconds now) {
        return steady_blocks(std::min(now, 1000ms));
    };
    EXPECT_EQ(11000ms + limit, first_alarm(never_resumes, 30s, stopped_from_1_to_11_s));
}

Settings_record settings_with(std::uint32_t fs, std::uint32_t buffersize, float ilatency,
                              float olatency) {
    Settings_record settings;
    settings.fs = fs;
    settings.buffersize = buffersize;
    settings.ilatency = ilatency;
    settings.olatency = olatency;
    return settings;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

TEST(StreamWatchdog, SetsTheLimitFromTheBlockLengthAndTheLatencies) {
    struct Case {
        const char* what;
        Settings_record settings;
        double least;
        double most;
    };
    const Case cases[] = {
        {"defaults", settings_with(44100, 512, 0.1f, 0.1f), 1.5, 2.0},
        // A block alone lasts 1.49 s.
        {"blocks of 65536 frames", settings_with(44100, 65536, 0.1f, 0.1f), 2 * 1.49 + 1.5, 6.0},
        {"long latencies", settings_with(44100, 512, 1.0f, 2.0f), 6.0 + 1.5, 8.0},
        // The audio library picks the block length; taken as 4096 frames.
        {"buffersize 0", settings_with(44100, 0, 0.1f, 0.1f), 2 * (0.092 + 0.2) + 1.5, 2.2},
        {"rate 0", settings_with(0, 512, 0.0f, 0.0f), 1.5, 1.5},
        {"negative latencies", settings_with(44100, 512, -5.0f, -5.0f), 1.5, 1.5},
        {"huge latency", settings_with(44100, 512, 3.0e38f, 0.1f), 3600.0, 3600.0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const double limit_seconds = seconds(silence_limit_for(each.settings));
        EXPECT_GE(limit_seconds, each.least);
        EXPECT_LE(limit_seconds, each.most);
    }
}

} // namespace
