// The built program on the sound servers of Debian's desktops, PipeWire and
// PulseAudio (and the desktop's whole stack, with WirePlumber, as one more
// server), each started privately for the test: ALSA's "default" device
// goes to the server, as on a desktop, and through it the program must pass
// the known input to the output doubled, bit for bit, after the server's
// and the program's latency, at the server's pace. What the desktop's
// stack does besides (links, moves, restarts) is in desktop_stack_test.
#include "e2e_harness.h"
#include "recording.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace e2e;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

// Between the program and the recording lie the server's buffers, and
// between a flagged block and its status line the main thread's turn of
// 50 ms: a fifth of a second either way holds both.
constexpr std::size_t near_a_dropout = 44100 / 5;

// Whether the recording holds `count` samples from where the doubled input
// begins.
std::function<bool(const std::vector<float>&)> holds(const std::vector<float>& expected,
                                                     std::size_t count) {
    return [&expected, count](const std::vector<float>& played) {
        const std::size_t start = signal_start(played, expected);
        return start < played.size() && played.size() - start >= count;
    };
}

// What a recording that never held enough did hold.
std::string recording(const Server_run& run, const std::vector<float>& expected) {
    const std::size_t start = signal_start(run.played, expected);
    return "recorded " + std::to_string(run.played.size()) + " samples, " +
           std::to_string(count_nonzero(run.played)) + " of them non-zero, " +
           (start < run.played.size() ? "the signal from sample " + std::to_string(start)
                                      : std::string("no start of the signal")) +
           "\n";
}

// Before the signal only silence, in principle. On PulseAudio, PortAudio
// writes a few blocks of its own buffer before the first callback's, which
// hold whatever the heap held: zeros in a fresh process, AddressSanitizer's
// fill pattern under it. That is told, not failed (the program never sees
// that buffer); a sample of the input there would mean a lost start.
void expect_no_input_before(const char* what, const std::vector<float>& played, std::size_t offset,
                            const std::vector<float>& expected) {
    std::unordered_set<std::uint32_t> input_bits;
    for (const float sample : expected) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        input_bits.insert(bits);
    }
    std::size_t noise = 0;
    for (std::size_t at = 0; at < offset; ++at) {
        std::uint32_t bits;
        std::memcpy(&bits, &played[at], sizeof bits);
        if (played[at] != 0.0f) {
            ++noise;
            EXPECT_EQ(input_bits.count(bits), 0u)
                << "played sample " << at << ", before the signal, is one of the input's";
        }
    }
    if (noise > 0) {
        std::cout << "[ note     ] " << what << ": " << noise
                  << " non-zero samples before the signal, none of them the input's\n";
    }
}

struct Server_case {
    const char* name;
    Server_kind server;
    unsigned rate;
    std::vector<std::string> options;
};

