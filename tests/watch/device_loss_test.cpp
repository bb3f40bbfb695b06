// Telling a device that is gone from one that is only quiet or slow, on
// timelines of the main thread's wakes, the audio thread's progress and its
// processor time.
#include "options/settings.h"
#include "watch/stream_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using State = Audio_thread_sample::State;

constexpr milliseconds quiet_limit = 10000ms;
constexpr milliseconds busy_limit = 1800ms;
constexpr milliseconds failing_limit = 300ms;
// Beyond every timeline: these cases are about the device, not the plugin.
constexpr milliseconds stuck_limit = 3600s;
constexpr milliseconds doubtful_limit = 700ms;

// What the audio thread shows at a given time since the start.
struct Thread_at {
    std::function<std::uint64_t(milliseconds)> progress;
    std::function<Audio_thread_sample(milliseconds)> thread;
    // The lines the audio libraries have written so far.
    std::function<std::uint64_t(milliseconds)> lines = [](milliseconds) { return 0; };
};

struct Alarm {
    // The time of the first wake at which the judge called the device
    // lost, if any.
    std::optional<milliseconds> at;
    // The wakes at which it doubted the device.
    std::vector<milliseconds> doubted_at;
    // The wakes at which it read the audio thread.
    std::vector<milliseconds> read_at;
};

// Wakes the detector every 50 ms (or as `next_wake` says) for `span`.
Alarm watch(
    const Thread_at& timeline, milliseconds span,
    const std::function<milliseconds(milliseconds)>& next_wake = [](milliseconds now) {
        return now + watch_interval;
    }) {
    const Watch_clock::time_point start{};
    Stream_judge judge({quiet_limit, busy_limit, failing_limit, doubtful_limit, stuck_limit, 10ms},
                       start, 0);
    Alarm alarm;
    for (milliseconds now = next_wake(0ms); now <= span; now = next_wake(now)) {
        const auto sample = [&] {
            alarm.read_at.push_back(now);
            return timeline.thread(now);
        };
        Wake wake;
        wake.now = start + now;
        wake.progress = timeline.progress(now);
        wake.library_lines = timeline.lines(now);
        const Verdict verdict = judge.judge(wake, sample);
        if (verdict == Verdict::device_silent) {
            alarm.doubted_at.push_back(now);
        }
        if (verdict == Verdict::device_lost) {
            alarm.at = now;
            break;
        }
    }
    return alarm;
}

std::optional<milliseconds> first_alarm(
    const Thread_at& timeline, milliseconds span,
    const std::function<milliseconds(milliseconds)>& next_wake = [](milliseconds now) {
        return now + watch_interval;
    }) {
    return watch(timeline, span, next_wake).at;
}

// A block of 10 ms: started and finished within each period.
std::uint64_t steady_blocks(milliseconds now) {
    return 2 * static_cast<std::uint64_t>(now / 10ms);
}
std::uint64_t blocks_until(milliseconds end, milliseconds now) {
    return steady_blocks(std::min(now, end));
}

// The thread is named by the first block, at 10 ms.
Audio_thread_sample using_cpu(milliseconds cpu, milliseconds now) {
    if (now < 10ms) {
        return {};
    }
    return {State::running, cpu};
}
// Asleep between blocks: a twentieth of the time.
Audio_thread_sample sleeping(milliseconds now) {
    return using_cpu(now / 20, now);
}
// From `from` on it takes a whole core.
std::function<Audio_thread_sample(milliseconds)> spinning_from(milliseconds from) {
    return [from](milliseconds now) {
        return using_cpu(now < from ? now / 20 : from / 20 + (now - from), now);
    };
}
// From `from` on the libraries report a failure a millisecond, as a thread
// spinning on a dead device has them do.
std::function<std::uint64_t(milliseconds)> complaining_from(milliseconds from) {
    return [from](milliseconds now) {
        return now < from ? 0 : static_cast<std::uint64_t>((now - from) / 1ms);
    };
}
std::function<Audio_thread_sample(milliseconds)> gone_from(milliseconds from) {
    return [from](milliseconds now) {
        return now < from ? sleeping(now) : Audio_thread_sample{State::gone, {}};
    };
}

