// The sound server goes and comes back while the program plays: killed, as
// a crash does, and started again 0.3 s later on the same sockets, as a
// user's restart, an update or a supervisor does. The program says once
// that the device is gone and that it waits, finds the new server by
// itself, says once that the sound is back, and plays on with the plugin
// instance it had: the input, in order and unchanged, with only the gap
// lost, within a second of the server's return. Ctrl-C then ends it as
// always.
#include "e2e_harness.h"

#include "device_return.h"
#include "recording.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string doubler = fixture_path("e2e_counted_doubler");

// What the plugin's call log says of its instance and of the threads that
// ran it.
struct Plugin_calls {
    std::size_t instantiated = 0;
    std::size_t activated = 0;
    std::size_t deactivated = 0;
    std::size_t thread_faults = 0;
};

Plugin_calls plugin_calls(const std::string& log) {
    Plugin_calls calls;
    for (const std::string& line : lines_without_newlines(file_text(log))) {
        calls.instantiated += line.rfind("instantiate ", 0) == 0;
        calls.activated += line == "activate";
        calls.deactivated += line == "deactivate";
        calls.thread_faults += line.rfind("run by ", 0) == 0;
    }
    return calls;
}

struct Back_case {
    Return_route route;
    std::vector<std::string> options;
    // The longest the sound may take after the server's return, or after the
    // session manager's link of a new stream where that came later.
    double most_seconds_to_sound;
    // Whether the restarted server may link nothing at all, not even the
    // session's player, so that no sound can come back whatever the
    // program does: then only the wait is checked.
    bool may_link_nothing;
};

void PrintTo(const Back_case& test_case, std::ostream* out) {
    *out << route_name(test_case.route);
}

// Each route at its server's rate, where nothing is resampled and the
// sound is exact. WirePlumber alone leaves PipeWire there: the program's
// streams, unlinked, go quiet rather than gone, and the program takes them
// for lost once a new stream it puts to the device stays silent too; the
// sound can come back only once the new WirePlumber links the program's
// new streams, which may take up to the quiet limit (10.42 s at the
// defaults) and a second more, and a second for a busy machine. WirePlumber
// 0.4 started again links nothing at all here (the sinks it would link to
// are PipeWire's own and ran before it came), not even the session's player.
const Back_case back_cases[] = {
    {Return_route::pipewire_with_wireplumber, {"--fs", "48000"}, 1.0, false},
    {Return_route::pulseaudio, {}, 1.0, false},
    {Return_route::jack_card, {}, 1.0, false},
    {Return_route::wireplumber_alone, {"--fs", "48000"}, 12.5, true},
};

// A sanitizer's program, several times slower, opens and starts its new
// streams several times slower too; ThreadSanitizer's, beside the rest of
// its suite, took 6 s to sound again on the desktop's restarted stack.
double most_seconds_to_sound(const Back_case& test_case) {
#if defined(__SANITIZE_THREAD__)
    return 3 * test_case.most_seconds_to_sound + 7;
#elif defined(__SANITIZE_ADDRESS__)
    return 3 * test_case.most_seconds_to_sound;
#else
    return test_case.most_seconds_to_sound;
#endif
}

class DeviceBack : public testing::TestWithParam<Back_case> {};

// What the last run of a case showed, for the assertions after the verdict.
struct Back_figures {
    bool started = false;
    bool back = false;
    // The new session's signal reached the server.
    bool fed = false;
    bool running = false;
    int signal = 0;
    double seconds_to_sound = -1;
    // The same from when the session manager had linked the session's
    // player too, where that was later.
    double seconds_from_linked = -1;
    Resumption found;
    Device_lines lines;
    // Standard output holds nothing but status lines after the notice.
    bool only_status_lines = true;
    // What the new stream played before its first block: noise, and input
    // samples in it.
    std::size_t noise = 0;
    std::size_t stale = 0;
    Plugin_calls calls;
    std::string err;
};

