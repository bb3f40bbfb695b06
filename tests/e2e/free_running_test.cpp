// The built program on a virtual sound card without a clock, through the real
// PortAudio and ALSA: known samples go in through the capture file, the
// Debian amplifier plugin doubles them, and the played file must hold the
// device's leading silence followed by exactly the doubled input.
#include "e2e_harness.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

constexpr std::size_t signal_length = 100000;
// Room for the device's leading silence, which the tests bound by a second
// at 44100 Hz.
constexpr std::size_t priming_room = 65536;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

struct Card {
    Scratch_dir dir;
    std::vector<float> input = test_signal(signal_length);
    Virtual_device device;

    Card() {
        device.input_file = dir.file("input.raw");
        device.played_file = dir.file("played.raw");
        device.played_limit = signal_length + priming_room;
        write_samples(device.input_file, input);
    }
};

std::vector<std::string> amp_at_gain_2(std::vector<std::string> options) {
    options.insert(options.end(), {"--module", amp, "2"});
    return options;
}

struct Free_case {
    const char* name;
    std::vector<std::string> options;
    // The leading silence is the device's output buffer, primed before the
    // first block: at least the suggested output latency, rounded up to
    // whole periods. The bounds show that the rate and both latencies reach
    // the device, each on its own side.
    std::size_t least_priming;
    std::size_t most_priming;
    const char* echoed_buffer;
};

const Free_case free_cases[] = {
    {"Defaults", {}, 4410, 44100, "512"},
    {"Buffersize0", {"--buffersize", "0"}, 4410, 44100, "0"},
    {"Buffersize64", {"--buffersize", "64"}, 4410, 44100, "64"},
    {"Buffersize256", {"--buffersize", "256"}, 4410, 44100, "256"},
    {"Buffersize1000", {"--buffersize", "1000"}, 4410, 44100, "1000"},
    // Half a second of output latency primes at least half a second...
    {"LongOutputLatency", {"--ilatency", "0.01", "--olatency", "0.5"}, 22050, 44100, "512"},
    // ...which a long input latency alone does not.
    {"LongInputLatency", {"--ilatency", "0.5", "--olatency", "0.01"}, 441, 22050, "512"},
    // At 8000 Hz half a second is 4000 samples, not 22050.
    {"LowRate", {"--fs", "8000", "--ilatency", "0.01", "--olatency", "0.5"}, 4000, 22050, "512"},
};

void PrintTo(const Free_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

class FreeRunningCard : public testing::TestWithParam<Free_case> {};

TEST_P(FreeRunningCard, PlaysTheDoubledInputAfterThePriming) {
    const Free_case& test_case = GetParam();
    Card card;
    const Program_run run = play(card.device, amp_at_gain_2(test_case.options), signal_length);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(run.signal, SIGINT) << "SIGINT must end the program by its default action";
    EXPECT_TRUE(no_sanitizer_report(run.err));
    EXPECT_FALSE(run.killed_by_test);
    EXPECT_NE(
        run.out.find(std::string("Using i/o buffer of ") + test_case.echoed_buffer + " samples\n"),
        std::string::npos)
        << run.out;

    const std::size_t priming = leading_zeros(run.played);
    RecordProperty("leading_zero_samples", static_cast<int>(priming));
    std::cout << "[ priming  ] free-running " << test_case.name << ": " << priming
              << " leading zero samples\n";
    EXPECT_GE(priming, test_case.least_priming);
    EXPECT_LT(priming, test_case.most_priming);
    EXPECT_TRUE(starts_with(run.played, priming, doubled(card.input)));
}

INSTANTIATE_TEST_SUITE_P(Amp, FreeRunningCard, testing::ValuesIn(free_cases),
                         [](const testing::TestParamInfo<Free_case>& info) {
                             return std::string(info.param.name);
                         });

// Everything the program prints before the stream runs reaches a pipe while
// it runs, and nothing else is printed: a script that watches the program
// sees the notice without waiting for it to end.
TEST(FreeRunningConsole, PrintsBannerReportSettingsAndNoticeWhileRunning) {
    Card card;
    const Program_run run = play(card.device,
                                 amp_at_gain_2({"--fs", "48000", "--buffersize", "256",
                                                "--ilatency", "0.25", "--olatency", "0.05"}),
                                 signal_length);

    ASSERT_TRUE(run.reached) << "the running notice or the samples did not arrive while the "
                                "program ran; stdout:\n"
                             << run.out;
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_TRUE(no_sanitizer_report(run.err));
    EXPECT_EQ(after_banner(run.out),
              amp_report() +
                  "Sampling frecuency is 48000 Hz\n"
                  "Using i/o buffer of 256 samples\n"
                  "Suggested hw/driver i-latency is 0.25s (best effort)\n"
                  "Suggested hw/driver o-latency is 0.05s (best effort)\n\n" +
                  running_notice);
    // The audio library may talk on standard error; the program itself says
    // nothing there on a good run.
    EXPECT_EQ(run.err.find("Error: "), std::string::npos) << run.err;
    EXPECT_TRUE(starts_with(run.played, leading_zeros(run.played), doubled(card.input)));
}

// Without a capture file the card has no input side, so PortAudio has no
// default input device and refuses the stream: the program's own message is
// the last line, after whatever the audio libraries said.
TEST(FreeRunningErrors, NoInputDeviceFailsToOpenTheStream) {
    Card card;
    card.device.input_file = card.dir.file("missing.raw");
    Process_options options;
    options.environment = card.device.environment();
    options.timeout = std::chrono::seconds(20);
    const Process_result result = run_process(ZEPHRA_BINARY, amp_at_gain_2({}), options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(no_sanitizer_report(result.err));
    const std::string message = "Error: -9996 Invalid device\n";
    EXPECT_TRUE(ends_with(result.err, message));
    EXPECT_EQ(result.err.find("Error: "), result.err.size() - message.size()) << result.err;
    // Set-up got as far as opening the stream, and not to the notice.
    EXPECT_EQ(after_banner(result.out),
              amp_report() + "Sampling frecuency is 44100 Hz\n"
                             "Using i/o buffer of 512 samples\n"
                             "Suggested hw/driver i-latency is 0.1s (best effort)\n"
                             "Suggested hw/driver o-latency is 0.1s (best effort)\n\n");
}

} // namespace