// Nor does it read the audio thread while blocks come: the clock, the
// libraries' lines and the machine's stall cost system calls at every wake.
TEST(DeviceLoss, NeverCallsAStreamThatDeliversBlocksGoneNorReadsItsThread) {
    const Thread_at timelines[] = {
        {steady_blocks, sleeping},
        // A plugin that takes most of the time of every block.
        {steady_blocks, [](milliseconds now) { return using_cpu(now * 9 / 10, now); }},
    };
    for (const Thread_at& timeline : timelines) {
        const Alarm alarm = watch(timeline, 60s);
        EXPECT_EQ(std::nullopt, alarm.at);
        EXPECT_EQ(std::vector<milliseconds>{}, alarm.read_at);
    }
}

// Once the blocks stop it reads the thread at every wake of the silence,
// from the first; when they come back it stops reading.
TEST(DeviceLoss, ReadsTheThreadOnlyInASilence) {
    const auto gap_from_1_to_2_s = [](milliseconds now) {
        return now < 1000ms ? steady_blocks(now) : steady_blocks(std::max(1000ms, now - 1000ms));
    };
    const Alarm alarm = watch({gap_from_1_to_2_s, sleeping}, 5s);
    EXPECT_EQ(std::nullopt, alarm.at);
    std::vector<milliseconds> silent_wakes;
    for (milliseconds now = 1050ms; now <= 2000ms; now += watch_interval) {
        silent_wakes.push_back(now);
    }
    EXPECT_EQ(silent_wakes, alarm.read_at);
}

TEST(DeviceLoss, CallsTheDeviceGoneAsSoonAsItIsKnownDeadAndOnlyLateWhenItIsQuiet) {
    struct Case {
        const char* what;
        Thread_at timeline;
        milliseconds expected;
    };
    const auto stops_at_3_s = [](milliseconds now) { return blocks_until(3000ms, now); };
    const Case cases[] = {
        // The first block never comes: the thread is never named.
        {"no block at all", {[](milliseconds) { return std::uint64_t{0}; }, sleeping}, quiet_limit},
        // A paused server that never comes back.
        {"blocks stop, thread asleep", {stops_at_3_s, sleeping}, 3000ms + quiet_limit},
        // A dead server under a thread that spins on it.
        {"blocks stop, thread spins",
         {stops_at_3_s, spinning_from(3000ms), complaining_from(3000ms)},
         3000ms + failing_limit},
        // Spinning starts a while into the silence: a quarter of the time
        // since the last block has been busy 0.8 s later.
        {"thread spins 3 s into the silence",
         {stops_at_3_s, spinning_from(6000ms), complaining_from(6000ms)},
         6800ms},
        // A thread that spins and says nothing may be waiting on a server
        // that is slow: given longer.
        {"blocks stop, thread spins without a word",
         {stops_at_3_s, spinning_from(3000ms)},
         3000ms + busy_limit},
        // A dying device's burst of failures comes at once, before the first
        // wake of the silence, and then only a trickle under a thread that
        // tries at a slower pace: the burst counts.
        {"complaints burst as the blocks stop",
         {stops_at_3_s, spinning_from(3000ms),
          [](milliseconds now) {
              return now <= 3000ms ? std::uint64_t{0}
                                   : 100 + static_cast<std::uint64_t>((now - 3000ms) / 100ms);
          }},
         3000ms + failing_limit},
        {"thread ends", {stops_at_3_s, gone_from(3000ms)}, 3050ms},
        // A thread that ended inside a block will never finish it.
        {"thread ends inside a block",
         {[](milliseconds now) { return blocks_until(3000ms, now) + (now >= 3000ms ? 1 : 0); },
          gone_from(3100ms)},
         3100ms},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.expected, first_alarm(each.timeline, 30s));
    }
}

// Blocks that still come mean a working device, whatever the thread's clock
// says: a driver may hand the callback to another thread.
TEST(DeviceLoss, TrustsBlocksOverTheThreadsClock) {
    EXPECT_EQ(std::nullopt, first_alarm({steady_blocks, gone_from(1000ms)}, 20s));
}

// A plugin that takes long over one block holds the stream up itself; the
// device is not to blame, however long it takes, asleep or busy.
TEST(DeviceLoss, NeverBlamesTheDeviceForABlockStillBeingProcessed) {
    const auto stuck_in_block = [](milliseconds now) {
        return now < 1000ms ? steady_blocks(now) : steady_blocks(1000ms) + 1;
    };
    EXPECT_EQ(std::nullopt, first_alarm({stuck_in_block, sleeping}, 30s));
    EXPECT_EQ(std::nullopt,
              first_alarm({stuck_in_block, spinning_from(1000ms), complaining_from(1000ms)}, 30s));
}

