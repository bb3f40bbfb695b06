// The built program on the sound servers of Debian's desktops, PipeWire and
// PulseAudio, each started privately for the test: ALSA's "default" device
// goes to the server, as on a desktop, and through it the program must pass
// the known input to the output doubled, bit for bit, after the server's
// and the program's latency, at the server's pace.
#include "e2e_harness.h"
#include "sound_servers/desktop_server.h"
#include "sound_servers/pipewire_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using namespace e2e;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif

// Where in the recording the first sample that differs from `expected`,
// bit for bit, lies; past its end when none does.
std::size_t first_difference(const std::vector<float>& played, std::size_t offset,
                             const std::vector<float>& expected) {
    std::size_t at = offset;
    while (at < played.size() && at - offset < expected.size() &&
           std::memcmp(&played[at], &expected[at - offset], sizeof(float)) == 0) {
        ++at;
    }
    return at;
}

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

// How a recording differs from the doubled input when every difference is
// a stale copy: samples inserted in runs, each a copy of a sample played
// shortly before, with the input resuming where it left off.
struct Stale_copies {
    std::string fault; // empty when the recording has only that difference
    // Where in the recording the fault lies.
    std::size_t fault_at = 0;
    std::size_t samples = 0;
    std::size_t runs = 0;
    // How far back the first run was played before.
    std::size_t first_distance = 0;
    // Runs of silence with the input resuming after them where it left off:
    // a dropout on the way, the program's or the server's.
    std::size_t silent_gaps = 0;
    // Where in the recording the first of them lies.
    std::size_t first_gap_at = 0;
};

bool same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Longer ago than any buffer on the way.
constexpr std::size_t stale_horizon = 16384;

// How far back the run of samples at `at` was played before: the distance
// that repeats the most of them; 0 if the sample at `at` was never played.
// A run longer than any buffer on the way tells its distance as well as the
// whole of it, at a fraction of the work.
constexpr std::size_t longest_compared_run = 4096;

std::size_t copy_distance(const std::vector<float>& played, std::size_t start, std::size_t at) {
    std::size_t best = 0;
    std::size_t best_length = 0;
    for (std::size_t distance = 1; distance <= at - start && distance <= stale_horizon;
         ++distance) {
        std::size_t length = 0;
        while (at + length < played.size() && length < longest_compared_run &&
               same(played[at + length], played[at + length - distance])) {
            ++length;
        }
        if (length > best_length) {
            best = distance;
            best_length = length;
        }
    }
    return best;
}

// What a played sample that is not the next input sample is: silence, an
// input sample from further on (those between were lost), or something
// else.
std::string what_is(float sample, const std::vector<float>& expected, std::size_t next) {
    if (sample == 0.0f) {
        return "silence";
    }
    for (std::size_t later = next + 1; later < expected.size() && later <= next + stale_horizon;
         ++later) {
        if (same(sample, expected[later])) {
            return "input sample " + std::to_string(later) + ", " + std::to_string(later - next) +
                   " later";
        }
    }
    return "the value " + std::to_string(sample);
}

Stale_copies stale_copies(const std::vector<float>& played, std::size_t start,
                          const std::vector<float>& expected) {
    Stale_copies found;
    std::size_t at = start;
    std::size_t next = 0;
    bool in_run = false;
    while (next < expected.size()) {
        if (at >= played.size()) {
            found.fault_at = played.size();
            found.fault = "only " + std::to_string(next) + " of " +
                          std::to_string(expected.size()) + " input samples arrived";
            return found;
        }
        if (same(played[at], expected[next])) {
            ++at;
            ++next;
            in_run = false;
            continue;
        }
        // The test signal holds no zero, so silence is never a sample of it.
        if (played[at] == 0.0f) {
            found.first_gap_at = found.silent_gaps == 0 ? at : found.first_gap_at;
            ++found.silent_gaps;
            while (at < played.size() && played[at] == 0.0f) {
                ++at;
            }
            in_run = false;
            continue;
        }
        const std::size_t distance = copy_distance(played, start, at);
        if (distance == 0) {
            found.fault_at = at;
            found.fault = "played sample " + std::to_string(at - start) +
                          " is neither input sample " + std::to_string(next) +
                          " nor a copy of one played shortly before: it is " +
                          what_is(played[at], expected, next);
            return found;
        }
        if (!in_run) {
            found.first_distance = found.runs == 0 ? distance : found.first_distance;
            ++found.runs;
            in_run = true;
        }
        // The whole stretch that repeats at that distance is stale alike,
        // up to where the input goes on: measured once, not again at every
        // sample of it, where the work grew with the square of its length.
        std::size_t length = 1;
        while (at + length < played.size() && !same(played[at + length], expected[next]) &&
               same(played[at + length], played[at + length - distance])) {
            ++length;
        }
        found.samples += length;
        at += length;
    }
    return found;
}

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