// How the one policy (Live_runs) sees a run: a start that did not get
// going, or a stream that ran dry after the return (silence in the middle
// of the input, the input whole and in order around it), spoils it; sound
// late or not back at all makes it late. A changed or misplaced sample, a
// run that ended or said more or less than its two lines, and a plugin
// instantiated again are faults whatever the machine did.
// WirePlumber 0.5 started again links the program's running stream anew at
// once (Debian 13): the program then rides the restart out as a pause,
// without a line, and the sound is back all the same.
bool rode_out(const Back_figures& figures, const Back_case& test_case) {
    return test_case.may_link_nothing && figures.lines.lost == 0 && figures.lines.back == 0;
}

// A running stream that the session manager links anew may run dry once as
// its links come back: one dropout in every run seen with WirePlumber 0.5
// on Debian 13, while the program, riding the restart out, calls nothing.
std::size_t most_dropouts(const Back_figures& figures, const Back_case& test_case) {
    return rode_out(figures, test_case) ? 1 : 0;
}

Judged_run judged(Device_return& run, const Back_figures& figures, const Back_case& test_case) {
    Cpu_wait_watch& wait = run.cpu_wait();
    Judged_run judged{Run_outcome::clean, "", wait.share(), wait.worst_share(), wait.starved()};
    const auto outcome = [&](bool spoiled, const std::string& why) {
        judged.outcome = spoiled ? Run_outcome::spoiled : Run_outcome::fault;
        judged.why = why;
        return judged;
    };
    if (!figures.started) {
        return outcome(portaudio_gave_up(figures.err) || judged.starved,
                       "it never got going: " + run.problem());
    }
    if (!run.problem().empty()) {
        return outcome(false, run.problem());
    }
    if (!figures.running || figures.lines.errors > 0 || !figures.only_status_lines) {
        return outcome(false, "the run ended, wrote an error line or more than status lines");
    }
    if (figures.calls.instantiated != 1 || figures.calls.thread_faults > 0) {
        return outcome(false, "the plugin instantiated again or run by a dead stream's thread");
    }
    if (!figures.fed && test_case.may_link_nothing) {
        return figures.lines.lost == 1 && figures.lines.back == 0
                   ? judged
                   : outcome(false, "not one lost line and no back line");
    }
    if (!rode_out(figures, test_case) &&
        (figures.lines.lost != 1 || figures.lines.back != 1 || !figures.lines.in_order)) {
        return outcome(false, "not one lost line and then one back line");
    }
    if (figures.stale > 0) {
        return outcome(false, std::to_string(figures.stale) +
                                  " samples of the input in the noise before the return's sound");
    }
    if (!figures.found.fault.empty() && figures.found.fault != nothing_after_the_gap) {
        return outcome(false, figures.found.fault);
    }
    // Bounds on time, in which the machine's pace has its part.
    if (!figures.back || figures.found.fault == nothing_after_the_gap ||
        figures.seconds_from_linked > most_seconds_to_sound(test_case)) {
        judged.outcome = Run_outcome::late;
        judged.why = figures.back ? "the sound came back late" : "the sound did not come back";
        return judged;
    }
    if (figures.found.dropouts > most_dropouts(figures, test_case)) {
        return outcome(true, std::to_string(figures.found.dropouts) +
                                 " dropouts after the return, the input in order around them");
    }
    return judged;
}