// Stopped with SIGSTOP for 10 s and continued: on waking, the main thread
// has seen none of that time, so the silence is counted from the wake.
TEST(DeviceLoss, CountsNoSilenceOverTimeTheMainThreadDidNotSee) {
    const auto stopped_from_1_to_11_s = [](milliseconds now) {
        return now >= 1000ms && now < 11000ms ? 11000ms : now + watch_interval;
    };
    const auto resumes_after_300_ms = [](milliseconds now) {
        return now < 1000ms    ? steady_blocks(now)
               : now < 11300ms ? steady_blocks(1000ms)
                               : 1000 + steady_blocks(now);
    };
    EXPECT_EQ(std::nullopt,
              first_alarm({resumes_after_300_ms, sleeping}, 30s, stopped_from_1_to_11_s));

    const auto never_resumes = [](milliseconds now) { return blocks_until(1000ms, now); };
    EXPECT_EQ(11000ms + quiet_limit,
              first_alarm({never_resumes, sleeping}, 30s, stopped_from_1_to_11_s));
}

// On a small machine the audio thread, spinning at real-time priority on a
// dead device, can starve the main thread: it wakes only every 700 ms. The
// first of those gaps is one the watch, calm while blocks came, waited
// for; the later ones it did see pass, busy, so they count: the silence
// runs from the last block, at 3 s.
TEST(DeviceLoss, CountsTheTimeTheMainThreadWasStarvedOfWhileTheAudioThreadSpun) {
    const auto starved_from_3_s = [](milliseconds now) {
        return now < 3000ms ? now + watch_interval : now + 700ms;
    };
    const auto stops_at_3_s = [](milliseconds now) { return blocks_until(3000ms, now); };
    EXPECT_EQ(3700ms + 700ms,
              first_alarm({stops_at_3_s, spinning_from(3000ms), complaining_from(3000ms)}, 30s,
                          starved_from_3_s));
    // 3 s and the busy limit, at the next wake.
    EXPECT_EQ(5100ms, first_alarm({stops_at_3_s, spinning_from(3000ms)}, 30s, starved_from_3_s));
}

