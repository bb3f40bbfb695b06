// The device goes away while the program runs: its sound server is killed
// and stays dead. A host that then waits silent without a word, or spins
// writing PortAudio's complaints, is a failure that looks like success; the
// program must say so soon, in one line, then wait for the device without
// burning the CPU or filling standard error, until Ctrl-C ends it.
#include "e2e_harness.h"

#include "core_lock.h"
#include "text_lines.h"
#include "watch/cpu_pressure.h"

#include <gtest/gtest.h>

#include "sound_servers/desktop_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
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
// No bound on the time to the lost line but the wait's.
constexpr double no_bound = std::numeric_limits<double>::infinity();
// Once the program has said the device is gone, the lost stream is brought
// down as far as it comes down within 0.25 s, and a PortAudio thread left
// spinning on it is parked: a second after the lost line the run waits.
constexpr auto settling = std::chrono::seconds(1);
// How long a case then watches the run wait: 5 s after the lost line.
constexpr auto waiting_watched = std::chrono::seconds(4);
// While it waits, the program uses at most 1% of a processor, and a little
// more for its tries to open the device again; under the sanitizers, whose
// every instruction costs several times as much, the tries cost more too:
// ThreadSanitizer's program, on the desktop's PipeWire, up to 5% in the
// first seconds, while it tries four times a second.
#if defined(__SANITIZE_THREAD__)
constexpr double most_waiting_cpu_share = 0.08;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double most_waiting_cpu_share = 0.04;
#else
constexpr double most_waiting_cpu_share = 0.01;
#endif
constexpr double waiting_cpu_allowance_seconds = 0.02;

// What the device watch reads of the machine's work waiting for a
// processor, to give the bound of a spinning thread the same allowance.
std::chrono::microseconds machine_stalled() {
    return cpu_pressure_stalled().value_or(std::chrono::microseconds(0));
}

struct Ending {
    // Whether the program played as far as the kill waited for, and so was
    // killed under.
    bool killed = false;
    // Whether the lost line came, and how long after the kill.
    bool said = false;
    double seconds_to_loss = 0;
    // The CPU time of the whole run up to the lost line.
    double cpu_seconds = 0;
    // How long the program's main thread, which watches the device, stood
    // ready to run after the kill with no CPU to run on: time in which no
    // program could have told anything.
    double watch_waited_seconds = 0;
    // How long the machine had work waiting for a processor meanwhile.
    double machine_stalled_seconds = 0;
    // Whether the program still ran once the case had watched it wait, how
    // long that was from a second after the lost line, and what processor
    // time it used meanwhile.
    bool waited = false;
    double waiting_seconds = 0;
    double waiting_cpu_seconds = 0;
};

std::size_t error_lines(const std::string& err) {
    std::size_t count = 0;
    for (std::size_t at = err.find("Error: "); at != std::string::npos;
         at = err.find("Error: ", at + 1)) {
        ++count;
    }
    return count;
}

// Whether the program's last word on standard error is the lost line:
// no line of its own (an error, a reminder, a return) after it. What the
// audio libraries say of its tries to open the device again may follow.
bool lost_line_last(const std::string& err) {
    bool last = false;
    for (const std::string& line : lines_without_newlines(err)) {
        if (is_device_lost_line(line)) {
            last = true;
        } else if (line.rfind("Error: ", 0) == 0 || is_still_waiting_line(line) ||
                   device_back_seconds(line) >= 0) {
            last = false;
        }
    }
    return last;
}