void PrintTo(const Server_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// The program's rate matches the server's in every case: a server at 44100
// resamples a stream at 48000, which is then not exact by design.
const Server_case server_cases[] = {
    {"PipeWireDefaults", Server_kind::pipewire, 44100, {}},
    {"PipeWireBuffersize64", Server_kind::pipewire, 44100, {"--buffersize", "64"}},
    {"PipeWireBuffersize0", Server_kind::pipewire, 44100, {"--buffersize", "0"}},
    {"PipeWireFs48000", Server_kind::pipewire, 48000, {"--fs", "48000"}},
    {"PulseAudioDefaults", Server_kind::pulseaudio, 44100, {}},
    {"PulseAudioBuffersize64", Server_kind::pulseaudio, 44100, {"--buffersize", "64"}},
    {"PulseAudioBuffersize0", Server_kind::pulseaudio, 44100, {"--buffersize", "0"}},
    {"PulseAudioFs48000", Server_kind::pulseaudio, 48000, {"--fs", "48000"}},
    // The desktop's stack, linked by WirePlumber, on either route.
    {"WirePlumberAlsaFs48000", Server_kind::wireplumber_alsa, 48000, {"--fs", "48000"}},
    {"WirePlumberAlsaFs48000Buffersize64",
     Server_kind::wireplumber_alsa,
     48000,
     {"--fs", "48000", "--buffersize", "64"}},
    {"WirePlumberAlsaFs48000Buffersize0",
     Server_kind::wireplumber_alsa,
     48000,
     {"--fs", "48000", "--buffersize", "0"}},
    {"WirePlumberPulseFs48000", Server_kind::wireplumber_pulse, 48000, {"--fs", "48000"}},
    {"WirePlumberPulseFs48000Buffersize64",
     Server_kind::wireplumber_pulse,
     48000,
     {"--fs", "48000", "--buffersize", "64"}},
    {"WirePlumberPulseFs48000Buffersize0",
     Server_kind::wireplumber_pulse,
     48000,
     {"--fs", "48000", "--buffersize", "0"}},
};

// What the whole recording holds against the doubled input, in words.
std::string difference(const Server_run& run, std::size_t offset,
                       const std::vector<float>& expected) {
    const Stale_copies found = stale_copies(run.played, offset, expected);
    if (!found.fault.empty()) {
        return found.fault;
    }
    return "the input arrived whole and in order, with " + std::to_string(found.silent_gaps) +
           " runs of silence and " + std::to_string(found.runs) + " runs of stale copies in it";
}

// How the one policy (Live_runs) sees a run. Spoiled, so tried again:
// - a start PortAudio gave up on (see Server_start);
// - a signal that holds runs of silence, the input whole and in order around
//   them: a stream ran dry on the way. The server plays silence where the
//   program's block came late, or the program passes on the silence of a
//   capture that ran dry; the program sees such a dropout only when the ALSA
//   plugin of the server tells PortAudio, and that it does not always do;
// - on a machine that starved the run of a CPU, so that sound came too late
//   on the way: a start that never got going, a recording that never held
//   the signal or ended before the input did, stale copies where they are
//   not `known`;
// - where stale copies are `known` (the monitor capture), a recording that
//   never showed the start of the signal: a stale copy may land on its very
//   first samples, where nothing can tell it from the start.
// A value that is no input sample is a fault whatever the machine did.
// Input samples lost (the input going on further on) spoil a run the
// machine starved: a starved server drops capture without a word to
// PortAudio (a whole quantum, 1024 samples, seen on the pipewire-alsa
// route); elsewhere they are a fault. A signal that starts `latest_start`
// samples or more into the recording came late (Run_outcome::late).
Judged_run judged(const Server_run& run, const std::vector<float>& expected, bool known,
                  std::size_t latest_start) {
    Judged_run judged{Run_outcome::clean, "", run.cpu_wait_share, run.cpu_wait_worst, run.starved};
    const auto outcome = [&](bool spoiled, const std::string& why) {
        judged.outcome = spoiled ? Run_outcome::spoiled : Run_outcome::fault;
        judged.why = why;
        return judged;
    };
    if (run.gave_up_at_start) {
        return outcome(true, "PortAudio gave up on the device as the stream started");
    }
    if (!run.problem.empty()) {
        return outcome(run.starved, "it never got going: " + run.problem);
    }
    if (!run.reached) {
        return outcome(run.starved || known,
                       "the recording never held the signal: " + recording(run, expected));
    }
    const Stale_copies found =
        stale_copies(run.played, signal_start(run.played, expected), expected);
    if (!found.fault.empty()) {
        const bool ended_early = found.fault_at >= run.played.size();
        return outcome((ended_early || found.lost > 0) && run.starved, found.fault);
    }
    if (found.runs > 0 && !known) {
        return outcome(run.starved, difference(run, signal_start(run.played, expected), expected));
    }
    if (found.silent_gaps > 0) {
        return outcome(true, std::to_string(found.silent_gaps) +
                                 " runs of silence in the signal, the input whole and in order "
                                 "around them; at the first, " +
                                 reported_near(run, found.first_gap_at, near_a_dropout));
    }
    const std::size_t offset = signal_start(run.played, expected);
    if (offset >= latest_start) {
        judged.outcome = Run_outcome::late;
        judged.why = "the signal came " + std::to_string(offset) + " samples into the recording";
    }
    return judged;
}

// The last run of a case on a new server, and the server.
struct Judged_play {
    std::unique_ptr<Sound_server> server;
    Server_run run;
};

// A case's runs on new servers of `kind` that feed `fed`, each until the
// recording holds `wanted` samples of `expected`, made under the one
// policy; the signal is to start before `latest_start` samples of the
// recording.
void play_judged(Live_runs& runs, Server_kind kind, unsigned rate, Capture_source source,
                 const std::vector<float>& fed, const std::vector<std::string>& arguments,
                 const std::vector<float>& expected, std::size_t wanted, bool known,
                 Judged_play& play,
                 std::size_t latest_start = std::numeric_limits<std::size_t>::max()) {
    while (runs.another()) {
        play.server = start_sound_server(kind, rate);
        ASSERT_TRUE(play.server->ready()) << play.server->problem();
        play.run = play_on(*play.server, source, fed, arguments, holds(expected, wanted));
        runs.add(judged(play.run, expected, known, latest_start));
    }
}

class SoundServerAmp : public testing::TestWithParam<Server_case> {};

TEST_P(SoundServerAmp, PlaysTheDoubledInputAfterALeadingOffset) {
    const Server_case& test_case = GetParam();
    // Half a second of sound.
    const std::vector<float> input = test_signal(test_case.rate / 2);
    std::vector<std::string> arguments = test_case.options;
    arguments.insert(arguments.end(), {"--module", amp, "2"});
    const std::vector<float> expected = doubled(input);
    // The recording starts before the program: the offset is the program's
    // start-up and both latencies, well under a few seconds.
    const std::size_t latest_start = 5 * test_case.rate;
    Live_runs runs(test_case.name);
    Judged_play play;
    ASSERT_NO_FATAL_FAILURE(play_judged(runs, test_case.server, test_case.rate,
                                        Capture_source::feed, input, arguments, expected,
                                        input.size(), false, play, latest_start));
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    const Server_run& run = play.run;
    const Sound_server* const server = play.server.get();

    ASSERT_TRUE(run.problem.empty()) << run.problem << "\nstderr:\n" << run.err;
    ASSERT_TRUE(run.reached) << recording(run, expected) << "stdout:\n"
                             << run.out << "stderr:\n"
                             << run.err;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_FALSE(run.killed_by_test);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    // Only status lines, and only while the streams settle.
    const std::vector<std::string> printed = lines_after_notice(run.out);
    for (const std::string& line : printed) {
        EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
    }
    const std::size_t at_start = lines_after_notice(run.out_at_start).size();
    // A dropout the program reported on a starved machine is its duty done.
    if (run.starved && printed.size() > at_start) {
        std::cout << "[ starved  ] " << test_case.name << ": " << printed.size() - at_start
                  << " status lines after the start; "
                  << cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst) << "\n";
    } else {
        EXPECT_EQ(printed.size(), at_start) << "status lines after the start:\n" << run.out;
    }

    const std::size_t offset = signal_start(run.played, expected);
    expect_no_input_before(test_case.name, run.played, offset, expected);
    RecordProperty("leading_samples", static_cast<int>(offset));
    std::cout << "[ offset   ] " << test_case.name << ": " << offset << " leading samples, "
              << printed.size() << " status lines"
              << (printed.empty() ? "" : ", first: " + printed.front()) << "; server ready in "
              << server->seconds_to_ready() << " s; "
              << cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst) << "\n";
    EXPECT_LT(offset, latest_start);
    EXPECT_TRUE(starts_with(run.played, offset, expected))
        << reported_near(run, first_difference(run.played, offset, expected), near_a_dropout)
        << "; " << difference(run, offset, expected);
}

