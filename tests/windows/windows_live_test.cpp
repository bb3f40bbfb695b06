// zephra.exe on live sound under Wine: through Wine's ALSA driver onto the
// virtual card, paced by a private JACK server, by PortAudio's default host
// API. Wine's audio path is not transparent on its own (it changes the level
// and drops samples now and then), so what zephra.exe plays is measured
// against a bare PortAudio program on the same path, not against the input.
#include "program_texts.h"
#include "samples.h"
#include "scratch_dir.h"
#include "sound_servers/jack_server.h"
#include "testing/expectations.h"
#include "text_lines.h"
#include "virtual_card/virtual_card.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double tone_hz = 441;
constexpr float tone_amplitude = 0.25f;
constexpr std::size_t rate = Jack_server::rate;
// Measured from a tenth of a second after the first sound, for half a
// second: past the start, where the path settles.
constexpr std::size_t settle = rate / 10;
constexpr std::size_t measured = rate / 2;
constexpr auto patience = std::chrono::seconds(40);

std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = tone_amplitude * static_cast<float>(std::sin(2 * M_PI * tone_hz * i / rate));
    }
    return samples;
}

struct Sound {
    bool heard = false;
    double rms = 0;
    double hz = 0;
};

// The level and the pitch of the measured stretch of a played tone.
Sound measure(const std::vector<float>& played) {
    Sound sound;
    const std::size_t start = leading_zeros(played) + settle;
    if (played.size() < start + measured) {
        return sound;
    }
    sound.heard = true;
    double sum = 0;
    std::vector<std::size_t> rising;
    for (std::size_t i = start; i < start + measured; ++i) {
        sum += double(played[i]) * played[i];
        if (played[i - 1] < 0 && played[i] >= 0) {
            rising.push_back(i);
        }
    }
    sound.rms = std::sqrt(sum / measured);
    if (rising.size() > 2) {
        sound.hz = double(rising.size() - 1) * rate / double(rising.back() - rising.front());
    }
    return sound;
}

// One Windows program on the card, fed the tone, until the card has played
// enough of it to measure; then stopped as a user does, with Ctrl-C.
struct Live_run {
    std::string out;
    std::string err;
    Sound sound;
    bool ended_after_interrupt = false;
    int exit_status = -1;
    int signal = 0;
};

class WindowsLive : public testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<Jack_server>(scratch_.file("jackd.log"));
        ASSERT_TRUE(server_->ready()) << server_->problem();
        // Longer than any run lasts.
        write_samples(input_, tone(60 * rate));
    }

    Environment card(const std::string& played, const Environment& extra = {}) const {
        Virtual_card device;
        device.input = input_;
        device.output = played;
        device.clock = "jack";
        device.jack_server = server_->name();
        Environment environment = device.environment();
        environment["ALSA_CONFIG_PATH"] += ":" ZEPHRA_WINE_ASOUND_CONF;
        for (const auto& [name, value] : extra) {
            environment[name] = value;
        }
        return wine_environment(environment);
    }

    std::unique_ptr<Child> start(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& played, const Environment& extra = {}) {
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        Spawn_options options;
        options.environment = card(played, extra);
        return std::make_unique<Child>(ZEPHRA_WINE, command, options);
    }

    Live_run play(const std::string& program, const std::vector<std::string>& args,
                  const std::string& ready_text, const std::string& name,
                  const Environment& extra = {}) {
        const std::string played = scratch_.file(name + ".raw");
        const std::unique_ptr<Child> child = start(program, args, played, extra);
        Live_run run;
        child->wait_until(
            [&] {
                return child->out().find(ready_text) != std::string::npos &&
                       measure(read_samples(played)).heard;
            },
            patience);
        run.sound = measure(read_samples(played));
        if (child->running()) {
            kill(child->pid(), SIGINT);
            run.ended_after_interrupt = child->finish(std::chrono::seconds(10));
        }
        child->stop(SIGKILL, std::chrono::seconds(5));
        run.out = child->out();
        run.err = child->err();
        run.exit_status = child->exit_status();
        run.signal = child->signal();
        return run;
    }

    Scratch_dir scratch_{"", "zephra-windows-live"};
    const std::string input_ = scratch_.file("tone.raw");
    std::unique_ptr<Jack_server> server_;
};

const std::string probe = windows_program("windows-programs/windows_thread_probe.dll");
const std::string bare = windows_program("windows-programs/portaudio_gain.exe");
const std::string zephra = windows_program("src/zephra.exe");

// The probe doubles; the bare program, told to, does the same.
TEST_F(WindowsLive, PluginOutputReachesTheDeviceAsABarePortAudioProgramPlaysIt) {
    const Live_run reference =
        play(bare, {"2", std::to_string(rate), "512"}, "running", "reference");
    ASSERT_TRUE(reference.sound.heard) << reference.out << reference.err;
    const Live_run run = play(zephra, {"--module", windows_path(probe)}, running_notice, "zephra");
    ASSERT_TRUE(run.sound.heard) << run.out << run.err;
    std::cout << "[ wine     ] bare PortAudio: rms " << reference.sound.rms << ", "
              << reference.sound.hz << " Hz; zephra.exe: rms " << run.sound.rms << ", "
              << run.sound.hz << " Hz; the input: rms " << tone_amplitude * 2 / std::sqrt(2.0)
              << " doubled, " << tone_hz << " Hz\n";
    EXPECT_NEAR(run.sound.rms, reference.sound.rms, 0.05 * reference.sound.rms);
    EXPECT_NEAR(run.sound.hz, reference.sound.hz, 0.01 * tone_hz);
    EXPECT_NEAR(run.sound.hz, tone_hz, 0.02 * tone_hz);
    EXPECT_NE(run.out.find(running_notice), std::string::npos);
    EXPECT_TRUE(run.ended_after_interrupt) << "Ctrl-C did not end it";
    // Ended by Windows's own handling, as the bare program, which has no
    // handler either.
    EXPECT_EQ(run.signal, reference.signal);
    EXPECT_EQ(run.exit_status, reference.exit_status);
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
}