// Kills the server once the program plays, waits for the lost line, lets
// the lost stream settle, watches the program wait for `waiting`, then
// interrupts it as a user does, sampling the run's watch all the while.
Ending kill_server_and_wait(Child& program, const std::function<bool()>& sounding,
                            const std::function<void()>& kill_server, Cpu_wait_watch& run_watch,
                            std::chrono::seconds patience = patience_after_kill,
                            std::chrono::seconds waiting = waiting_watched) {
    Ending ending;
    if (!program.wait_until(
            [&] {
                run_watch.sample();
                return program.out().find(running_notice) != std::string::npos && sounding();
            },
            std::chrono::seconds(20))) {
        run_watch.sample_now();
        program.stop(SIGINT, std::chrono::seconds(5));
        return ending;
    }
    ending.killed = true;
    const auto watch_waited = [&] { return cpu_wait_of(program.pid(), program.pid()); };
    const std::chrono::nanoseconds waited_at_kill = watch_waited();
    const std::chrono::microseconds stalled_at_kill = machine_stalled();
    kill_server();
    const auto killed = steady_clock::now();
    ending.said = program.wait_until(
        [&] {
            run_watch.sample();
            // Once reaped, the process has no clock left to read (NaN,
            // which std::max passes over), and no count of its waits.
            ending.cpu_seconds = std::max(ending.cpu_seconds, program.cpu_seconds());
            ending.watch_waited_seconds =
                std::max(ending.watch_waited_seconds,
                         std::chrono::duration<double>(watch_waited() - waited_at_kill).count());
            return device_lines(program.err()).lost > 0;
        },
        patience);
    ending.seconds_to_loss = std::chrono::duration<double>(steady_clock::now() - killed).count();
    ending.machine_stalled_seconds =
        std::chrono::duration<double>(machine_stalled() - stalled_at_kill).count();
    const auto pass = [&](std::chrono::seconds time) {
        program.wait_until(
            [&] {
                run_watch.sample();
                return false;
            },
            time);
    };
    if (ending.said) {
        pass(settling);
        const double cpu_at_wait = program.cpu_seconds();
        const auto waits = steady_clock::now();
        pass(waiting);
        ending.waited = program.running();
        ending.waiting_seconds = std::chrono::duration<double>(steady_clock::now() - waits).count();
        ending.waiting_cpu_seconds = program.cpu_seconds() - cpu_at_wait;
    }
    run_watch.sample_now();
    program.stop(SIGINT, std::chrono::seconds(5));
    return ending;
}

// The most processor time a wait of `seconds` may take.
double waiting_cpu_bound(double seconds) {
    return most_waiting_cpu_share * seconds + waiting_cpu_allowance_seconds;
}

// What the program's loss shows against it whatever the machine did, once
// it said it and was interrupted: empty if nothing.
std::string loss_fault(const Child& program, const Ending& ending) {
    const std::string& err = program.err();
    if (!ending.waited) {
        return "it ended while it waited (exit status " + std::to_string(program.exit_status()) +
               ", signal " + std::to_string(program.signal()) + ")";
    }
    if (program.signal() != SIGINT) {
        return "not ended by the interrupt: signal " + std::to_string(program.signal());
    }
    if (device_lines(err).lost != 1) {
        return std::to_string(device_lines(err).lost) + " lost lines";
    }
    if (error_lines(err) != 0) {
        return std::to_string(error_lines(err)) + " error lines";
    }
    if (!lost_line_last(err)) {
        return "the lost line is not its last word";
    }
    if (ending.waiting_cpu_seconds > waiting_cpu_bound(ending.waiting_seconds)) {
        return "it used " + std::to_string(ending.waiting_cpu_seconds) + " CPU s in " +
               std::to_string(ending.waiting_seconds) + " s of its wait";
    }
    if (!no_sanitizer_report(err)) {
        return "a sanitizer's report";
    }
    return "";
}

// What a kill's run may take: to the lost line after the kill, of the CPU
// in all by then, and on standard error.
struct Kill_bounds {
    double seconds = no_bound;
    double cpu_seconds = no_bound;
    std::size_t stderr_bytes = std::numeric_limits<std::size_t>::max();
};

