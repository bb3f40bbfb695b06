// The device goes away while the program runs: its sound server is killed.
// A host that then waits for ever, silent, or spins writing PortAudio's
// complaints, is a failure that looks like success; the program must end by
// itself, soon, with status 1 and one error line, without burning the CPU.
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace e2e;
using std::chrono::steady_clock;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
// A server that dies with PortAudio's thread idle looks like a quiet one until
// the quiet limit (10 s and a little at the defaults) has passed.
constexpr auto patience_after_kill = std::chrono::seconds(15);
constexpr double most_cpu_seconds = 3.0;

struct Ending {
    bool ended = false;
    double seconds_to_end = 0;
    double cpu_seconds = 0;
};

// Kills the server once the program plays, then waits for the program to
// end by itself.
Ending kill_server_and_wait(Child& program, const std::function<bool()>& sounding,
                            const std::function<void()>& kill_server) {
    Ending ending;
    if (!program.wait_until(
            [&] { return program.out().find(running_notice) != std::string::npos && sounding(); },
            std::chrono::seconds(20))) {
        return ending;
    }
    kill_server();
    const auto killed = steady_clock::now();
    program.wait_until(
        [&] {
            // Once reaped, the process has no clock left to read (NaN,
            // which std::max passes over).
            ending.cpu_seconds = std::max(ending.cpu_seconds, program.cpu_seconds());
            return false;
        },
        patience_after_kill);
    ending.ended = !program.running();
    ending.seconds_to_end = std::chrono::duration<double>(steady_clock::now() - killed).count();
    program.stop(SIGKILL, std::chrono::seconds(5));
    return ending;
}

void expect_ended_with_device_unavailable(const char* server, const Child& program,
                                          const Ending& ending) {
    std::cout << "[ gone     ] " << server
              << " killed: " << (ending.ended ? "the program ended " : "the program still ran ")
              << ending.seconds_to_end << " s later, " << ending.cpu_seconds
              << " CPU seconds in all, exit status " << program.exit_status() << ", signal "
              << program.signal() << "\n";
    EXPECT_TRUE(ending.ended) << "still running " << ending.seconds_to_end
                              << " s after the server was killed";
    EXPECT_EQ(program.signal(), 0) << "ended by a signal";
    EXPECT_EQ(program.exit_status(), 1);
    EXPECT_LT(ending.cpu_seconds, most_cpu_seconds);
    EXPECT_TRUE(no_sanitizer_report(program.err()));
    const std::string& err = program.err();
    // The error line is the program's last word.
    const std::string end = err.substr(err.size() - std::min<std::size_t>(err.size(), 4000));
    EXPECT_NE(err.find(device_unavailable_error), std::string::npos) << "stderr ends:\n" << end;
    const std::size_t first_error = err.find("Error: ");
    EXPECT_TRUE(first_error == std::string::npos ||
                err.find("Error: ", first_error + 1) == std::string::npos)
        << "more than one error line; stderr ends:\n"
        << end;
}

class KilledSoundServer : public testing::TestWithParam<Server_kind> {};

} // namespace

void PrintTo(Server_kind kind, std::ostream* out) {
    *out << server_name(kind);
}

namespace {

TEST_P(KilledSoundServer, EndsTheRunWithDeviceUnavailable) {
    const std::unique_ptr<Sound_server> server = start_sound_server(GetParam(), 44100);
    ASSERT_TRUE(server->ready()) << server->problem();
    // Far more than the run lasts: the input never runs out.
    const Server_start start =
        start_on(*server, Capture_source::feed, test_signal(10 * 44100), {"--module", amp, "2"});
    ASSERT_EQ(start.problem, "");
    Server_session& session = *start.session;
    Child& program = *start.program;

    const Ending ending = kill_server_and_wait(
        program, [&] { return count_nonzero(session.played()) >= 4410; }, [&] { server->kill(); });
    ASSERT_GT(ending.seconds_to_end, 0) << "the program never played; stderr:\n" << program.err();
    expect_ended_with_device_unavailable(server->name(), program, ending);
}

INSTANTIATE_TEST_SUITE_P(DeviceGone, KilledSoundServer,
                         testing::Values(Server_kind::pipewire, Server_kind::pulseaudio),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

// The same on the virtual card paced by JACK: the ALSA plugin's server goes.
TEST(DeviceGone, KilledJackServerEndsTheRunWithDeviceUnavailable) {
    Scratch_dir dir;
    Jack_server server(dir.file("jackd.log"));
    ASSERT_TRUE(server.ready()) << server.problem();
    Virtual_device device;
    device.input_file = dir.file("input.raw");
    device.played_file = dir.file("played.raw");
    device.played_limit = 20 * Jack_server::rate;
    device.clock = "jack";
    device.jack_server = server.name();
    write_samples(device.input_file, test_signal(20 * Jack_server::rate));
    Spawn_options options;
    options.environment = device.environment();
    options.console = Console::terminal;
    Child program(ZEPHRA_BINARY, {"--module", amp, "2"}, options);

    const Ending ending = kill_server_and_wait(
        program, [&] { return count_nonzero(read_samples(device.played_file)) >= 4410; },
        [&] { server.kill(); });
    ASSERT_GT(ending.seconds_to_end, 0) << "the program never played; stderr:\n" << program.err();
    expect_ended_with_device_unavailable("JACK", program, ending);
}

} // namespace
