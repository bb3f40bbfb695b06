// The built program on the virtual sound card paced by a private JACK server
// (dummy backend, 44100 Hz): the stream runs in real time, so a plugin that
// is too slow makes real under- and overflows, which the program must report
// on standard output while it keeps every sample.
#include "e2e_harness.h"
#include "process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Half a second of sound.
constexpr std::size_t signal_length = Jack_server::rate / 2;
constexpr std::size_t played_room = 131072;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
const std::string sleepy = ZEPHRA_FIXTURE_DIR "/e2e_sleepy.so";

const char* const status_texts[] = {"I-UNDERFLOW! ", "I-OVERFLOW! ", "O-UNDERFLOW! ",
                                    "O-OVERFLOW! ", "O-PRIMING! "};

// The lines printed after the running notice.
std::vector<std::string> lines_after_notice(const std::string& out) {
    std::vector<std::string> lines;
    const std::size_t notice = out.find(running_notice);
    if (notice == std::string::npos) {
        return lines;
    }
    std::istringstream rest(out.substr(notice + std::string(running_notice).size()));
    std::string line;
    while (std::getline(rest, line)) {
        lines.push_back(line);
    }
    return lines;
}

// A status line is one or more of the flag texts, in the order of the
// flags, each ending in its blank.
bool is_status_line(std::string line) {
    const std::size_t length = line.size();
    for (const char* text : status_texts) {
        if (line.rfind(text, 0) == 0) {
            line.erase(0, std::string(text).size());
        }
    }
    return length > 0 && line.empty();
}

bool has_status_line(const std::string& out) {
    for (const std::string& line : lines_after_notice(out)) {
        if (is_status_line(line)) {
            return true;
        }
    }
    return false;
}

class Jack_clocked_card : public testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<Jack_server>(dir_.file("jackd.log"));
        ASSERT_TRUE(server_->ready()) << server_->problem();
        device_.input_file = dir_.file("input.raw");
        device_.played_file = dir_.file("played.raw");
        device_.played_limit = signal_length + played_room;
        device_.clock = "jack";
        device_.jack_server = server_->name();
        write_samples(device_.input_file, input_);
    }

    // Destroyed before the directory that holds the server's log.
    Scratch_dir dir_;
    std::unique_ptr<Jack_server> server_;
    Virtual_device device_;
    std::vector<float> input_ = test_signal(signal_length);
};

struct Jack_case {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const Jack_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

const Jack_case jack_cases[] = {
    {"defaults", {}},
    {"buffersize_0", {"--buffersize", "0"}},
    {"buffersize_64", {"--buffersize", "64"}},
    {"buffersize_256", {"--buffersize", "256"}},
    {"buffersize_1000", {"--buffersize", "1000"}},
};

class Jack_clocked_amp : public Jack_clocked_card, public testing::WithParamInterface<Jack_case> {};

TEST_P(Jack_clocked_amp, plays_the_doubled_input_in_real_time) {
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"--module", amp, "2"});
    const Session run = play(device_, arguments, signal_length, Console::terminal);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    // Paced by the clock: the free-running card needs milliseconds for this.
    EXPECT_GT(run.seconds_after_notice, 0.5 * signal_length / Jack_server::rate);

    std::vector<float> expected = input_;
    for (float& sample : expected) {
        sample *= 2.0f;
    }
    const std::size_t priming = leading_zeros(run.played);
    RecordProperty("leading_zero_samples", static_cast<int>(priming));
    std::cout << "[ priming  ] jack " << GetParam().name << ": " << priming
              << " leading zero samples, " << signal_length << " samples played in "
              << run.seconds_after_notice << " s\n";
    EXPECT_GE(priming, 4410u);
    EXPECT_LT(priming, 44100u);
    // A busy machine can make even this plugin miss a deadline (blocks of 64
    // frames do under load); the device then plays silence in between,
    // mostly but not always with a status line. What was played, joined
    // across such gaps, must still be the doubled input, whole and in order;
    // that the host itself inserts no silence shows on the free-running card.
    const std::vector<std::string> printed = lines_after_notice(run.out);
    for (const std::string& line : printed) {
        EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
    }
    if (!printed.empty()) {
        std::cout << "[ note     ] " << printed.size()
                  << " status lines on a plain run, first: " << printed.front() << "\n";
    }
    EXPECT_TRUE(starts_with(without_zeros(run.played), 0, expected));
}

INSTANTIATE_TEST_SUITE_P(Amp, Jack_clocked_amp, testing::ValuesIn(jack_cases),
                         [](const testing::TestParamInfo<Jack_case>& info) {
                             return std::string(info.param.name);
                         });

// Every tenth block the plugin sleeps longer than the device buffers: the
// device runs dry and its capture side overflows. Each such block gets its
// status line on the console as it happens, and the host drops nothing: the
// played samples, joined across the silent gaps, are still the input.
TEST_F(Jack_clocked_card, slow_plugin_reports_xruns_and_loses_no_sample) {
    Virtual_device device = device_;
    device.extra = {{"ZEPHRA_E2E_SLEEP_EVERY", "10"}, {"ZEPHRA_E2E_SLEEP_MS", "250"}};
    const Session run =
        play(device, {"--module", sleepy}, signal_length, Console::terminal, has_status_line);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    const std::vector<std::string> printed = lines_after_notice(run.out);
    bool output_underflow = false;
    for (const std::string& line : printed) {
        EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
        output_underflow = output_underflow || line.find("O-UNDERFLOW! ") != std::string::npos;
    }
    EXPECT_TRUE(output_underflow) << run.out;
    std::cout << "[ xruns    ] " << printed.size()
              << " status lines, first: " << (printed.empty() ? "" : printed.front()) << "\n";
    EXPECT_GE(inner_gaps(run.played, signal_length), 1u)
        << "the xruns left no gap in the played samples";
    EXPECT_TRUE(starts_with(without_zeros(run.played), 0, input_));
}

// The JACK server runs at 44100 Hz and the card cannot convert: a stream at
// 48000 Hz is refused when it is opened, with PortAudio's code and text.
TEST_F(Jack_clocked_card, rate_the_device_refuses_fails_to_open_the_stream) {
    Process_options options;
    options.environment = device_.environment();
    options.timeout = std::chrono::seconds(20);
    const Process_result result =
        run_process(ZEPHRA_BINARY, {"--fs", "48000", "--module", amp, "2"}, options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(no_sanitizer_report(result.err));
    const std::string message = "Error: -9997 Invalid sample rate\n";
    ASSERT_GE(result.err.size(), message.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message) << result.err;
    EXPECT_NE(result.out.find("Sampling frecuency is 48000 Hz\n"), std::string::npos);
    EXPECT_EQ(result.out.find(running_notice), std::string::npos);
}

} // namespace