// How the one policy (Live_runs) sees a kill's run, from the start to the
// interrupt: as its start was judged where that went wrong; spoiled on a
// starved machine where the sound never came as far as the kill waited
// for, a fault elsewhere; a fault where the loss and the wait were wrong
// whatever the machine did (`loss_fault`) or standard error outgrew its
// bound; late where no lost line came in the wait for it, or it came later
// than its bound or after more CPU, bounds in which the machine's pace has
// its part. The figures are the run's watch's, from the start on, and the
// worse second of the start's own, sampled more often there.
Judged_run judged_kill(const Judged_run& at_start, const Child& program, const Ending& ending,
                       const Kill_bounds& bounds, const Cpu_wait_watch& run_watch) {
    if (at_start.outcome != Run_outcome::clean) {
        return at_start;
    }
    Judged_run judged{Run_outcome::clean, "", run_watch.share(),
                      std::max(run_watch.worst_share(), at_start.cpu_wait_worst),
                      run_watch.starved() || at_start.starved};
    std::ostringstream lost;
    lost << ending.seconds_to_loss << " s after the kill";
    std::string fault = ending.said ? loss_fault(program, ending) : "";
    if (fault.empty() && program.err_bytes() > bounds.stderr_bytes) {
        fault = std::to_string(program.err_bytes()) + " bytes on standard error";
    }
    if (!ending.killed) {
        judged.outcome = judged.starved ? Run_outcome::spoiled : Run_outcome::fault;
        judged.why = "it never played as far as the kill waited for";
    } else if (!fault.empty()) {
        judged.outcome = Run_outcome::fault;
        judged.why = fault;
    } else if (!ending.said) {
        judged.outcome = Run_outcome::late;
        judged.why = "no lost line " + lost.str();
    } else if (ending.seconds_to_loss > bounds.seconds) {
        judged.outcome = Run_outcome::late;
        judged.why = "the lost line " + lost.str();
    } else if (ending.cpu_seconds >= bounds.cpu_seconds) {
        judged.outcome = Run_outcome::late;
        judged.why = "it used " + std::to_string(ending.cpu_seconds) + " CPU s before the loss";
    }
    return judged;
}

// One lost line, the last word, no error line; a wait on next to no CPU,
// ended by the interrupt.
void expect_waited_after_one_lost_line(const char* server, const Child& program,
                                       const Ending& ending) {
    std::cout << "[ gone     ] " << server
              << " killed: " << (ending.said ? "the lost line " : "no lost line ")
              << ending.seconds_to_loss << " s later, " << ending.cpu_seconds
              << " CPU seconds in all; then " << (ending.waited ? "waited " : "ended within ")
              << ending.waiting_seconds << " s on " << ending.waiting_cpu_seconds
              << " CPU seconds; exit status " << program.exit_status() << ", signal "
              << program.signal() << "\n";
    const std::string& err = program.err();
    const std::string end = last_lines(err, 20);
    EXPECT_TRUE(ending.said) << "no lost line " << ending.seconds_to_loss
                             << " s after the server was killed; stderr ends:\n"
                             << end;
    EXPECT_TRUE(ending.waited) << "the run ended while it waited; stderr ends:\n" << end;
    EXPECT_EQ(program.signal(), SIGINT) << "not ended by the interrupt";
    EXPECT_LT(ending.cpu_seconds, most_cpu_seconds);
    EXPECT_LE(ending.waiting_cpu_seconds, waiting_cpu_bound(ending.waiting_seconds))
        << "the wait burned the CPU";
    EXPECT_TRUE(no_sanitizer_report(err));
    EXPECT_EQ(device_lines(err).lost, 1u) << "stderr ends:\n" << end;
    EXPECT_EQ(error_lines(err), 0u) << "stderr ends:\n" << end;
    // The lost line is the program's last word: nothing of its own after it
    // while it waits, and nothing at the interrupt.
    EXPECT_TRUE(lost_line_last(err)) << "the lost line is not the last; stderr ends:\n" << end;
}

class KilledSoundServer : public testing::TestWithParam<Server_kind> {};

// Each server is killed twice: a moment into the run, while the watch still
// wakes often, and once it has gone calm (watch_pace.h), when a device that
// goes still has to be seen at a calm wake first.
constexpr std::size_t samples_heard_at_the_kills[] = {4410, 3 * 44100};