TEST_P(DeviceBack, TheSoundComesBackInOrderWithTheSamePluginInstance) {
    const Back_case& test_case = GetParam();
#if defined(__SANITIZE_THREAD__)
    // Built with ThreadSanitizer, the PulseAudio route plays the first 1024
    // samples of the input fed after the return two and three times over, in
    // every run; the same with the program's own capture replaced by silence
    // for its first twelve blocks, so what repeats comes to it repeated.
    if (test_case.route == Return_route::pulseaudio) {
        GTEST_SKIP() << "under ThreadSanitizer the restarted PulseAudio's capture repeats its "
                        "first blocks";
    }
#endif
    Live_runs runs(route_name(test_case.route));
    Back_figures figures;
    std::size_t rate = 0;
    while (runs.another()) {
        figures = Back_figures();
        Scratch_dir dir;
        Return_run_settings settings;
        settings.program = ZEPHRA_BINARY;
        settings.arguments = test_case.options;
        settings.arguments.insert(settings.arguments.end(), {"--module", doubler});
        settings.environment = sanitizer_environment();
        settings.environment["ZEPHRA_CALL_LOG"] = dir.file("calls.log");
        Device_return run(test_case.route, settings);
        rate = run.rate();
        // A second before the stop and a second after the return, of which
        // half a second each must be in order.
        figures.started = run.start(rate);
        if (figures.started && run.restart(300ms)) {
            figures.back = run.await_sound(
                rate, std::chrono::milliseconds(
                          static_cast<long>(1000 * most_seconds_to_sound(test_case)) + 5000));
            figures.seconds_to_sound = run.seconds_to_sound();
            figures.seconds_from_linked = run.seconds_from_linked_to_sound();
            figures.fed = run.feeding();
        }
        if (Child* program = run.program()) {
            figures.running = program->running();
            program->stop(SIGINT, 5s);
            figures.signal = program->signal();
            figures.err = program->err();
            for (const std::string& line : lines_after_notice(program->out())) {
                figures.only_status_lines = figures.only_status_lines && is_status_line(line);
            }
        }
        std::vector<float> played = run.played();
        const std::vector<float> expected = doubled(run.input());
        // The new stream's buffer, played before its first block, may hold
        // noise (the heap's, or a sanitizer's fill pattern), as at any start
        // (SoundServerAmp): told, and left out of the order, unless it holds
        // samples of the input, a stale copy of the sound before the loss.
        // The whole input is searched: the sound after the return goes on
        // from wherever the feed had got to, late in it after a slow start.
        const std::size_t before = run.played_before();
        const Noise_before noise = noise_before_the_input(played, before, expected);
        figures.noise = noise.noise;
        figures.stale = noise.input_samples;
        std::fill(played.begin() + static_cast<std::ptrdiff_t>(std::min(before, played.size())),
                  played.begin() + static_cast<std::ptrdiff_t>(noise.at), 0.0f);
        figures.found = resumption(played, signal_start(played, expected), expected);
        figures.lines = device_lines(figures.err);
        figures.calls = plugin_calls(dir.file("calls.log"));
        std::cout << "[ back     ] " << route_name(test_case.route) << ": down "
                  << run.seconds_down() << " s, the sound back " << figures.seconds_to_sound
                  << " s after the server, " << figures.seconds_from_linked
                  << " s after it and the session's link; " << figures.found.before
                  << " samples before, " << figures.found.gap << " silent, " << figures.found.lost
                  << " lost, " << figures.found.after << " after, " << figures.found.dropouts
                  << " dropouts, " << figures.noise
                  << " samples of noise before the sound after the return (" << figures.stale
                  << " of the input); the program said the sound was back after "
                  << figures.lines.back_after << " s; " << figures.lines.lost << " lost, "
                  << figures.lines.back << " back, " << figures.lines.still_waiting
                  << " still-waiting, " << figures.lines.errors << " error lines; plugin "
                  << figures.calls.instantiated << " instantiated, " << figures.calls.activated
                  << " activated, " << figures.calls.deactivated << " deactivated; the new session "
                  << (figures.fed ? "fed" : "never fed") << "; " << run.cpu_wait().text() << "\n";
        runs.add(judged(run, figures, test_case));
        if (runs.verdict() == Verdict::failed ||
            (!runs.another() && runs.verdict() != Verdict::passed)) {
            std::cout << "[ program  ] stderr ends:\n" << last_lines(figures.err, 30);
        }
    }
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(figures.started) << figures.err;
    EXPECT_TRUE(figures.running) << "the run ended by itself";
    EXPECT_EQ(figures.signal, SIGINT);
    EXPECT_EQ(figures.lines.errors, 0u);
    EXPECT_TRUE(figures.only_status_lines) << "more than status lines on standard output";
    if (!rode_out(figures, test_case)) {
        EXPECT_EQ(figures.lines.lost, 1u);
    }
    EXPECT_EQ(figures.calls.instantiated, 1u);
    EXPECT_EQ(figures.calls.thread_faults, 0u);
    EXPECT_TRUE(no_sanitizer_report(figures.err));
    if (!figures.fed && test_case.may_link_nothing) {
        std::cout << "[ note     ] " << route_name(test_case.route)
                  << ": the restarted server linked nothing, not even the session's player; "
                     "only the wait was checked\n";
        EXPECT_EQ(figures.lines.back, 0u);
        return;
    }
    if (!rode_out(figures, test_case)) {
        EXPECT_EQ(figures.lines.back, 1u);
        EXPECT_TRUE(figures.lines.in_order) << "the back line before the lost line";
    }
    EXPECT_EQ(figures.lines.still_waiting, 0u);
    EXPECT_TRUE(figures.back) << "the sound never came back";
    EXPECT_GE(figures.seconds_to_sound, 0);
    EXPECT_LE(figures.seconds_from_linked, most_seconds_to_sound(test_case));
    EXPECT_EQ(figures.stale, 0u) << "a stale copy of the sound before the loss";
    EXPECT_EQ(figures.found.fault, "");
    EXPECT_GE(figures.found.before, rate / 2) << "the sound before the stop";
    EXPECT_GE(figures.found.after, rate / 2) << "the sound after the return";
    EXPECT_LE(figures.found.dropouts, most_dropouts(figures, test_case));
}