INSTANTIATE_TEST_SUITE_P(Amp, SoundServerAmp, testing::ValuesIn(server_cases),
                         [](const testing::TestParamInfo<Server_case>& info) {
                             return std::string(info.param.name);
                         });

// PulseAudio with a null sink's monitor as the capture. Both cases feed
// three seconds (at a short input latency, where fixed blocks go wrong in
// most runs, mostly after the first second) and half a second more, so that
// stale samples cannot stand in for the end of the input.
constexpr std::size_t monitor_compared = 3 * 44100;

class PulseAudioMonitorCapture : public testing::Test {
  protected:
    // Runs the program with `options` on the monitor and checks what every
    // run there must show.
    void play(const std::vector<std::string>& options, const char* what) {
        const std::vector<float> fed = test_signal(monitor_compared + 44100 / 2);
        expected_ = doubled(std::vector<float>(fed.begin(), fed.begin() + monitor_compared));
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--ilatency", "0.02", "--module", amp, "2"});
        Live_runs runs(what);
        Judged_play play;
        ASSERT_NO_FATAL_FAILURE(play_judged(
            runs, Server_kind::pulseaudio, 44100, Capture_source::null_sink_monitor, fed, arguments,
            expected_, monitor_compared + stale_horizon / 2, true, play));
        run_ = play.run;
        judge(runs);
        if (IsSkipped()) {
            return;
        }

        ASSERT_TRUE(run_.problem.empty()) << run_.problem << "\nstderr:\n" << run_.err;
        ASSERT_TRUE(run_.reached) << recording(run_, expected_) << "stdout:\n"
                                  << run_.out << "stderr:\n"
                                  << run_.err;
        EXPECT_EQ(run_.signal, SIGINT);
        EXPECT_TRUE(no_sanitizer_report(run_.err));
        offset_ = signal_start(run_.played, expected_);
        expect_no_input_before(what, run_.played, offset_, expected_);
    }

