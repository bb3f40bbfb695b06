// How often the watch wakes, on timelines of the audio thread's blocks and
// what there was to tell: seldom while blocks come at their pace and nothing
// is told, often from the first sign of anything else.
#include "options/settings.h"
#include "watch/stream_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

Settings_record settings_with(unsigned buffersize) {
    Settings_record settings;
    settings.fs = 44100;
    settings.buffersize = buffersize;
    return settings;
}

// Blocks of `frames` at 44100 Hz that come from the start on, `per_period`
// at a time, until `until`.
std::function<std::uint64_t(microseconds)> blocks(unsigned frames, unsigned per_period = 1,
                                                  microseconds until = 1000s) {
    return [=](microseconds now) {
        const std::int64_t period_us = std::int64_t{frames} * per_period * 1'000'000 / 44100;
        const std::int64_t periods = std::min(now, until).count() / period_us;
        return static_cast<std::uint64_t>(2 * periods * per_period);
    };
}

// The watch's wakes over `span`, as the main thread makes them.
std::vector<microseconds> wakes(const Settings_record& settings,
                                const std::function<std::uint64_t(microseconds)>& progress,
                                const std::function<bool(microseconds, microseconds)>& told,
                                microseconds span = 20s) {
    const Watch_clock::time_point start{};
    Stream_judge judge(watch_limits_for(settings), start, progress(0us));
    std::vector<microseconds> at;
    microseconds last = 0us;
    for (microseconds now = watch_interval; now <= span;) {
        at.push_back(now);
        Wake wake;
        wake.now = start + now;
        wake.progress = progress(now);
        wake.told = told(last, now);
        judge.judge(wake, [] { return Audio_thread_sample{}; });
        last = now;
        now += judge.next_wait();
    }
    return at;
}

const auto nothing_told = [](microseconds, microseconds) { return false; };

// The gap before the wake after the first one at or past `from`.
microseconds gap_after(const std::vector<microseconds>& at, microseconds from) {
    const auto first = std::lower_bound(at.begin(), at.end(), from);
    return first + 1 < at.end() ? *(first + 1) - *first : 0us;
}

// Every gap from `from` on is the calm interval.
bool calm_from(const std::vector<microseconds>& at, microseconds from) {
    for (auto wake = std::lower_bound(at.begin(), at.end(), from); wake + 1 < at.end(); ++wake) {
        if (*(wake + 1) - *wake != calm_watch_interval) {
            return false;
        }
    }
    return true;
}

TEST(WatchPace, WakesSeldomWhileBlocksComeAtTheirPace) {
    struct Flow {
        const char* what;
        unsigned buffersize;
        std::function<std::uint64_t(microseconds)> progress;
    };
    const Flow flows[] = {
        {"blocks of 512 frames", 512, blocks(512)},
        {"a server handing over 4 blocks of 512 at a time", 512, blocks(512, 4)},
        {"blocks of 64 frames", 64, blocks(64)},
        {"a card without a clock, far faster than its pace", 512, blocks(16)},
        {"blocks of the longest length", 4194304, blocks(4194304)},
        {"blocks of the audio library's choice", 0, blocks(1024)},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.what);
        const std::vector<microseconds> at =
            wakes(settings_with(flow.buffersize), flow.progress, nothing_told);
        // The short wakes of the start, then a second of them with blocks.
        EXPECT_EQ(watch_interval, at[1] - at[0]);
        EXPECT_TRUE(calm_from(at, 1100ms));
    }
}

// A status line or a library's message: the next wake is a short one, and
// the watch stays at that pace for a second after the last such wake.
TEST(WatchPace, WakesOftenForASecondAfterAnythingToTell) {
    const auto told_at = [](std::vector<microseconds> times) {
        return [times](microseconds last, microseconds now) {
            return std::any_of(times.begin(), times.end(),
                               [&](microseconds t) { return t > last && t <= now; });
        };
    };
    const std::vector<microseconds> at =
        wakes(settings_with(512), blocks(512), told_at({5000ms, 5500ms, 12000ms}));
    const auto told_wake = *std::lower_bound(at.begin(), at.end(), 5000ms);
    EXPECT_LE(told_wake - 5000ms, calm_watch_interval) << "the line waited more than a calm wake";
    const auto last_told_wake = *std::lower_bound(at.begin(), at.end(), 5500ms);
    for (auto wake = std::lower_bound(at.begin(), at.end(), told_wake); *wake < last_told_wake + 1s;
         ++wake) {
        EXPECT_EQ(watch_interval, *(wake + 1) - *wake) << "at " << wake->count() << " us";
    }
    EXPECT_EQ(calm_watch_interval, gap_after(at, last_told_wake + 1s));
    EXPECT_EQ(watch_interval, gap_after(at, 12000ms));
}

// Blocks that stop: the watch is back at its short wakes within one calm
// interval when they stop early in one, and within two at the latest, so
// the device's silence is timed at its resolution.
TEST(WatchPace, WakesOftenOnceTheBlocksStop) {
    const Settings_record settings = settings_with(512);
    const std::vector<microseconds> calm = wakes(settings, blocks(512), nothing_told);
    const microseconds a_calm_wake = *std::lower_bound(calm.begin(), calm.end(), 5000ms);
    for (const double into_the_interval : {0.0, 0.3, 0.6, 0.95}) {
        const microseconds stop = a_calm_wake + std::chrono::duration_cast<microseconds>(
                                                    calm_watch_interval * into_the_interval);
        SCOPED_TRACE("blocks stop at " + std::to_string(stop.count()) + " us");
        const std::vector<microseconds> at = wakes(settings, blocks(512, 1, stop), nothing_told);
        auto first_short = std::lower_bound(at.begin(), at.end(), stop);
        while (first_short + 1 < at.end() && *(first_short + 1) - *first_short != watch_interval) {
            ++first_short;
        }
        ASSERT_LT(first_short + 1, at.end()) << "never back at the short wakes";
        EXPECT_LE(*first_short - stop, (into_the_interval < 0.5 ? 1 : 2) * calm_watch_interval);
        for (auto wake = first_short; wake + 1 < at.end(); ++wake) {
            EXPECT_EQ(watch_interval, *(wake + 1) - *wake) << "calm again in a silence";
        }
    }
}

} // namespace