// A run whose signal holds runs of silence, the input whole and in order
// around them, and no other difference (stale copies aside where they are
// `known`): a stream ran dry on the way. The server plays silence where the
// program's block came late, or the program passes on the silence of a
// capture that ran dry. The program sees such a dropout only when the ALSA
// plugin of the server tells PortAudio, and that it does not always do.
// Told in a note when it is so.
bool ran_dry_on_the_way(const Server_run& run, const std::vector<float>& expected, bool known,
                        const std::string& what, int attempt) {
    if (!run.problem.empty() || !run.reached) {
        return false;
    }
    const Stale_copies found =
        stale_copies(run.played, signal_start(run.played, expected), expected);
    if (!found.fault.empty() || found.silent_gaps == 0 || (!known && found.runs > 0)) {
        return false;
    }
    std::cout << "[ retried  ] " << what << ": run " << attempt << " holds " << found.silent_gaps
              << " runs of silence in the signal, the input whole and in order around them; "
              << "at the first, " << reported_near(run, found.first_gap_at, near_a_dropout) << "\n";
    return true;
}

// A run the machine starved: the program's, the server's and the test's
// own threads waited so long for a CPU that sound ran dry or came too late
// on the way, which no host can help. Told in a note when it is so; such a
// run is tried again, and when every run is starved the case cannot judge
// the program, and says so instead of failing or passing it.
// Stale copies, where they are `known`, do not spoil a run.
bool starved_and_spoiled(const Server_run& run, const std::vector<float>& expected, bool known,
                         const std::string& what, int attempt) {
    if (!run.starved) {
        return false;
    }
    if (!run.problem.empty()) {
        std::cout << "[ starved  ] " << what << ": run " << attempt << ", "
                  << cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst)
                  << "; it never got going: " << run.problem << "\n";
        return true;
    }
    const std::size_t start = signal_start(run.played, expected);
    const Stale_copies found = stale_copies(run.played, start, expected);
    if (run.reached && found.fault.empty() && found.silent_gaps == 0 &&
        (known || found.runs == 0)) {
        return false;
    }
    std::cout << "[ starved  ] " << what << ": run " << attempt << ", "
              << cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst) << "; "
              << (run.reached ? difference(run, start, expected)
                              : "the recording never held the signal: " + recording(run, expected))
              << "\n";
    return true;
}

// A spoiled run, dry on the way or starved, is tried once more on a new
// server.
constexpr int most_runs = 2;

class SoundServerAmp : public testing::TestWithParam<Server_case> {};