    Server_run run_;
    std::vector<float> expected_;
    std::size_t offset_ = 0;
};

// A known difference, kept here so that it stays known: in blocks of a
// fixed size, the recording holds runs of stale samples, the first about
// one block long and a copy of what was played one host buffer before, with
// no status flag. The pulse ALSA plugin cannot map its buffer, so PortAudio
// reads the capture with snd_pcm_readi and does not look at a short count;
// the rest of its buffer still holds the read before. What must hold all the
// same: the input arrives whole and in order, doubled; nothing else is
// added.
TEST_F(PulseAudioMonitorCapture, KnownDifferenceFixedBlocksInsertStaleCopies) {
    ASSERT_NO_FATAL_FAILURE(play({}, "PulseAudio monitor"));
    if (IsSkipped()) {
        return;
    }
    const Stale_copies found = stale_copies(run_.played, offset_, expected_);
    EXPECT_EQ(found.fault, "") << reported_near(run_, found.fault_at, near_a_dropout);
    EXPECT_EQ(found.silent_gaps, 0u) << "runs of silence in the signal; at the first, "
                                     << reported_near(run_, found.first_gap_at, near_a_dropout);
    RecordProperty("stale_samples", static_cast<int>(found.samples));
    std::cout << "[ known    ] PulseAudio, capture from a null sink's monitor in blocks of 512: ";
    if (found.runs == 0) {
        std::cout << "exact this time (the stale copies come in most runs, not all)\n";
    } else {
        std::cout << found.samples << " stale samples in " << found.runs
                  << " runs, the first a copy of what was played " << found.first_distance
                  << " samples before\n";
    }
}

// The way around it: with the block size left to PortAudio, it reads what
// the device has, and the capture from the monitor is exact.
TEST_F(PulseAudioMonitorCapture, Buffersize0PlaysTheDoubledInputExactly) {
    ASSERT_NO_FATAL_FAILURE(play({"--buffersize", "0"}, "PulseAudio monitor, --buffersize 0"));
    if (IsSkipped()) {
        return;
    }
    std::cout << "[ offset   ] PulseAudio, capture from a null sink's monitor, --buffersize 0: "
              << offset_ << " leading samples\n";
    EXPECT_TRUE(starts_with(run_.played, offset_, expected_))
        << reported_near(run_, first_difference(run_.played, offset_, expected_), near_a_dropout)
        << "; " << difference(run_, offset_, expected_);
}

} // namespace