// On a machine so busy that work waits for a processor, a live server
// starved of one keeps PortAudio's thread spinning as a dead server does:
// only a thread that complains, or the long silence of a quiet device,
// tells a dead one there.
TEST(DeviceLoss, TakesASilentSpinForDeadOnlyOnAMachineWithProcessorsToSpare) {
    const auto stops_at_3_s = [](milliseconds now) { return blocks_until(3000ms, now); };
    // Work waits for a processor `share` of the time from 3 s on.
    const auto machine_stalled = [](std::function<Audio_thread_sample(milliseconds)> thread,
                                    double share) {
        return [thread, share](milliseconds now) {
            Audio_thread_sample sample = thread(now);
            if (now > 3000ms) {
                sample.machine_stalled =
                    std::chrono::duration_cast<std::chrono::microseconds>((now - 3000ms) * share);
            }
            return sample;
        };
    };
    const auto silent = [](milliseconds) { return std::uint64_t{0}; };
    struct Case {
        const char* what;
        std::function<Audio_thread_sample(milliseconds)> thread;
        std::function<std::uint64_t(milliseconds)> lines;
        milliseconds expected;
    };
    const Case cases[] = {
        {"silent spin, machine stalled half the time", machine_stalled(spinning_from(3000ms), 0.5),
         silent, 3000ms + quiet_limit},
        {"silent spin, machine stalled a quarter of the time",
         machine_stalled(spinning_from(3000ms), 0.25), silent, 3000ms + quiet_limit},
        {"silent spin, machine stalled a tenth of the time",
         machine_stalled(spinning_from(3000ms), 0.1), silent, 3000ms + busy_limit},
        {"complaining spin, machine stalled half the time",
         machine_stalled(spinning_from(3000ms), 0.5), complaining_from(3000ms),
         3000ms + failing_limit},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(each.expected, first_alarm({stops_at_3_s, each.thread, each.lines}, 30s));
    }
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

double seconds(Watch_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A silence is doubted once, past its limit, whatever the thread does; a
// new silence may be doubted again.
TEST(DeviceLoss, DoubtsTheDeviceOnceASilenceAfterItsLimit) {
    const auto gap_from_1_to_3_s_then_stop_at_5_s = [](milliseconds now) {
        return now < 1000ms   ? steady_blocks(now)
               : now < 3000ms ? steady_blocks(1000ms)
                              : steady_blocks(std::min(now, 5000ms) - 2000ms);
    };
    const Alarm alarm = watch({gap_from_1_to_3_s_then_stop_at_5_s, sleeping}, 8s);
    const std::vector<milliseconds> expected = {1700ms, 5700ms};
    EXPECT_EQ(expected, alarm.doubted_at);
    EXPECT_EQ(std::nullopt, alarm.at);
}

// The watch wakes seldom while blocks come at their pace, yet the silence
// of a device that stops early in such a wake counts from its last block,
// which the count of blocks in the wake tells, not from the wake that saw
// them: the doubt comes the doubtful limit after the stop, or at the first
// short wake after the calm one that saw the last blocks, whichever is
// later, and never a calm interval and the doubtful limit after it.
TEST(DeviceLoss, CountsASilenceFromTheLastBlockAlsoWhenItCameEarlyInACalmWake) {
    Settings_record settings;
    settings.fs = 44100;
    settings.buffersize = 512;
    settings.ilatency = 0.1f;
    settings.olatency = 0.1f;
    const Watch_limits limits = watch_limits_for(settings);
    const auto block = std::chrono::duration_cast<std::chrono::microseconds>(limits.block);
    // A calm wake at its pace: blocks steady from the start, calm after a
    // second.
    const auto doubted_after = [&](std::chrono::microseconds stop) {
        const Watch_clock::time_point start{};
        Stream_judge judge(limits, start, 0);
        for (auto now = std::chrono::microseconds(watch_interval); now <= 10s;
             now += judge.next_wait()) {
            Wake wake;
            wake.now = start + now;
            wake.progress = 2 * static_cast<std::uint64_t>(std::min(now, stop) / block);
            if (judge.judge(wake, [&] {
                    return sleeping(std::chrono::duration_cast<milliseconds>(now));
                }) == Verdict::device_silent) {
                return now - stop;
            }
        }
        return std::chrono::microseconds(10s);
    };
    for (const auto stop : {3010ms, 3300ms, 3650ms}) {
        SCOPED_TRACE(std::to_string(stop.count()) + " ms");
        const auto after = doubted_after(stop);
        EXPECT_GE(after, limits.doubtful - limits.block);
        EXPECT_LE(after, std::max<Watch_clock::duration>(limits.doubtful, calm_watch_interval) +
                             watch_interval + limits.block);
    }
}

TEST(DeviceLoss, SetsTheLimitsFromTheBlockLengthAndTheLatencies) {
    struct Case {
        const char* what;
        Settings_record settings;
        double quiet_least, quiet_most;
        double busy_least, busy_most;
        double failing_least, failing_most;
    };
    const Case cases[] = {
        // A server paused for 8 s and continued is survived; a spinning
        // thread ends the run within half a second.
        {"defaults", settings_with(44100, 512, 0.1f, 0.1f), 10.0, 10.5, 1.9, 1.95, 0.3, 0.35},
        // A block alone lasts 1.49 s.
        {"blocks of 65536 frames", settings_with(44100, 65536, 0.1f, 0.1f), 10 + 2 * 1.49, 13.5,
         1.5 + 2 * 1.68, 4.9, 0.25 + 2 * 1.48, 3.35},
        // A share of long latencies is allowed a busy thread too.
        {"long latencies", settings_with(44100, 512, 1.0f, 2.0f), 16.0, 16.5, 7.5, 7.55, 1.0, 1.05},
        // The audio library picks the block length; taken as 4096 frames.
        {"buffersize 0", settings_with(44100, 0, 0.1f, 0.1f), 10 + 2 * (0.092 + 0.2), 10.7,
         1.5 + 2 * (0.092 + 0.2), 2.1, 0.25 + 2 * 0.092, 0.5},
        {"rate 0", settings_with(0, 512, 0.0f, 0.0f), 10.0, 10.0, 1.5, 1.5, 0.25, 0.25},
        {"negative latencies", settings_with(44100, 512, -5.0f, -5.0f), 10.0, 10.0, 1.5, 1.55, 0.25,
         0.3},
        {"huge latency", settings_with(44100, 512, 3.0e38f, 0.1f), 3600.0, 3600.0, 3600.0, 3600.0,
         3600.0, 3600.0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const Watch_limits limits = watch_limits_for(each.settings);
        EXPECT_GE(seconds(limits.quiet), each.quiet_least);
        EXPECT_LE(seconds(limits.quiet), each.quiet_most);
        EXPECT_GE(seconds(limits.busy), each.busy_least);
        EXPECT_LE(seconds(limits.busy), each.busy_most);
        EXPECT_GE(seconds(limits.failing), each.failing_least);
        EXPECT_LE(seconds(limits.failing), each.failing_most);
    }
}

} // namespace