// Ctrl-C pressed in the console window of a running zephra.exe ends it with
// the exit code that Windows's own handling gives a program without a
// handler (STATUS_CONTROL_C_EXIT on Windows), here shown by one that only
// waits.
TEST_F(WindowsLive, CtrlCInItsWindowEndsItAsAProgramWithoutAHandler) {
    const std::string idle = windows_path(windows_program("windows-programs/console_window.exe"));
    Process_options options;
    options.environment = wine_environment();
    options.timeout = std::chrono::seconds(60);
    const Process_result waiting =
        run_process(ZEPHRA_WINE, console_window_command(idle + " --idle", "idle"), options);
    const Console_window reference = console_window(waiting.out);
    ASSERT_TRUE(reference.reported) << waiting.out << waiting.err;

    const std::string played = scratch_.file("window.raw");
    const std::string go = scratch_.file("press-ctrl-c");
    std::string notice = running_notice;
    notice.pop_back();
    Spawn_options spawn;
    spawn.environment = card(played);
    Child child(ZEPHRA_WINE,
                console_window_command(windows_path(zephra) + " --module " + windows_path(probe),
                                       notice, go),
                spawn);
    EXPECT_TRUE(child.wait_until([&] { return measure(read_samples(played)).heard; }, patience))
        << "no sound";
    std::ofstream{go};
    ASSERT_TRUE(child.finish(std::chrono::seconds(40))) << child.out() << child.err();
    const Console_window window = console_window(child.out());
    ASSERT_TRUE(window.reported) << child.out() << child.err();
    std::cout << "[ wine     ] after Ctrl-C in the window: zephra.exe exit code 0x" << std::hex
              << window.exit_code << ", a program without a handler 0x" << reference.exit_code
              << std::dec << ", the window's code page " << window.code_page_before << " before, "
              << window.code_page_after << " after\n";
    EXPECT_NE(std::find(window.lines.begin(), window.lines.end(), notice), window.lines.end())
        << describe(window.lines);
    EXPECT_EQ(window.exit_code, reference.exit_code);
    for (const std::string& line : window.lines) {
        EXPECT_EQ(line.find("Error"), std::string::npos) << line;
    }
}

// The thread that runs the plugin, as the plugin sees it, block after block:
// at THREAD_PRIORITY_TIME_CRITICAL, and flushing denormal numbers to zero.
TEST_F(WindowsLive, ThePluginRunsAtTimeCriticalPriorityWithDenormalsFlushed) {
    const std::string log = scratch_.file("probe.log");
    const Live_run run = play(zephra, {"--module", windows_path(probe)}, running_notice, "probe",
                              {{"ZEPHRA_CALL_LOG", log}});
    ASSERT_TRUE(run.sound.heard) << run.out << run.err;
    std::ifstream in(log);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) {
        // The plugin writes its log in Windows's text mode.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("run ", 0) == 0) {
            ++seen[line];
        }
    }
    ASSERT_FALSE(seen.empty());
    const int time_critical = 15;
    EXPECT_EQ(seen.size(), 1u) << "blocks differ";
    EXPECT_EQ(seen.begin()->first, "run " + std::to_string(time_critical) + " 1");
}

// The server behind the card dies: zephra.exe says the device is gone, in
// the one line it has on Linux, and waits for it until Ctrl-C ends the run.
TEST_F(WindowsLive, ADeviceThatGoesAwayIsSaidGoneAndWaitedForAsOnLinux) {
    const std::string played = scratch_.file("gone.raw");
    const std::unique_ptr<Child> child = start(zephra, {"--module", windows_path(probe)}, played);
    ASSERT_TRUE(child->wait_until(
        [&] {
            return child->out().find(running_notice) != std::string::npos &&
                   measure(read_samples(played)).heard;
        },
        patience))
        << child->out() << child->err();
    server_->kill();
    EXPECT_TRUE(child->wait_until([&] { return device_lines(child->err()).lost > 0; },
                                  std::chrono::seconds(15)))
        << "no lost line after the server died";
    child->wait_until([] { return false; }, std::chrono::seconds(3));
    const bool waited = child->running();
    kill(child->pid(), SIGINT);
    const bool ended_after_interrupt = child->finish(std::chrono::seconds(10));
    child->stop(SIGKILL, std::chrono::seconds(5));
    EXPECT_TRUE(waited) << "the run ended while it waited: exit status " << child->exit_status();
    EXPECT_TRUE(ended_after_interrupt) << "Ctrl-C did not end it";
    const Device_lines lines = device_lines(child->err());
    EXPECT_EQ(lines.lost, 1u) << child->err();
    EXPECT_EQ(lines.errors, 0u) << child->err();
}

} // namespace