INSTANTIATE_TEST_SUITE_P(DeviceBack, DeviceBack, testing::ValuesIn(back_cases),
                         [](const testing::TestParamInfo<Back_case>& info) {
                             return std::string(route_name(info.param.route));
                         });

// Where only JACK has devices (here an ALSA configuration whose one card does
// not exist), PortAudio makes the program the JACK client "PortAudio", wired
// to the server's system ports; at a period of 64 frames, as a user after
// low latency runs JACK. Its JACK host API cannot be opened again within the
// process once its server has gone (every new open failed, and neither
// aborting the stream nor terminating PortAudio returned), so a restarted
// server ends the run as a dead one always did: the device-gone error is
// its last line, soon, on little CPU, with no lost line that would promise a
// return.
TEST(DeviceBackAsAJackClient, ARestartedServerEndsTheRunWithTheDeviceGoneError) {
    Scratch_dir dir;
    Jack_settings settings;
    settings.period = 64;
    Jack_server server(dir.file("jackd.log"), settings);
    ASSERT_TRUE(server.ready()) << server.problem();
    const std::string no_card = dir.file("asound.conf");
    std::ofstream(no_card)
        << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    Spawn_options options;
    options.environment = server.client_environment();
    options.environment["ALSA_CONFIG_PATH"] = no_card;
    options.environment.merge(sanitizer_environment());
    options.console = Console::terminal;
    Child program(ZEPHRA_BINARY, {"--module", doubler}, options);
    const auto wired = [&] {
        Process_options lsp;
        lsp.environment = server.client_environment();
        return run_process(find_program("jack_lsp"), {"-c"}, lsp)
                   .out.find("PortAudio:out_0\n   system:playback_1") != std::string::npos;
    };
    ASSERT_TRUE(program.wait_until(
        [&] { return program.out().find(running_notice) != std::string::npos && wired(); }, 20s))
        << "not the JACK client PortAudio; stderr:\n"
        << program.err();
    const double cpu_at_kill = program.cpu_seconds();
    server.kill();
    const auto killed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(server.start_again()) << server.problem();
    double cpu = cpu_at_kill;
    program.wait_until(
        [&] {
            cpu = std::max(cpu, program.cpu_seconds());
            return false;
        },
        15s);
    const bool ended = !program.running();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const bool wired_again = !ended && wired();
    program.stop(SIGINT, 5s);
    const std::string& err = program.err();
    std::cout << "[ client   ] JACK at period 64 restarted under the client PortAudio: "
              << (ended ? "the run ended " : "the run went on ") << seconds << " s after the kill, "
              << cpu - cpu_at_kill << " CPU s; " << (wired_again ? "wired again" : "not wired")
              << "; exit status " << program.exit_status() << ", signal " << program.signal()
              << "; stderr ends:\n"
              << last_lines(err, 6);
    EXPECT_TRUE(ended) << "still running";
    EXPECT_EQ(program.signal(), 0);
    EXPECT_EQ(program.exit_status(), 1);
    EXPECT_TRUE(ends_with(err, device_unavailable_error));
    EXPECT_EQ(device_lines(err).lost, 0u);
    EXPECT_EQ(device_lines(err).errors, 1u);
    EXPECT_LT(cpu - cpu_at_kill, 3.0);
    EXPECT_TRUE(no_sanitizer_report(err));
}

} // namespace