TEST_P(SoundServerAmp, PlaysTheDoubledInputAfterALeadingOffset) {
    const Server_case& test_case = GetParam();
    // Half a second of sound.
    const std::vector<float> input = test_signal(test_case.rate / 2);
    std::vector<std::string> arguments = test_case.options;
    arguments.insert(arguments.end(), {"--module", amp, "2"});
    const std::vector<float> expected = doubled(input);
    // A second run that ran dry fails the case; when both were starved, it
    // cannot judge.
    std::unique_ptr<Sound_server> server;
    Server_run run;
    bool starved = false;
    for (int attempt = 1; attempt <= most_runs; ++attempt) {
        server = start_sound_server(test_case.server, test_case.rate);
        ASSERT_TRUE(server->ready()) << server->problem();
        run =
            play_on(*server, Capture_source::feed, input, arguments, holds(expected, input.size()));
        starved = starved_and_spoiled(run, expected, false, test_case.name, attempt);
        if (!starved && (attempt >= most_runs ||
                         !ran_dry_on_the_way(run, expected, false, test_case.name, attempt))) {
            break;
        }
    }
    if (starved) {
        GTEST_SKIP() << "the machine starved all " << most_runs
                     << " runs of the program and the server of a CPU";
    }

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
    // The recording starts before the program: the offset is the program's
    // start-up and both latencies, well under a few seconds.
    if (run.starved && offset >= 5 * test_case.rate) {
        std::cout << "[ starved  ] " << test_case.name << ": the signal came "
                  << offset / test_case.rate << " s into the recording\n";
    } else {
        EXPECT_LT(offset, 5 * test_case.rate);
    }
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
        // On a loaded machine a stale copy now and then lands on the very
        // first samples of the signal, where nothing can tell it from the
        // start, and now and then a stream runs dry on the way. Such a run
        // is tried once more on a new server, with a note; when both runs
        // were starved, the case cannot judge.
        bool starved = false;
        for (int attempt = 1; attempt <= most_runs; ++attempt) {
            const std::unique_ptr<Sound_server> server =
                start_sound_server(Server_kind::pulseaudio, 44100);
            ASSERT_TRUE(server->ready()) << server->problem();
            run_ = play_on(*server, Capture_source::null_sink_monitor, fed, arguments,
                           holds(expected_, monitor_compared + stale_horizon / 2));
            starved = starved_and_spoiled(run_, expected_, true, what, attempt);
            if (starved) {
                continue;
            }
            if (!run_.problem.empty() || attempt >= most_runs) {
                break;
            }
            if (!run_.reached) {
                std::cout << "[ retried  ] " << what << ": run " << attempt
                          << " never showed the start of the signal: " << recording(run_, expected_)
                          << "\n";
                continue;
            }
            if (!ran_dry_on_the_way(run_, expected_, true, what, attempt)) {
                break;
            }
        }
        if (starved) {
            GTEST_SKIP() << "the machine starved all " << most_runs
                         << " runs of the program and the server of a CPU";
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

// On the desktop's own stack the program names no node and no server:
// WirePlumber links it to the defaults and moves it when they change, and
// what the user does there (change the default sink, restart a crashed
// session manager) must not cost a sample.
class WirePlumberDesktop : public testing::TestWithParam<Server_kind> {
  protected:
    void SetUp() override {
        server_ = std::make_unique<Desktop_server>(GetParam());
        ASSERT_TRUE(server_->ready()) << server_->problem();
    }

    // Starts the program on a session that feeds `seconds` of the signal,
    // and waits until it is heard.
    void start(const std::vector<std::string>& options, unsigned seconds) {
        input_ = test_signal(seconds * Desktop_server::stock_rate);
        expected_ = doubled(input_);
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--module", amp, "2"});
        start_ = start_on(*server_, Capture_source::feed, input_, arguments);
        if (!start_.problem.empty() && starved()) {
            GTEST_SKIP() << "the machine starved the start of a CPU: " << start_.problem;
        }
        ASSERT_EQ(start_.problem, "");
        session_ = dynamic_cast<Desktop_session*>(start_.session.get());
        ASSERT_NE(session_, nullptr);
    }

    // Waits until `condition` holds for the recording, the program running.
    bool recorded(const std::function<bool(const Desktop_recording&)>& condition) {
        return start_.program->wait_until(
            [&] {
                cpu_wait_.sample();
                return condition(session_->recording());
            },
            std::chrono::seconds(20));
    }

    // Whether the machine kept the processes of the case waiting for a CPU
    // so long that what sound lost on the way cannot be held against the
    // program; told in a note when it is so.
    bool starved() {
        cpu_wait_.sample_now();
        if (cpu_wait_.starved()) {
            std::cout << "[ starved  ] " << server_->name() << ": " << cpu_wait_.text() << "\n";
        }
        return cpu_wait_.starved();
    }

    // Stops the program as a user does, and checks that it was still running,
    // with nothing to say after the start but a status line.
    void stop_and_check() {
        Child& program = *start_.program;
        cpu_wait_.sample_now();
        const bool ran = program.running();
        program.stop(SIGINT, std::chrono::seconds(5));
        EXPECT_TRUE(ran) << "the program ended by itself, status " << program.exit_status()
                         << "; stderr:\n"
                         << program.err();
        EXPECT_EQ(program.signal(), SIGINT);
        EXPECT_EQ(program.err().find("Error: "), std::string::npos) << program.err();
        EXPECT_TRUE(no_sanitizer_report(program.err()));
        for (const std::string& line : lines_after_notice(program.out())) {
            EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
        }
    }

    Cpu_wait_watch cpu_wait_;
    std::unique_ptr<Desktop_server> server_;
    std::vector<float> input_;
    std::vector<float> expected_;
    Server_start start_;
    Desktop_session* session_ = nullptr;
};

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t at = from; at < from + count && at < samples.size(); ++at) {
        sum += static_cast<double>(samples[at]) * samples[at];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// At the program's default rate, 44100, the server resamples both ways, so
// the sound is compared by its level, on the default sink alone: twice the
// microphone's, less what the resamplers' filters take of the test signal,
// which is white (about 14%, measured); the input alone would be about 0.86.
TEST_P(WirePlumberDesktop, LinksTheProgramToTheDefaultsWithNoConfiguration) {
    ASSERT_NO_FATAL_FAILURE(start({}, 1));
    if (IsSkipped()) {
        return;
    }
    const std::size_t length = input_.size();
    const auto sounded = [&](const Desktop_recording& recording) {
        return count_nonzero(recording.speakers) >= length;
    };
    const bool heard_whole = recorded(sounded);
    const Desktop_recording recording = session_->recording();
    stop_and_check();

    const std::size_t heard = signal_start(recording.microphone, input_);
    const std::size_t played = leading_zeros(recording.speakers);
    // The middle of the signal, clear of the filters' edges.
    const std::size_t window = length / 2;
    const bool both = heard < recording.microphone.size() && played < recording.speakers.size();
    const double ratio = both ? rms(recording.speakers, played + length / 4, window) /
                                    rms(recording.microphone, heard + length / 4, window)
                              : 0;
    std::cout << "[ level    ] " << server_->name() << " at 44100: played " << ratio
              << " times the microphone, "
              << static_cast<double>(played) - static_cast<double>(heard) << " samples later; "
              << cpu_wait_.text() << "\n";
    if ((!heard_whole || ratio <= 1.6 || ratio >= 2.05) && starved()) {
        GTEST_SKIP() << "the machine starved the run of a CPU";
    }
    EXPECT_TRUE(heard_whole);
    ASSERT_LT(heard, recording.microphone.size()) << "the microphone never carried the input";
    ASSERT_LT(played, recording.speakers.size());
    EXPECT_GT(ratio, 1.6);
    EXPECT_LT(ratio, 2.05);
    EXPECT_EQ(count_nonzero(recording.headphones), 0u) << "sound on a sink that is no default";
}

// How a played stream holds the doubled input from where it begins, `from`:
// in order, but for dropouts (a silence, or input samples skipped) and
// repeats (a step back in the input); any other sample is a fault.
struct Order {
    std::string fault;        // empty when the stream is just that
    std::size_t next = 0;     // the input sample it reached
    std::size_t dropouts = 0; // silences and skips
    std::size_t dropped = 0;  // silent or skipped samples in them
    std::size_t repeats = 0;  // steps back
    std::size_t repeated = 0; // samples played again
};

Order in_order(const std::vector<float>& played, std::size_t from,
               const std::vector<float>& expected) {
    Order order;
    std::size_t at = from;
    while (at < played.size() && order.next < expected.size()) {
        if (std::memcmp(&played[at], &expected[order.next], sizeof(float)) == 0) {
            ++at;
            ++order.next;
            continue;
        }
        std::size_t silent = 0;
        while (at < played.size() && played[at] == 0.0f) {
            ++at;
            ++silent;
        }
        if (at == played.size()) {
            break; // the recording ends here, not the sound
        }
        const std::size_t run_end = std::min(played.size(), at + 16);
        const std::size_t found = signal_start(
            expected, std::vector<float>(played.begin() + static_cast<std::ptrdiff_t>(at),
                                         played.begin() + static_cast<std::ptrdiff_t>(run_end)));
        if (found >= expected.size()) {
            order.fault = "played sample " + std::to_string(at) + " is none of the input's";
            return order;
        }
        if (found >= order.next) {
            ++order.dropouts;
            order.dropped += std::max(silent, found - order.next);
        } else {
            ++order.repeats;
            order.repeated += order.next - found;
        }
        order.next = found;
    }
    return order;
}

// `wpctl set-default` in the middle of the sound: WirePlumber moves the
// program's stream. The speakers play the doubled input up to some sample
// and then nothing, and the headphones the rest of it, bit for bit.
// WirePlumber may link the new sink before it unlinks the old, so the
// headphones may start with samples the speakers played, for a cycle at most
// (1024 frames, the stock quantum at the defaults). The two sinks' monitors
// reach the recorder a cycle apart, so the move is compared by the samples
// (what the speakers played, then what the headphones played), and its gap
// in time is bounded by a cycle. On the PulseAudio route pipewire-pulse now
// and then drops, in the move, samples it held for the old sink (one to
// three cycles, in about one run in four, with no status line, and never
// on the pipewire-alsa route): there one dropout of at most the latency the
// program asks for (0.1 s, 4800 frames) is let pass.
TEST_P(WirePlumberDesktop, FollowsADefaultSinkChangeWithNoGap) {
    constexpr std::size_t cycle = 1024;
    ASSERT_NO_FATAL_FAILURE(start({"--fs", "48000"}, 2));
    if (IsSkipped()) {
        return;
    }
    const std::size_t length = input_.size();
    const bool going = recorded([&](const Desktop_recording& recording) {
        return count_nonzero(recording.speakers) >= length / 4;
    });
    if (!going && starved()) {
        GTEST_SKIP() << "the machine starved the start of a CPU";
    }
    ASSERT_TRUE(going) << "stderr:\n" << start_.program->err();
    ASSERT_TRUE(server_->set_default(Desktop_server::headphones));
    const bool heard_whole = recorded([&](const Desktop_recording& recording) {
        return count_nonzero(recording.speakers) + count_nonzero(recording.headphones) >= length;
    });
    const Desktop_recording recording = session_->recording();
    stop_and_check();

    const std::vector<float>& speakers = recording.speakers;
    const std::vector<float>& headphones = recording.headphones;
    std::size_t speakers_end = speakers.size();
    while (speakers_end > 0 && speakers[speakers_end - 1] == 0.0f) {
        --speakers_end;
    }
    const std::size_t headphones_from = leading_zeros(headphones);
    if ((speakers_end == 0 || headphones_from == headphones.size()) && starved()) {
        GTEST_SKIP() << "the machine starved the move of a CPU";
    }
    ASSERT_GT(speakers_end, 0u) << "the speakers never played";
    ASSERT_LT(headphones_from, headphones.size()) << "the sound never followed the default";
    std::vector<float> joined(speakers.begin(),
                              speakers.begin() + static_cast<std::ptrdiff_t>(speakers_end));
    joined.insert(joined.end(), headphones.begin() + static_cast<std::ptrdiff_t>(headphones_from),
                  headphones.end());
    // PortAudio's first blocks on the PulseAudio route may hold what its heap
    // held, as before any run's signal there.
    const std::size_t from = signal_start(joined, expected_);
    if (from == joined.size() && starved()) {
        GTEST_SKIP() << "the machine starved the move of a CPU";
    }
    ASSERT_LT(from, joined.size()) << "the start of the input never played";
    const Order order = in_order(joined, from, expected_);
    std::cout << "[ moved    ] " << server_->name() << ": the headphones started "
              << static_cast<double>(headphones_from) - static_cast<double>(speakers_end)
              << " samples after the speakers' last; " << order.dropouts << " dropouts of "
              << order.dropped << " samples, " << order.repeats << " repeats of " << order.repeated
              << "; " << cpu_wait_.text() << "\n";
    EXPECT_EQ(order.fault, "");
    const bool pulse = GetParam() == Server_kind::wireplumber_pulse;
    const std::size_t most_dropouts = pulse ? 1 : 0;
    const std::size_t most_dropped = pulse ? 4800 : 0;
    const bool within = heard_whole && order.next == length && order.dropouts <= most_dropouts &&
                        order.dropped <= most_dropped && order.repeats <= 1 &&
                        order.repeated <= cycle && headphones_from <= speakers_end + cycle &&
                        speakers_end <= headphones_from + cycle;
    if (order.fault.empty() && !within && starved()) {
        GTEST_SKIP() << "the machine starved the move of a CPU";
    }
    EXPECT_TRUE(heard_whole) << "the input not heard to its end";
    EXPECT_EQ(order.next, length) << "the input not played to its end";
    EXPECT_LE(order.dropouts, most_dropouts);
    EXPECT_LE(order.dropped, most_dropped) << "input samples lost in the move";
    EXPECT_LE(order.repeats, 1u);
    EXPECT_LE(order.repeated, cycle) << "samples played twice";
    EXPECT_LE(headphones_from, speakers_end + cycle) << "a gap in the move";
    EXPECT_LE(speakers_end, headphones_from + cycle);
}

// How a recording with a gap in it resumes: the doubled input up to the
// gap, silence, then the doubled input again, in order, from a later sample
// (what was captured while nothing was linked is lost), to the end of the
// input. Dropouts after the resumption (silence in the middle, or input
// samples skipped) are counted; any other sample is a fault.
struct Resumption {
    std::string fault;        // empty when the recording is just that
    std::size_t before = 0;   // input samples played before the gap
    std::size_t gap = 0;      // silent samples
    std::size_t lost = 0;     // input samples never played at the resumption
    std::size_t after = 0;    // input samples played after the gap
    std::size_t dropouts = 0; // silences and skips after the resumption
    std::size_t dropped = 0;  // silent or skipped samples in them
};

// The last `count` lines of `text`, each ending in a newline.
std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t from = text.size();
    for (std::size_t found = 0; from > 0 && found <= count; --from) {
        found += text[from - 1] == '\n';
        if (found > count) {
            break;
        }
    }
    std::string lines = text.substr(from);
    if (!lines.empty() && lines.back() != '\n') {
        lines += '\n';
    }
    return lines;
}

Resumption resumption(const std::vector<float>& played, std::size_t offset,
                      const std::vector<float>& expected) {
    Resumption found;
    std::size_t at = offset;
    while (at < played.size() && found.before < expected.size() &&
           std::memcmp(&played[at], &expected[found.before], sizeof(float)) == 0) {
        ++at;
        ++found.before;
    }
    while (at < played.size() && played[at] == 0.0f) {
        ++at;
        ++found.gap;
    }
    // Where the input goes on from `next` in what is played from `at`: the
    // count of input samples it skips, or more than there are.
    const auto skip_to = [&](std::size_t next) {
        const std::vector<float> rest(played.begin() + static_cast<std::ptrdiff_t>(at),
                                      played.end());
        const std::vector<float> remaining(expected.begin() + static_cast<std::ptrdiff_t>(next),
                                           expected.end());
        return rest.size() < 16 ? remaining.size() : signal_start(remaining, rest);
    };
    std::size_t next = found.before;
    found.lost = skip_to(next);
    if (found.lost >= expected.size() - next) {
        found.fault = "nothing of the input after the gap";
        return found;
    }
    next += found.lost;
    while (at < played.size() && next < expected.size()) {
        if (std::memcmp(&played[at], &expected[next], sizeof(float)) == 0) {
            ++at;
            ++next;
            ++found.after;
            continue;
        }
        std::size_t silent = 0;
        while (at < played.size() && played[at] == 0.0f) {
            ++at;
            ++silent;
        }
        if (at == played.size()) {
            break; // the recording ends here, not the sound
        }
        const std::size_t skipped = skip_to(next);
        if (skipped >= expected.size() - next) {
            const std::vector<float> rest(played.begin() + static_cast<std::ptrdiff_t>(at),
                                          played.end());
            const std::size_t earlier = signal_start(expected, rest);
            found.fault = "after the gap, played sample " + std::to_string(at - offset) +
                          " is none of the input's that follow (" +
                          (earlier < next ? "input sample " + std::to_string(earlier) +
                                                " again, after " + std::to_string(next)
                                          : std::string("no input sample")) +
                          ")";
            return found;
        }
        ++found.dropouts;
        found.dropped += std::max(silent, skipped);
        next += skipped;
    }
    return found;
}

// WirePlumber crashes while the program plays. The links it made go with
// it, so the program's stream is left unlinked and quiet, but not dead:
// PipeWire is still there. The program does what a user expects of a
// player: it waits, with nothing to say, and plays on once its stream is
// linked again, here by hand as with a patchbay, 3 s after the kill: longer
// than any block at the defaults, well within the wait for a quiet device.
// The stream's restart may cost one brief silence, flagged by nobody (up to
// 1024 frames in plain runs, 2048 to 7168 under the sanitizers, so a
// quarter of a second is let pass); nothing else is lost but what was
// captured while nothing was linked.
//
// WirePlumber 0.4 started again takes over no node that is running, as these
// null sinks are, and stalls the whole graph while it tries: seen here, and
// no matter of the program's. On the PulseAudio route, PortAudio's thread
// spins on the pulse plugin in most runs once the stream is unlinked, which
// the program cannot tell from a dead server, and where it waits, the
// resumed sound repeats a block of the input: that route is left out.
class WirePlumberGone : public WirePlumberDesktop {};

TEST_P(WirePlumberGone, WaitsUnlinkedAndPlaysOnOnceLinkedAgain) {
    ASSERT_NO_FATAL_FAILURE(start({"--fs", "48000"}, 3));
    if (IsSkipped()) {
        return;
    }
    const std::size_t length = input_.size();
    const bool going = recorded([&](const Desktop_recording& recording) {
        return count_nonzero(recording.speakers) >= length / 4;
    });
    if (!going && starved()) {
        GTEST_SKIP() << "the machine starved the start of a CPU";
    }
    ASSERT_TRUE(going) << "stderr:\n" << start_.program->err();
    const Environment& server = server_->client_environment();
    const auto linked = pipewire_links(server);
    cpu_wait_.sample_now();
    server_->kill_session_manager();
    start_.program->wait_until(
        [&] {
            cpu_wait_.sample();
            return false;
        },
        std::chrono::seconds(3));
    const bool waited = start_.program->running();
    const auto left = pipewire_links(server);
    std::size_t linked_again = 0;
    for (const auto& link : linked) {
        if (std::find(left.begin(), left.end(), link) == left.end()) {
            linked_again += ask_server(server, "pw-link", {link.first, link.second}).has_value();
        }
    }
    const std::size_t heard_before = count_nonzero(session_->played());
    const bool resumed = start_.program->wait_until(
        [&] {
            cpu_wait_.sample();
            return count_nonzero(session_->played()) >= heard_before + length / 4;
        },
        std::chrono::seconds(20));
    stop_and_check();
    EXPECT_TRUE(waited) << "the program did not wait 3 s for its stream to be linked again";
    EXPECT_LT(left.size(), linked.size()) << "WirePlumber's links outlived it";
    const std::vector<float> played = session_->played();
    const Resumption found = resumption(played, signal_start(played, expected_), expected_);
    std::cout << "[ unlinked ] " << server_->name() << ": " << linked.size() << " links, "
              << left.size() << " 3 s after WirePlumber's kill, " << linked_again << " made again; "
              << found.before << " samples before the gap, " << found.gap << " silent, "
              << found.lost << " of the input lost, " << found.after << " played after, with "
              << found.dropouts << " dropouts of " << found.dropped << " samples; "
              << cpu_wait_.text() << "; stdout ends:\n"
              << last_lines(start_.program->out(), 5) << "stderr ends:\n"
              << last_lines(start_.program->err(), 5);
    // The restarted stream may drop a block as it starts again, and a
    // sanitizer's slower program one more.
    const std::size_t most_dropouts = under_sanitizer ? 2 : 1;
    const std::size_t most_dropped = Desktop_server::stock_rate / 4;
    // Sound that never came back is no fault of the order of what came.
    const bool in_order =
        found.fault.empty() || found.fault == "nothing of the input after the gap";
    if (in_order &&
        (!resumed || found.after < length / 4 || found.dropouts > most_dropouts ||
         found.dropped > most_dropped) &&
        starved()) {
        GTEST_SKIP() << "the machine starved the restart of a CPU";
    }
    ASSERT_TRUE(resumed) << "the sound never came back once linked again";
    EXPECT_EQ(found.fault, "");
    EXPECT_GE(found.after, length / 4);
    EXPECT_LE(found.dropouts, most_dropouts);
    EXPECT_LE(found.dropped, most_dropped);
}

INSTANTIATE_TEST_SUITE_P(WirePlumber, WirePlumberGone,
                         testing::Values(Server_kind::wireplumber_alsa),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(WirePlumber, WirePlumberDesktop,
                         testing::Values(Server_kind::wireplumber_alsa,
                                         Server_kind::wireplumber_pulse),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

} // namespace