TEST_P(KilledSoundServer, SaysSoOnceAndWaitsOnNextToNoCpu) {
    for (const std::size_t heard : samples_heard_at_the_kills) {
        SCOPED_TRACE("killed after " + std::to_string(heard) + " samples");
        Live_runs runs(std::string(server_name(GetParam())) + " killed after " +
                       std::to_string(heard) + " samples");
        std::unique_ptr<Sound_server> server;
        Server_start start;
        Ending ending;
        while (runs.another()) {
            start.program.reset();
            start.session.reset();
            server.reset();
            server = start_sound_server(GetParam(), 44100);
            ASSERT_TRUE(server->ready()) << server->problem();
            Cpu_wait_watch run_watch;
            // Far more than the run lasts: the input never runs out.
            start = start_on(*server, Capture_source::feed, test_signal(10 * 44100),
                             {"--module", amp, "2"});
            const Judged_run at_start = judged_start(start);
            ending = Ending();
            if (at_start.outcome == Run_outcome::clean) {
                const Server_session& session = *start.session;
                ending = kill_server_and_wait(
                    *start.program, [&] { return count_nonzero(session.played()) >= heard; },
                    [&] { server->kill(); }, run_watch);
            }
            runs.add(judged_kill(at_start, *start.program, ending, {no_bound, most_cpu_seconds},
                                 run_watch));
        }
        judge(runs);
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(start.problem, "");
        ASSERT_TRUE(ending.killed) << "the program never played; stderr:\n" << start.program->err();
        expect_waited_after_one_lost_line(server->name(), *start.program, ending);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceGone, KilledSoundServer,
                         testing::Values(Server_kind::pipewire, Server_kind::pulseaudio),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

// The same on the virtual card paced by JACK: the ALSA plugin's server goes.
TEST(DeviceGone, KilledJackServerIsSaidOnceAndWaitedForOnNextToNoCpu) {
    for (const std::size_t heard : samples_heard_at_the_kills) {
        SCOPED_TRACE("killed after " + std::to_string(heard) + " samples");
        Live_runs runs("JACK killed after " + std::to_string(heard) + " samples");
        std::unique_ptr<Scratch_dir> dir;
        std::unique_ptr<Jack_server> server;
        std::unique_ptr<Child> program;
        Ending ending;
        while (runs.another()) {
            program.reset();
            server.reset();
            dir = std::make_unique<Scratch_dir>();
            server = std::make_unique<Jack_server>(dir->file("jackd.log"));
            ASSERT_TRUE(server->ready()) << server->problem();
            Virtual_device device;
            device.input_file = dir->file("input.raw");
            device.played_file = dir->file("played.raw");
            device.played_limit = 20 * Jack_server::rate;
            device.clock = "jack";
            device.jack_server = server->name();
            write_samples(device.input_file, test_signal(20 * Jack_server::rate));
            Spawn_options options;
            options.environment = device.environment();
            options.console = Console::terminal;
            Cpu_wait_watch run_watch;
            program = std::make_unique<Child>(
                ZEPHRA_BINARY, std::vector<std::string>{"--module", amp, "2"}, options);
            ending = kill_server_and_wait(
                *program, [&] { return count_nonzero(read_samples(device.played_file)) >= heard; },
                [&] { server->kill(); }, run_watch);
            runs.add(judged_kill(Judged_run{}, *program, ending, {no_bound, most_cpu_seconds},
                                 run_watch));
        }
        judge(runs);
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(ending.killed) << "the program never played; stderr:\n" << program->err();
        expect_waited_after_one_lost_line("JACK", *program, ending);
    }
}

// PipeWire killed under the program on the desktop's stack, half of the
// usual cure for desktop audio trouble (`systemctl --user restart
// pipewire`), so a user meets it often and must always meet the same: one
// lost line and it is the last, at once when PortAudio's thread spins on
// the dead device (which it does in about half the kills) and within the
// limit of a quiet device otherwise, then a wait on next to no CPU with
// what PortAudio complains on standard error bounded, until Ctrl-C. Many
// kills, since the spin comes in some and not others; fewer under the
// sanitizers, whose every run is several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int pipewire_kills = 5;
// The watch itself runs several times slower there, on a thread that a
// spinning audio thread competes with, and PortAudio's complaints can come
// too slowly to tell a failing thread from one busy without a word, which
// is given under 2 s.
constexpr double spinning_end_seconds = 2.5;
#else
constexpr int pipewire_kills = 25;
constexpr double spinning_end_seconds = 0.5;
#endif
// A device that merely goes quiet may come back, and is given at least 10 s
// at the defaults before it is called gone; a little more for a busy
// machine.
constexpr double quiet_end_seconds = 12.0;
constexpr std::size_t most_stderr_bytes = 1 << 20;
// Each of the many kills watches the wait for less time than the others.
constexpr auto desktop_waiting_watched = std::chrono::seconds(2);

struct Kill_figures {
    // To the lost line.
    double seconds_to_end = 0;
    double cpu_seconds = 0;
    std::size_t stderr_bytes = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string spread(const std::vector<double>& values) {
    std::ostringstream text;
    text << *std::min_element(values.begin(), values.end()) << " / " << median(values) << " / "
         << *std::max_element(values.begin(), values.end());
    return text.str();
}

// PipeWire killed under a program once it is heard there: how the loss
// went, and the processor time the program used from the kill to the lost
// line.
struct Desktop_kill {
    Ending ending;
    double cpu_after_kill = 0;
};

Desktop_kill kill_pipewire_under(const Server_start& start, Desktop_server& server,
                                 std::chrono::seconds patience, Cpu_wait_watch& run_watch) {
    Child& program = *start.program;
    double cpu_at_kill = 0;
    Desktop_kill result;
    result.ending = kill_server_and_wait(
        program, [&] { return count_nonzero(start.session->played()) >= 4800; },
        [&] {
            cpu_at_kill = program.cpu_seconds();
            server.kill();
        },
        run_watch, patience, desktop_waiting_watched);
    result.cpu_after_kill = result.ending.cpu_seconds - cpu_at_kill;
    return result;
}

// A thread that spun for most of the time is one the program saw busy with
// no block to show for it.
bool spun(const Desktop_kill& kill) {
    return !std::isnan(kill.cpu_after_kill) &&
           kill.cpu_after_kill > 0.5 * kill.ending.seconds_to_loss;
}

// On a machine whose work waited for a processor a quarter of the time to
// the end or more, a live server's stream spins too, and a spinning thread
// is given the time of a quiet one.
bool machine_busy(const Ending& ending) {
    return 4 * ending.machine_stalled_seconds >= ending.seconds_to_loss;
}

// A desktop kill's run starts the program on a new stack, kills PipeWire
// under it once heard, and waits `patience` for its end; the program runs
// on `cpu` where one is named, and `beside` starts there what is to compete
// with it, which the run's watch leaves out. The parts of the last run stay
// for the case to look at.
struct Desktop_kill_run {
    std::unique_ptr<Desktop_server> server;
    Server_start start;
    std::unique_ptr<Child> beside;
    Desktop_kill kill;
    Cpu_wait_watch watch;
    Judged_run at_start;

    void make(Server_kind route, const std::vector<std::string>& arguments,
              std::chrono::seconds patience, int cpu = -1,
              const std::function<std::unique_ptr<Child>()>& start_beside = nullptr) {
        beside.reset();
        start.program.reset();
        start.session.reset();
        server.reset();
        kill = Desktop_kill();
        server = std::make_unique<Desktop_server>(route);
        ASSERT_TRUE(server->ready()) << server->problem();
        watch = Cpu_wait_watch();
        start =
            start_on(*server, Capture_source::feed, test_signal(10 * Desktop_server::stock_rate),
                     arguments, std::chrono::seconds(20), cpu);
        at_start = judged_start(start);
        if (at_start.outcome != Run_outcome::clean) {
            return;
        }
        if (start_beside) {
            beside = start_beside();
            watch.leave_out(beside->pid());
        }
        kill = kill_pipewire_under(start, *server, patience, watch);
    }
};

struct Desktop_kill_case {
    const char* name;
    Server_kind route;
    std::vector<std::string> options;
};

void PrintTo(const Desktop_kill_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

// At the program's default rate the server resamples, and PortAudio's
// thread then spins after the kill in nearly every run; at the server's
// rate it mostly sees the stream end.
const Desktop_kill_case desktop_kill_cases[] = {
    {"WirePlumberAlsaDefaults", Server_kind::wireplumber_alsa, {}},
    {"WirePlumberAlsaFs48000", Server_kind::wireplumber_alsa, {"--fs", "48000"}},
    {"WirePlumberPulseDefaults", Server_kind::wireplumber_pulse, {}},
};

class KilledPipewireUnderWirePlumber : public testing::TestWithParam<Desktop_kill_case> {};

TEST_P(KilledPipewireUnderWirePlumber, SaysSoInEveryRunInOneLastLineAndWaits) {
    std::vector<double> seconds;
    std::vector<double> cpu;
    std::vector<double> bytes;
    int last_line = 0;
    std::vector<std::string> arguments = GetParam().options;
    arguments.insert(arguments.end(), {"--module", amp, "2"});
    // The time a kill's run may take to the lost line, as its figures say.
    const auto end_bound = [](const Desktop_kill& kill) {
        return (spun(kill) && !machine_busy(kill.ending) ? spinning_end_seconds
                                                         : quiet_end_seconds) +
               kill.ending.watch_waited_seconds;
    };
    for (int kill = 1; kill <= pipewire_kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        Live_runs runs(std::string(GetParam().name) + " kill " + std::to_string(kill));
        Desktop_kill_run run;
        while (runs.another()) {
            ASSERT_NO_FATAL_FAILURE(
                run.make(GetParam().route, arguments, std::chrono::seconds(15)));
            runs.add(judged_kill(run.at_start, *run.start.program, run.kill.ending,
                                 {end_bound(run.kill), no_bound, most_stderr_bytes}, run.watch));
        }
        judge(runs);
        if (IsSkipped()) {
            return;
        }
        ASSERT_EQ(run.start.problem, "");
        Child& program = *run.start.program;
        const Desktop_kill& kill_result = run.kill;
        const Ending& ending = kill_result.ending;
        ASSERT_TRUE(ending.killed) << "never played; stderr:\n" << program.err();
        const Kill_figures figures{ending.seconds_to_loss, kill_result.cpu_after_kill,
                                   program.err_bytes()};
        const std::string& err = program.err();
        const bool lost_last = lost_line_last(err);
        std::cout << "[ killed   ] " << GetParam().name << " " << kill << ": the lost line "
                  << ending.said << " after " << figures.seconds_to_end << " s, "
                  << figures.cpu_seconds << " CPU s after the kill, the watch kept waiting for a "
                  << "CPU " << ending.watch_waited_seconds << " s, the machine's work "
                  << ending.machine_stalled_seconds << " s; waited " << ending.waited << " "
                  << ending.waiting_seconds << " s on " << ending.waiting_cpu_seconds << " CPU s; "
                  << figures.stderr_bytes << " bytes on stderr, status " << program.exit_status()
                  << ", signal " << program.signal() << ", " << device_lines(err).lost
                  << " lost and " << error_lines(err) << " error lines, "
                  << (lost_last ? "the last" : "not the last") << "\n";
        seconds.push_back(figures.seconds_to_end);
        cpu.push_back(figures.cpu_seconds);
        bytes.push_back(static_cast<double>(figures.stderr_bytes));
        last_line += lost_last ? 1 : 0;

        EXPECT_TRUE(ending.said);
        EXPECT_TRUE(ending.waited);
        EXPECT_EQ(program.signal(), SIGINT);
        EXPECT_EQ(device_lines(err).lost, 1u);
        EXPECT_EQ(error_lines(err), 0u);
        EXPECT_LE(ending.waiting_cpu_seconds, waiting_cpu_bound(ending.waiting_seconds))
            << "the wait burned the CPU";
        EXPECT_TRUE(lost_last) << "stderr ends:\n" << last_lines(err, 20);
        EXPECT_LE(figures.stderr_bytes, most_stderr_bytes);
        EXPECT_TRUE(no_sanitizer_report(err));
        EXPECT_LE(figures.seconds_to_end, end_bound(kill_result))
            << (spun(kill_result) ? "PortAudio's thread spun" : "the device was quiet")
            << (machine_busy(ending) ? " on a busy machine" : "");
    }
    std::cout << "[ figures  ] " << GetParam().name << ", " << pipewire_kills
              << " kills, min / median / max: " << spread(seconds) << " s to the lost line, "
              << spread(cpu) << " CPU s, " << spread(bytes)
              << " bytes on stderr; the lost line last in " << last_line << "\n";
}

// The same kill with the program on one core, shared with a busy loop of
// normal priority, where PortAudio's thread, spinning on the dead device at
// real-time priority, holds the processor: the watch, one step above it,
// still runs and says the device is gone at once (0.38 to 0.41 s after the
// kill, the watch waiting 0.01 s for the processor), and the spinning thread
// is put back to normal priority, so the loss is not held up behind it, nor
// is the wait on next to no CPU after it. At normal priority the watch
// shared with the loop what the scheduler leaves of a processor under a
// real-time spin: 1.0 to 2.0 s, waiting 0.9 to 1.9 s of it.
TEST(KilledPipewireOnOneCore, SaysSoWhilePortAudiosThreadSpinsAndWaits) {
    const Core_lock core(last_allowed_cpu());
    const int cpu = core.cpu();
    Spawn_options on_that_core;
    on_that_core.cpu = cpu;
    on_that_core.realtime_allowed = false;
    const auto loop = [&] {
        return std::make_unique<Child>(
            "/bin/sh", std::vector<std::string>{"-c", "while :; do :; done"}, on_that_core);
    };
    const auto end_bound = [](const Desktop_kill& kill) {
        return kill.cpu_after_kill > 0.5 * kill.ending.seconds_to_loss ? spinning_end_seconds
                                                                       : quiet_end_seconds;
    };
    // The run is judged whole, the kill with the start: the time to the
    // lost line is the machine's pace as much as the program's.
    Live_runs runs("one core");
    Desktop_kill_run run;
    while (runs.another()) {
        ASSERT_NO_FATAL_FAILURE(run.make(Server_kind::wireplumber_alsa, {"--module", amp, "2"},
                                         std::chrono::seconds(20), cpu, loop));
        runs.add(judged_kill(run.at_start, *run.start.program, run.kill.ending,
                             {end_bound(run.kill)}, run.watch));
    }
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(run.start.problem, "");
    Child& program = *run.start.program;
    const Ending& ending = run.kill.ending;
    ASSERT_TRUE(ending.killed) << "never played; stderr:\n" << program.err();
    const double spun = run.kill.cpu_after_kill;
    std::cout << "[ one core ] the lost line " << ending.said << " after " << ending.seconds_to_loss
              << " s, " << spun << " CPU s after the kill, the watch kept waiting for a CPU "
              << ending.watch_waited_seconds << " s; waited " << ending.waited << " "
              << ending.waiting_seconds << " s on " << ending.waiting_cpu_seconds << " CPU s\n";
    EXPECT_TRUE(ending.said);
    EXPECT_TRUE(ending.waited);
    EXPECT_EQ(program.signal(), SIGINT);
    EXPECT_TRUE(lost_line_last(program.err())) << last_lines(program.err(), 20);
    EXPECT_LE(ending.waiting_cpu_seconds, waiting_cpu_bound(ending.waiting_seconds))
        << "the wait burned the CPU";
    EXPECT_LE(ending.seconds_to_loss, end_bound(run.kill));
    EXPECT_TRUE(no_sanitizer_report(program.err()));
}

INSTANTIATE_TEST_SUITE_P(DeviceGone, KilledPipewireUnderWirePlumber,
                         testing::ValuesIn(desktop_kill_cases),
                         [](const testing::TestParamInfo<Desktop_kill_case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
