// Dropouts against status lines, on the clocked devices: a plugin that
// stalls now and then leaves silent gaps in what is played, and every such
// gap must have been told by a status line, while a run whose stalls the
// buffers absorb, or that has no stall at all, must tell nothing.
//
// The program reports no more than PortAudio flags. These runs hold it to
// that being enough: on the JACK-clocked card they also check, through the
// clock PortAudio hands each block, that no block the device was late for
// went unflagged. On the sound servers that clock is too rough to check by
// (through PulseAudio's ALSA plugin it jumps at unflagged blocks by more
// than a block, in ways no gap of the recording matches), so only the
// recording counts there.
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const std::string sleepy = ZEPHRA_FIXTURE_DIR "/e2e_sleepy.so";

enum class Device { jack_card, pipewire, pulseaudio };

struct Dropout_case {
    const char* name;
    Device device;
    // The plugin stalls this long every 25 blocks of 256 frames; 0: never.
    unsigned stall_ms;
    // Both suggested latencies.
    const char* latency;
    // Whether the stalls are longer than the device's buffers can hide.
    bool drops;
};

void PrintTo(const Dropout_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// On the JACK card 40 ms against 0.1 s of buffer is absorbed and against
// 0.02 s is not; the servers' own buffers hide 40 ms, so they get 100 ms.
const Dropout_case dropout_cases[] = {
    {"JackCardNoStall", Device::jack_card, 0, "0.1", false},
    {"JackCardStallAbsorbed", Device::jack_card, 40, "0.1", false},
    {"JackCardStallDrops", Device::jack_card, 40, "0.02", true},
    {"PipeWireNoStall", Device::pipewire, 0, "0.1", false},
    {"PipeWireStallDrops", Device::pipewire, 100, "0.1", true},
    {"PulseAudioNoStall", Device::pulseaudio, 0, "0.1", false},
    {"PulseAudioStallDrops", Device::pulseaudio, 100, "0.1", true},
};

constexpr std::size_t block_frames = 256;
constexpr const char* stall_every = "25";

std::vector<std::string> arguments_for(const Dropout_case& test_case) {
    return {"--buffersize", std::to_string(block_frames),
            "--ilatency",   test_case.latency,
            "--olatency",   test_case.latency,
            "--module",     sleepy};
}

std::size_t status_lines(const std::vector<std::string>& printed) {
    std::size_t count = 0;
    for (const std::string& line : printed) {
        EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
        count += is_status_line(line) ? 1 : 0;
    }
    return count;
}

// What one run shows: the gaps in the played signal, the status lines,
// and, where the clock is watched, the blocks it was late for unflagged.
struct Dropout_run {
    bool reached = false;
    std::string problem;
    std::size_t gaps = 0;
    std::size_t lines = 0;
    bool joined = false;
    // JACK card only: the blocks PortAudio's clock shows played after a
    // gap, and those of them that were not flagged.
    std::size_t late_blocks = 0;
    std::size_t unflagged_late_blocks = 0;
    std::size_t played = 0;
    std::size_t nonzero = 0;
    // SIGINT when the program ran until the test stopped it.
    int signal = 0;
    bool gave_up_at_start = false;
    // PortAudio gave up on the device after the start.
    bool gave_up = false;
    double cpu_wait_share = 0;
    double cpu_wait_worst = 0;
    bool starved = false;
};

// From where the signal starts: before it, a server's recording may hold
// what PortAudio's buffer held before the first block (AddressSanitizer's
// fill pattern under it), which is no gap of the signal.
void count_gaps(const std::vector<float>& played, const std::vector<float>& input,
                Dropout_run& run) {
    const std::vector<float> signal(
        played.begin() + static_cast<std::ptrdiff_t>(signal_start(played, input)), played.end());
    run.gaps = dropouts(signal, input.size());
    run.joined = starts_with(without_zeros(signal), 0, input);
    run.played = played.size();
    run.nonzero = count_nonzero(played);
}

// From the block witness's record: a block whose output time lies more than
// this beyond where the block before it ends was played after a gap. More
// than two of the JACK server's periods of 512 frames: PortAudio reads the
// device's delay a period at a time, so a stall the buffers absorb still
// moves the clock by up to one period (10.6 ms seen), while every gap
// measured moved it by 34 ms or more.
constexpr double clock_jump_seconds = 0.025;

void count_late_blocks(const std::string& record, double rate, Dropout_run& run) {
    bool first = true;
    double previous_end = 0;
    for (const Witnessed_block& block : witnessed_blocks(record)) {
        if (!first && block.dac_time - previous_end > clock_jump_seconds) {
            ++run.late_blocks;
            run.unflagged_late_blocks += block.flags == 0 ? 1 : 0;
        }
        first = false;
        previous_end = block.dac_time + static_cast<double>(block.frames) / rate;
    }
}

// The variables a fixture plugin reads, set in this process for the
// children a sound-server run starts, and taken away again.
class Scoped_variables {
  public:
    explicit Scoped_variables(const Environment& variables) : variables_(variables) {
        for (const auto& [name, value] : variables_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~Scoped_variables() {
        for (const auto& variable : variables_) {
            unsetenv(variable.first.c_str());
        }
    }
    Scoped_variables(const Scoped_variables&) = delete;
    Scoped_variables& operator=(const Scoped_variables&) = delete;

  private:
    Environment variables_;
};

Environment stall_variables(const Dropout_case& test_case) {
    return {{"ZEPHRA_SLEEPY_EVERY", stall_every},
            {"ZEPHRA_SLEEPY_MS", std::to_string(test_case.stall_ms)}};
}

Dropout_run run_on_jack_card(const Dropout_case& test_case, const std::vector<float>& input) {
    Scratch_dir dir;
    Dropout_run result;
    Jack_server server(dir.file("jackd.log"));
    if (!server.ready()) {
        result.problem = server.problem();
        return result;
    }
    Virtual_device device;
    device.input_file = dir.file("input.raw");
    device.played_file = dir.file("played.raw");
    device.played_limit = 3 * input.size();
    device.played_direct = true;
    device.clock = "jack";
    device.jack_server = server.name();
    device.extra = stall_variables(test_case);
    device.extra.merge(block_witness(dir.file("times.log")));
    write_samples(device.input_file, input);
    const Program_run run = play(device, arguments_for(test_case), input.size(), Console::pipe,
                                 nullptr, std::chrono::seconds(30));
    result.reached = run.reached;
    result.problem = run.err;
    result.signal = run.signal;
    result.cpu_wait_share = run.cpu_wait_share;
    result.cpu_wait_worst = run.cpu_wait_worst;
    result.starved = run.starved;
    EXPECT_TRUE(no_sanitizer_report(run.err));
    count_gaps(run.played, input, result);
    result.lines = status_lines(lines_after_notice(run.out));
    count_late_blocks(dir.file("times.log"), Jack_server::rate, result);
    return result;
}

Dropout_run run_on_server(const Dropout_case& test_case, const std::vector<float>& input) {
    Dropout_run result;
    const std::unique_ptr<Sound_server> server = start_sound_server(
        test_case.device == Device::pipewire ? Server_kind::pipewire : Server_kind::pulseaudio,
        Jack_server::rate);
    if (!server->ready()) {
        result.problem = server->problem();
        return result;
    }
    const Scoped_variables stalls(stall_variables(test_case));
    const Server_run run = play_on(
        *server, Capture_source::feed, with_tail(input), arguments_for(test_case),
        // A server that loses samples never plays all of them.
        [&](const std::vector<float>& played) {
            const std::size_t start = signal_start(played, input);
            return start < played.size() &&
                   (played.size() - start >= 2 * input.size() ||
                    count_nonzero(std::vector<float>(
                        played.begin() + static_cast<std::ptrdiff_t>(start), played.end())) >=
                        input.size());
        },
        std::chrono::seconds(40));
    result.reached = run.reached;
    result.problem = run.problem + run.err;
    EXPECT_TRUE(no_sanitizer_report(run.err));
    count_gaps(run.played, input, result);
    result.lines = status_lines(lines_after_notice(run.out));
    result.signal = run.signal;
    result.gave_up_at_start = run.gave_up_at_start;
    result.gave_up = portaudio_gave_up(run.err);
    result.cpu_wait_share = run.cpu_wait_share;
    result.cpu_wait_worst = run.cpu_wait_worst;
    result.starved = run.starved;
    return result;
}

// The gaps a run has to tell: those PortAudio's clock shows on the JACK
// card, those of the recording on a server.
std::size_t to_tell(const Dropout_run& run, bool jack) {
    return jack ? run.late_blocks : run.gaps;
}

// Whether the status lines tell the dropouts as they were played.
bool told_as_played(const Dropout_run& run, bool jack) {
    return run.lines >= to_tell(run, jack) &&
           (!run.joined ? run.lines >= 1 : to_tell(run, jack) > 0 || run.lines == 0) &&
           (!jack || run.unflagged_late_blocks == 0);
}

// How the one policy (Live_runs) sees a run. On a machine that starves the
// stream, a signal never comes whole; elsewhere that is a fault. A gap that
// goes untold is spoiled on any machine: a loaded one, though not starved,
// was seen to bring a server dropping a block without a word to PortAudio
// and PortAudio's clock showing a gap it did not flag, and the program can
// only tell what PortAudio tells it. Such a run is tried once more, and a
// program that loses what it is told loses it again: a second untold gap on
// a machine that was not starved fails the case. Neither can a start that
// PortAudio gave up on judge the program (see Server_start).
Judged_run judged(const Dropout_run& run, bool jack) {
    Judged_run judged{Run_outcome::clean, "", run.cpu_wait_share, run.cpu_wait_worst, run.starved};
    if (run.gave_up_at_start) {
        judged.outcome = Run_outcome::spoiled;
        judged.why = "PortAudio gave up on the device as the stream started";
    } else if (!run.reached && run.gave_up) {
        // Seen under AddressSanitizer on PulseAudio, the stalls' underruns
        // piling up on a loaded machine: the program said so, as it must.
        judged.outcome = Run_outcome::spoiled;
        judged.why = "PortAudio gave up on the device during the run";
    } else if (!run.reached) {
        judged.outcome = run.starved ? Run_outcome::spoiled : Run_outcome::fault;
        judged.why = "the signal never came whole";
    } else if (!told_as_played(run, jack)) {
        judged.outcome = Run_outcome::spoiled;
        judged.why = std::to_string(to_tell(run, jack)) + " gaps to tell, " +
                     std::to_string(run.lines) + " status lines";
    }
    return judged;
}

class DropoutReport : public testing::TestWithParam<Dropout_case> {};

// Tolerance: each gap is told by at least one line. A device may flag
// more blocks than it leaves gaps (the JACK card flags two per gap, one
// for each side; a server flags every block it catches up on), so no upper
// bound is asked. Without a gap and with the whole signal there, no line.
// On a server a gap can also lose samples, so the signal joined across the
// gaps is asked for only where nothing was told.
//
// On the JACK card the gaps to tell are those PortAudio's clock shows. The
// card's capture can add silent gaps of its own while the stream loses
// nothing (ALSA's file plugin reads its input file only at the first
// mapping of an area, and PortAudio may map it again before it commits;
// measured: 40 ms stalls at 0.05 s latencies, or with the server's period
// at 256), and a busy machine can bring that about in any of these runs.
TEST_P(DropoutReport, EveryGapPlayedIsToldAndNoneOther) {
    const Dropout_case& test_case = GetParam();
    const bool jack = test_case.device == Device::jack_card;
    const std::vector<float> input = test_signal(3 * Jack_server::rate);
    Dropout_run run;
    Live_runs runs(test_case.name);
    while (runs.another()) {
        run = jack ? run_on_jack_card(test_case, input) : run_on_server(test_case, input);
        runs.add(judged(run, jack));
    }
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(run.reached) << run.problem;
    EXPECT_EQ(run.signal, SIGINT) << run.problem;
    std::cout << "[ dropouts ] " << test_case.name << ": " << run.gaps << " gaps played, "
              << (jack ? std::to_string(run.late_blocks) + " on PortAudio's clock, " : "")
              << run.lines << " status lines; " << run.nonzero << " of " << run.played
              << " samples recorded are sound\n";

    const std::size_t gaps_to_tell = to_tell(run, jack);
    EXPECT_GE(run.lines, gaps_to_tell) << "a gap went untold";
    if (!run.joined) {
        // Samples lost without a silent gap are a dropout as well.
        EXPECT_GE(run.lines, 1u) << "the played signal lost samples, untold";
    } else if (gaps_to_tell == 0) {
        EXPECT_EQ(run.lines, 0u) << "a dropout was told that was not played";
    }
    if (test_case.drops) {
        EXPECT_GE(run.gaps, 1u) << "the stalls left no gap, so nothing was shown";
        EXPECT_GE(gaps_to_tell, 1u) << "the stalls left no gap, so nothing was shown";
    }
    if (jack) {
        EXPECT_EQ(run.unflagged_late_blocks, 0u)
            << "PortAudio's clock shows a gap before a block it did not flag";
    }
}

INSTANTIATE_TEST_SUITE_P(Clocked, DropoutReport, testing::ValuesIn(dropout_cases),
                         [](const testing::TestParamInfo<Dropout_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
