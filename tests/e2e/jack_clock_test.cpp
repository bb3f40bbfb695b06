// The built program on the virtual sound card paced by a private JACK server
// (dummy backend, 44100 Hz): the stream runs in real time, so a plugin that
// is too slow makes real under- and overflows, which the program must report
// on standard output while it keeps every sample.
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Half a second of sound.
constexpr std::size_t signal_length = Jack_server::rate / 2;
constexpr std::size_t played_room = 131072;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
const std::string sleepy = ZEPHRA_FIXTURE_DIR "/e2e_sleepy.so";

bool has_status_line(const std::string& out) {
    for (const std::string& line : lines_after_notice(out)) {
        if (is_status_line(line)) {
            return true;
        }
    }
    return false;
}

class JackClockedCard : public testing::Test {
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
    {"Defaults", {}},
    {"Buffersize0", {"--buffersize", "0"}},
    {"Buffersize64", {"--buffersize", "64"}},
    {"Buffersize256", {"--buffersize", "256"}},
    {"Buffersize1000", {"--buffersize", "1000"}},
};

class JackClockedAmp : public JackClockedCard, public testing::WithParamInterface<Jack_case> {};

TEST_P(JackClockedAmp, PlaysTheDoubledInputInRealTime) {
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"--module", amp, "2"});
    const Program_run run = play(device_, arguments, signal_length, Console::terminal);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    // Paced by the clock: the free-running card needs milliseconds for this.
    EXPECT_GT(run.seconds_after_notice, 0.5 * signal_length / Jack_server::rate);

    const std::vector<float> expected = doubled(input_);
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

INSTANTIATE_TEST_SUITE_P(Amp, JackClockedAmp, testing::ValuesIn(jack_cases),
                         [](const testing::TestParamInfo<Jack_case>& info) {
                             return std::string(info.param.name);
                         });

// Every tenth block the plugin sleeps longer than the device buffers: the
// device runs dry and its capture side overflows. Each such block gets its
// status line on the console as it happens, and the host drops nothing: the
// played samples, joined across the silent gaps, are still the input.
TEST_F(JackClockedCard, SlowPluginReportsXrunsAndLosesNoSample) {
    Virtual_device device = device_;
    device.extra = {{"ZEPHRA_SLEEPY_EVERY", "10"}, {"ZEPHRA_SLEEPY_MS", "250"}};
    const Program_run run =
        play(device, {"--module", sleepy}, signal_length, Console::terminal, has_status_line);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    const std::vector<std::string> printed = lines_after_notice(run.out);
    bool output_underflow = false;
    for (const std::string& line : printed) {
        EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
        output_underflow =
            output_underflow || line.find(output_underflow_text) != std::string::npos;
    }
    EXPECT_TRUE(output_underflow) << run.out;
    std::cout << "[ xruns    ] " << printed.size()
              << " status lines, first: " << (printed.empty() ? "" : printed.front()) << "\n";
    EXPECT_GE(dropouts(run.played, signal_length), 1u)
        << "the xruns left no gap in the played samples";
    EXPECT_TRUE(starts_with(without_zeros(run.played), 0, input_));
}

// The JACK server runs at 44100 Hz and the card cannot convert: a stream at
// 48000 Hz is refused when it is opened, with PortAudio's code and text.
TEST_F(JackClockedCard, RateTheDeviceRefusesFailsToOpenTheStream) {
    Process_options options;
    options.environment = device_.environment();
    options.timeout = std::chrono::seconds(20);
    const Process_result result =
        run_process(ZEPHRA_BINARY, {"--fs", "48000", "--module", amp, "2"}, options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(no_sanitizer_report(result.err));
    const std::string message = "Error: -9997 Invalid sample rate\n";
    EXPECT_TRUE(ends_with(result.err, message));
    EXPECT_NE(result.out.find("Sampling frecuency is 48000 Hz\n"), std::string::npos);
    EXPECT_EQ(result.out.find(running_notice), std::string::npos);
}

} // namespace
