// What a live user meets beyond a clean run: standard output that blocks or
// goes to a file, a stereo plugin on a mono stream, and another real-time
// program on the same core. The built program runs on the virtual card, paced
// by a private JACK server where the case needs real time.
#include "e2e_harness.h"

#include "core_lock.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
const std::string sleepy = ZEPHRA_FIXTURE_DIR "/e2e_sleepy.so";
const std::string stereo_mix = ZEPHRA_FIXTURE_DIR "/e2e_stereo_mix.so";

// Every tenth block the plugin stalls past the device's buffer: about four
// under- and overflows a second, each with its status line.
const Environment stalls_every_tenth_block = {{"ZEPHRA_SLEEPY_EVERY", "10"},
                                              {"ZEPHRA_SLEEPY_MS", "120"}};

std::int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Both sides of the JACK-clocked card, with a signal long enough for the run.
struct Clocked_card {
    Scratch_dir dir;
    std::unique_ptr<Jack_server> server;
    std::vector<float> input;
    Virtual_device device;

    Clocked_card(std::chrono::seconds length, const Jack_settings& settings = {},
                 const std::string& base = "")
        : dir(base.empty() ? Scratch_dir() : Scratch_dir(base)) {
        server = std::make_unique<Jack_server>(dir.file("jackd.log"), settings);
        const std::size_t samples = static_cast<std::size_t>(length.count()) * Jack_server::rate;
        input = test_signal(samples);
        device.input_file = dir.file("input.raw");
        device.played_file = dir.file("played.raw");
        device.played_limit = samples + Jack_server::rate;
        // A `head` between the device and the file, at normal priority, is
        // what a busy machine holds up first: the real-time case measured
        // it, not the program.
        device.played_direct = true;
        device.clock = "jack";
        device.jack_server = server->name();
        write_samples(device.input_file, input);
    }
};

// The card without a clock, with `length` samples of signal and room for
// the device's leading silence.
struct Free_card {
    Scratch_dir dir;
    std::vector<float> input;
    Virtual_device device;

    explicit Free_card(std::size_t length) : input(test_signal(length)) {
        device.input_file = dir.file("input.raw");
        device.played_file = dir.file("played.raw");
        device.played_limit = length + 65536;
        write_samples(device.input_file, input);
    }
};

// A terminal stopped with Ctrl-S, or `zephra | less` left unscrolled: the
// program's standard output takes nothing more. The status lines then wait
// or are dropped; the sound goes on at the device's pace.
TEST(LiveStandardOutput, AnUnreadPipeNeverStopsTheSound) {
    constexpr auto watched = 20s;
    Clocked_card card(watched + 10s);
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    Virtual_device device = card.device;
    device.extra = stalls_every_tenth_block;
    int unread[2];
    ASSERT_EQ(0, pipe2(unread, O_CLOEXEC));
    ASSERT_EQ(4096, fcntl(unread[1], F_SETPIPE_SZ, 4096));
    Spawn_options options;
    options.environment = device.environment();
    options.stdout_fd = unread[1];
    Child child(ZEPHRA_BINARY, {"--module", sleepy}, options);
    close(unread[1]);

    ASSERT_TRUE(
        child.wait_until([&] { return count_nonzero(read_samples(device.played_file)) > 0; }, 10s))
        << child.err();
    std::vector<std::size_t> played_by_second;
    const auto start = std::chrono::steady_clock::now();
    for (auto second = 0s; second <= watched; second += 1s) {
        while (std::chrono::steady_clock::now() < start + second) {
            child.pump(100ms);
        }
        played_by_second.push_back(count_nonzero(read_samples(device.played_file)));
    }
    int unread_bytes = 0;
    ioctl(unread[0], FIONREAD, &unread_bytes);
    child.stop(SIGINT, 5s);
    close(unread[0]);

    EXPECT_EQ(SIGINT, child.signal());
    EXPECT_TRUE(no_sanitizer_report(child.err()));
    // The case is real only if the pipe filled up: the program's writes are
    // a few lines each, and one that does not fit waits whole.
    EXPECT_GE(unread_bytes, 4096 - 512) << "stdout never filled";
    // Half the time goes to the stalls; in every five seconds, to the last,
    // the device still gets well over a quarter of real time in samples.
    for (std::size_t end = 5; end < played_by_second.size(); end += 5) {
        const std::size_t played = played_by_second[end] - played_by_second[end - 5];
        std::cout << "[ played   ] seconds " << end - 5 << " to " << end << ": " << played
                  << " samples\n";
        EXPECT_GT(played, 5 * Jack_server::rate / 4) << "the sound stopped before second " << end;
    }
}

// The sleepy plugin on the JACK-clocked card, stalling as `stalls` says,
// its standard output in a file, and a witness preloaded into the program
// that records every block as PortAudio delivered it.
struct Witnessed_file_run {
    Witnessed_file_run(const Clocked_card& card, const Environment& stalls)
        : witnessed(card.dir.file("witness.log")), printed(card.dir.file("stdout.log")) {
        Virtual_device device = card.device;
        device.extra = stalls;
        device.extra.merge(block_witness(witnessed));
        const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(out, 0) << printed;
        Spawn_options options;
        options.environment = device.environment();
        options.stdout_fd = out;
        started_ns = monotonic_nanoseconds();
        child = std::make_unique<Child>(ZEPHRA_BINARY, std::vector<std::string>{"--module", sleepy},
                                        options);
        close(out);
    }

    std::vector<Witnessed_block> flagged_blocks() const {
        std::vector<Witnessed_block> flagged = witnessed_blocks(witnessed);
        flagged.erase(std::remove_if(flagged.begin(), flagged.end(),
                                     [](const Witnessed_block& block) { return block.flags == 0; }),
                      flagged.end());
        return flagged;
    }

    std::string witnessed;
    std::string printed;
    std::int64_t started_ns = 0;
    std::unique_ptr<Child> child;
};

// `zephra ... > xruns.log`: the status line of every flagged block reaches
// the file while the program runs, so an interrupted run loses none but the
// last few. A witness preloaded into the program records every flagged block
// as PortAudio delivered it.
TEST(LiveStandardOutput, AFileHoldsTheLineOfEveryFlaggedBlockBeforeTheInterrupt) {
    Clocked_card card(15s);
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    Witnessed_file_run run(card, stalls_every_tenth_block);
    Child& child = *run.child;
    const std::string& printed = run.printed;
    const auto flagged_blocks = [&] { return run.flagged_blocks(); };
    EXPECT_TRUE(child.wait_until([&] { return flagged_blocks().size() >= 12; }, 10s))
        << child.err();
    const std::int64_t interrupted = monotonic_nanoseconds();
    child.stop(SIGINT, 5s);

    EXPECT_EQ(SIGINT, child.signal());
    EXPECT_TRUE(no_sanitizer_report(child.err()));
    std::vector<std::string> expected;
    const std::vector<Witnessed_block> blocks = flagged_blocks();
    const std::size_t flagged = blocks.size();
    for (const Witnessed_block& block : blocks) {
        if (block.at_ns < interrupted - 200'000'000) {
            expected.push_back(status_line(block.flags));
        }
    }
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> written =
        lines_with_newlines(text_after_notice(file_text(printed)));
    std::cout << "[ lines    ] " << flagged << " flagged blocks, " << expected.size()
              << " of them 0.2 s before the interrupt, " << written.size()
              << " lines in the file\n";
    ASSERT_GE(written.size(), expected.size()) << file_text(printed);
    EXPECT_LE(written.size(), flagged);
    EXPECT_EQ(expected,
              std::vector<std::string>(written.begin(), written.begin() + expected.size()));
}

// After seconds without a flagged block the watch wakes seldom, and the
// first line of the next burst waits for its wake: it still reaches the
// file within 0.7 s of its block (and a little for the writer), as the
// manual says. A stall every 250 blocks comes every 2.9 s, which puts the
// first line of each burst at another point of the calm wakes.
TEST(LiveStandardOutput, TheFirstLineAfterACalmReachesTheFileWithinItsWake) {
    constexpr std::int64_t most_delay_ns = 700'000'000 + 200'000'000;
    Clocked_card card(20s);
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    Witnessed_file_run run(card, {{"ZEPHRA_SLEEPY_EVERY", "250"}, {"ZEPHRA_SLEEPY_MS", "120"}});
    Child& child = *run.child;
    const std::string& printed = run.printed;

    // When each line was first seen in the file.
    std::vector<std::int64_t> line_seen_ns;
    const auto end = std::chrono::steady_clock::now() + 13s;
    while (child.running() && std::chrono::steady_clock::now() < end) {
        child.pump(5ms);
        const std::size_t lines = lines_after_notice(file_text(printed)).size();
        while (line_seen_ns.size() < lines) {
            line_seen_ns.push_back(monotonic_nanoseconds());
        }
    }
    child.stop(SIGINT, 5s);
    EXPECT_EQ(SIGINT, child.signal()) << child.err();

    const std::vector<Witnessed_block> flagged = run.flagged_blocks();
    ASSERT_FALSE(flagged.empty());
    int firsts = 0;
    for (std::size_t line = 0; line < flagged.size() && line < line_seen_ns.size(); ++line) {
        const std::int64_t calm_since = line > 0 ? flagged[line - 1].at_ns : run.started_ns;
        const bool after_a_calm = flagged[line].at_ns - calm_since > 2'000'000'000;
        if (!after_a_calm) {
            continue;
        }
        ++firsts;
        const std::int64_t delay = line_seen_ns[line] - flagged[line].at_ns;
        std::cout << "[ calm     ] the first line after a calm reached the file " << delay / 1e9
                  << " s after its block\n";
        EXPECT_LE(delay, most_delay_ns) << "line " << line;
    }
    EXPECT_GE(firsts, 3) << flagged.size() << " flagged blocks, " << line_seen_ns.size()
                         << " lines seen";
}

// The host fills only the first input of a stereo plugin. The second must
// be silence, also when the allocator hands out dirty memory, as a heap that
// was used before does: then the first output is exactly the doubled input.
TEST(LiveStereoPlugin, TheSpareInputIsSilentOnADirtyHeap) {
    constexpr std::size_t length = 100000;
    for (const char* buffersize : {"512", "64", "0"}) {
        SCOPED_TRACE(std::string("--buffersize ") + buffersize);
        Free_card card(length);
        card.device.extra = {{"MALLOC_PERTURB_", "165"}};

        const Program_run run =
            play(card.device, {"--buffersize", buffersize, "--module", stereo_mix}, length);

        ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
        EXPECT_EQ(SIGINT, run.signal);
        EXPECT_TRUE(no_sanitizer_report(run.err));
        EXPECT_TRUE(starts_with(run.played, leading_zeros(run.played), doubled(card.input)));
    }
}

// Whether this process may hand out SCHED_FIFO (root, or an rtprio limit).
bool realtime_scheduling_allowed() {
    const pid_t child = fork();
    if (child == 0) {
        sched_param parameters{};
        parameters.sched_priority = 10;
        _exit(sched_setscheduler(0, SCHED_FIFO, &parameters) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Thread_scheduling {
    int policy = 0;
    int priority = 0;
};

// How each thread of a process is scheduled, from /proc: the policy and the
// real-time priority are the 41st and 40th fields of a task's stat line.
std::vector<Thread_scheduling> thread_scheduling(pid_t pid) {
    std::vector<Thread_scheduling> threads;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        const std::string stat = file_text(task.path().string() + "/stat");
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(name_end + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields),
                                        std::istream_iterator<std::string>()};
        // Counted from the state, the third field of the line.
        if (values.size() >= 39) {
            threads.push_back({std::stoi(values[38]), std::stoi(values[37])});
        }
    }
    return threads;
}

bool has_thread(const std::vector<Thread_scheduling>& threads, int policy, int priority) {
    return std::any_of(threads.begin(), threads.end(), [&](const Thread_scheduling& thread) {
        return thread.policy == policy && thread.priority == priority;
    });
}

// Where the system refuses real-time priority (here: root without the
// capability that grants it, so as an ordinary user without an rtprio
// limit), the program says nothing about it and every sample is exact.
TEST(LiveRealtimePriority, RefusedPriorityIsSilentAndLeavesTheSoundExact) {
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) {
        GTEST_SKIP() << setpriv << " not found (Debian package util-linux)";
    }
    constexpr std::size_t length = 100000;
    Free_card card(length);
    const Virtual_device& device = card.device;
    Spawn_options options;
    options.environment = device.environment();
    // Only root holds the capability, and only root may take it out of the
    // bounding set: util-linux 2.41 (Debian 13) refuses an ordinary user the
    // attempt, where 2.38 (Debian 12) let it through.
    std::vector<std::string> arguments = {"--inh-caps", "-sys_nice"};
    if (geteuid() == 0) {
        arguments.insert(arguments.begin(), {"--bounding-set", "-sys_nice"});
    }
    arguments.insert(arguments.end(), {"--", ZEPHRA_BINARY, "--module", amp, "2"});
    Child child(setpriv, arguments, options);

    ASSERT_TRUE(child.wait_until(
        [&] { return count_nonzero(read_samples(device.played_file)) >= length; }, 20s))
        << child.out() << child.err();
    const std::vector<Thread_scheduling> threads = thread_scheduling(child.pid());
    child.stop(SIGINT, 5s);

    EXPECT_EQ(SIGINT, child.signal());
    EXPECT_TRUE(no_sanitizer_report(child.err()));
    ASSERT_FALSE(threads.empty());
    EXPECT_FALSE(has_thread(threads, SCHED_FIFO, 50)) << "the system was meant to refuse";
    EXPECT_NE(std::string::npos, child.out().find(running_notice));
    EXPECT_EQ("", text_after_notice(child.out()));
    EXPECT_EQ(std::string::npos, child.err().find("Error")) << child.err();
    const std::vector<float> played = read_samples(device.played_file);
    EXPECT_TRUE(starts_with(played, leading_zeros(played), doubled(card.input)));
}

// Another real-time program on one core: SCHED_FIFO 10, busy 30 ms of every
// 50, for `length`. It ends by itself and with the test process.
class Realtime_load {
  public:
    Realtime_load(int cpu, std::chrono::seconds length) {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(1);
            }
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(cpu, &only);
            sched_setaffinity(0, sizeof only, &only);
            sched_param parameters{};
            parameters.sched_priority = 10;
            sched_setscheduler(0, SCHED_FIFO, &parameters);
            const auto end = std::chrono::steady_clock::now() + length;
            while (std::chrono::steady_clock::now() < end) {
                const auto busy_until = std::chrono::steady_clock::now() + 30ms;
                while (std::chrono::steady_clock::now() < busy_until) {
                }
                std::this_thread::sleep_for(20ms);
            }
            _exit(0);
        }
    }
    ~Realtime_load() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Realtime_load(const Realtime_load&) = delete;
    Realtime_load& operator=(const Realtime_load&) = delete;

  private:
    pid_t pid_ = -1;
};

// A real-time JACK server, a program of real-time priority busy most of the
// time, and ZEPHRA, all on one core: the audio thread's own real-time
// priority lets it meet every deadline, where at normal priority it dropped
// out hundreds of times in 20 s.
TEST(LiveRealtimePriority, ACompetingRealtimeLoadOnTheSameCoreCausesNoDropout) {
    if (!realtime_scheduling_allowed()) {
        GTEST_SKIP() << "this process may not use SCHED_FIFO (no rtprio limit, not root), so "
                        "neither can the program";
    }
    constexpr auto watched = 20s;
    const Core_lock core(last_allowed_cpu());
    const int cpu = core.cpu();
    Jack_settings settings;
    settings.period = 256;
    settings.realtime_priority = 70;
    settings.cpu = cpu;
    // The card's files in memory: a write that waits on a busy disk would be
    // a dropout that no priority prevents.
    Clocked_card card(watched + 10s, settings, "/dev/shm");
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    const Realtime_load load(cpu, watched + 5s);
    Spawn_options options;
    options.environment = card.device.environment();
    options.console = Console::terminal;
    options.cpu = cpu;
    Child child(ZEPHRA_BINARY, {"--buffersize", "256", "--module", amp, "2"}, options);

    ASSERT_TRUE(child.wait_until(
        [&] { return count_nonzero(read_samples(card.device.played_file)) > 0; }, 10s))
        << child.out() << child.err();
    const std::vector<Thread_scheduling> threads = thread_scheduling(child.pid());
    const auto end = std::chrono::steady_clock::now() + watched;
    while (child.running() && std::chrono::steady_clock::now() < end) {
        child.pump(100ms);
    }
    child.stop(SIGINT, 5s);

    EXPECT_EQ(SIGINT, child.signal()) << child.err();
    EXPECT_TRUE(no_sanitizer_report(child.err()));
    const std::vector<float> played = read_samples(card.device.played_file);
    const std::size_t signal = count_nonzero(played);
    std::cout << "[ realtime ] " << signal << " samples in " << watched.count() << " s, "
              << lines_after_notice(child.out()).size() << " status lines, "
              << dropouts(played, signal) << " gaps\n";
    EXPECT_TRUE(has_thread(threads, SCHED_FIFO, 50))
        << "no thread of the program runs at SCHED_FIFO 50";
    EXPECT_GT(signal, 9 * watched.count() * Jack_server::rate / 10);
    EXPECT_EQ("", text_after_notice(child.out()));
    EXPECT_EQ(0u, dropouts(played, signal));
    const std::vector<float> expected = doubled(card.input);
    EXPECT_TRUE(starts_with(played, leading_zeros(played),
                            std::vector<float>(expected.begin(), expected.begin() + signal)));
}

// The main thread watches the device, so standard output that takes nothing
// must not hold it up: with the pipe full of status lines and the server
// then killed, the program still says the device is gone, by itself, and
// waits for it until Ctrl-C.
TEST(LiveStandardOutput, AnUnreadPipeFullOfStatusLinesNeverHoldsUpTheLossOfADeadDevice) {
    Clocked_card card(60s);
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    Virtual_device device = card.device;
    // A stall every fourth block of 64 frames: well over a hundred flagged
    // blocks a second.
    device.extra = {{"ZEPHRA_SLEEPY_EVERY", "4"}, {"ZEPHRA_SLEEPY_MS", "20"}};
    int unread[2];
    ASSERT_EQ(0, pipe2(unread, O_CLOEXEC));
    ASSERT_EQ(4096, fcntl(unread[1], F_SETPIPE_SZ, 4096));
    Spawn_options options;
    options.environment = device.environment();
    options.stdout_fd = unread[1];
    Child child(ZEPHRA_BINARY, {"--buffersize", "64", "--module", sleepy}, options);
    close(unread[1]);

    int unread_bytes = 0;
    EXPECT_TRUE(child.wait_until(
        [&] {
            ioctl(unread[0], FIONREAD, &unread_bytes);
            return unread_bytes >= 4096 - 512 &&
                   count_nonzero(read_samples(device.played_file)) > 0;
        },
        20s))
        << "stdout never filled: " << unread_bytes << " bytes; stderr:\n"
        << child.err();
    // Lines keep coming for a while after the pipe is full.
    child.wait_until([] { return false; }, 1s);
    card.server->kill();
    const auto killed = std::chrono::steady_clock::now();
    const auto said = [&] { return device_lines(child.err()).lost > 0; };
    // The longest the program waits on an idle device, with room to spare.
    const bool lost = child.wait_until(said, 20s);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    // It waits for the device, the pipe still full.
    child.wait_until([] { return false; }, 2s);
    const bool waited = child.running();
    child.stop(SIGINT, 5s);
    close(unread[0]);

    std::cout << "[ gone     ] server killed under a full pipe: "
              << (lost ? "the lost line " : "no lost line ") << seconds << " s later, "
              << (waited ? "then waited" : "then ended") << "\n";
    EXPECT_TRUE(lost) << child.err();
    EXPECT_TRUE(waited) << child.err();
    EXPECT_EQ(SIGINT, child.signal()) << child.err();
    EXPECT_EQ(child.err().find("Error: "), std::string::npos) << child.err();
    EXPECT_TRUE(no_sanitizer_report(child.err()));
}

// A JACK server stopped for a while, as a debugger or a suspended session
// stops it, and then continued: other hosts on the device wait and go on, so
// the program must not take the pause for a death, nor say the device is
// gone.
TEST(LivePausedServer, AJackServerStoppedForSecondsAndContinuedLeavesTheRunGoingAndTheSoundBack) {
    for (const auto pause : {3s, 8s}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " s pause");
        Clocked_card card(60s);
        ASSERT_TRUE(card.server->ready()) << card.server->problem();
        Spawn_options options;
        options.environment = card.device.environment();
        options.console = Console::terminal;
        Child child(ZEPHRA_BINARY, {"--module", amp, "2"}, options);
        const auto played = [&] { return count_nonzero(read_samples(card.device.played_file)); };
        ASSERT_TRUE(child.wait_until([&] { return played() >= Jack_server::rate / 2; }, 10s))
            << child.err();

        card.server->pause();
        child.wait_until([] { return false; }, pause);
        const std::size_t before = played();
        card.server->resume();
        const bool resumed =
            child.wait_until([&] { return played() >= before + 2 * Jack_server::rate; }, 10s);
        const bool running = child.running();
        child.stop(SIGINT, 5s);

        const bool said_lost = device_lines(child.err()).lost > 0;

        std::cout << "[ paused   ] " << pause.count() << " s: the program "
                  << (running ? "ran on" : "ended") << ", " << played() - before
                  << " samples played after the server continued"
                  << (said_lost ? ", after saying the device was gone" : "") << "\n";
        EXPECT_TRUE(running) << child.err();
        // A paused server is no lost device: nothing to say of it.
        EXPECT_FALSE(said_lost) << child.err();
        EXPECT_TRUE(resumed) << "the sound did not come back; stderr:\n" << child.err();
        EXPECT_EQ(SIGINT, child.signal()) << child.err();
        EXPECT_TRUE(no_sanitizer_report(child.err()));
    }
}

// Where the sound of a run on JACK goes: to the card's ALSA device, or, when
// PortAudio could not set that device up at this period and took its JACK
// host API's default devices instead, to a JACK client of its own wired to
// the server's system ports.
std::string jack_client_wiring(const Jack_server& server) {
    Spawn_options options;
    options.environment = server.client_environment();
    Child lsp(find_program("jack_lsp"), {"-c"}, options);
    lsp.finish(5s);
    return lsp.out();
}

// Whether a run ended with the line of a set-up call into PortAudio that
// never returned.
bool ended_unanswered(const Child& child) {
    for (const char* call : {"Pa_Initialize", "Pa_OpenStream", "Pa_StartStream"}) {
        if (ends_with(child.err(), unanswered_call_error(call))) {
            return true;
        }
    }
    return false;
}

// JACK at small periods, as a user after low latency sets it up. Whatever
// PortAudio makes of the device, a run never idles on without sound and
// without a word: it plays, or it ends with the device-gone error, or with
// the line of a call into PortAudio that never returned, or it says that
// the device is gone and waits for it.
TEST(LiveSmallJackPeriods, ARunPlaysOnTheCardOrAsAJackClientOrEndsWithTheDeviceGoneError) {
    struct Case {
        unsigned period;
        std::vector<std::string> extra;
    };
    for (const Case& run : {Case{64, {}}, Case{64, {"--buffersize", "64", "--ilatency", "0"}},
                            Case{128, {"--buffersize", "128"}}, Case{256, {}}}) {
        const unsigned period = run.period;
        const std::vector<std::string>& extra = run.extra;
        Jack_settings settings;
        settings.period = period;
        {
            std::string options_text;
            for (const std::string& option : extra) {
                options_text += " " + option;
            }
            SCOPED_TRACE("JACK period " + std::to_string(period) + "," + options_text);
            Clocked_card card(60s, settings);
            ASSERT_TRUE(card.server->ready()) << card.server->problem();
            std::vector<std::string> arguments = extra;
            arguments.insert(arguments.end(), {"--module", amp, "2"});
            Spawn_options options;
            options.environment = card.device.environment();
            Child child(ZEPHRA_BINARY, arguments, options);
            const auto played = [&] {
                return count_nonzero(read_samples(card.device.played_file));
            };
            const bool on_card =
                child.wait_until([&] { return played() >= Jack_server::rate; }, 15s);
            std::string wiring = jack_client_wiring(*card.server);
            // A JACK client that the server stopped calling would idle: give
            // the device watch its time to see that.
            if (!on_card && child.running()) {
                child.wait_until([] { return false; }, 12s);
                wiring = jack_client_wiring(*card.server);
            }
            const bool as_jack_client =
                child.running() &&
                wiring.find("PortAudio:out_0\n   system:playback_1") != std::string::npos;
            const bool running = child.running();
            child.stop(SIGINT, 5s);
            const bool waits_for_it = running && device_lines(child.err()).lost > 0;

            std::cout << "[ period   ] " << period << "," << options_text << ": "
                      << (on_card                   ? "played on the card"
                          : as_jack_client          ? "played as JACK client PortAudio"
                          : waits_for_it            ? "said the device is gone, and waits"
                          : running                 ? "running, silent"
                          : ended_unanswered(child) ? "ended: a call into PortAudio never returned"
                                                    : "ended")
                      << ", " << lines_after_notice(child.out()).size() << " status lines\n";
            EXPECT_TRUE(no_sanitizer_report(child.err()));
            if (on_card || as_jack_client || waits_for_it) {
                EXPECT_EQ(SIGINT, child.signal()) << child.err();
            } else {
                // stdout tells whether the run reached its running notice,
                // that is, whether it waits in the open or start or after.
                EXPECT_FALSE(running) << "silent, with no word; stdout:\n"
                                      << child.out() << "stderr:\n"
                                      << child.err();
                EXPECT_EQ(1, child.exit_status()) << child.err();
                EXPECT_TRUE(child.err().find(device_unavailable_error) != std::string::npos ||
                            ended_unanswered(child))
                    << child.err();
            }
        }
    }
}

// `zephra ... >&-` from a shell: a standard stream closed when the program
// starts. The next file that anyone in the process opens would take its
// descriptor, and on JACK that is the client library's metadata database
// in /dev/shm: the banner, the status lines or an error message would be
// written over it, and every JACK client would find it broken from then on.
struct Closed_streams_case {
    const char* name;
    std::vector<int> closed;
    // With a rate the server does not run at, the stream cannot be opened:
    // the run ends at once with an error message, after PortAudio has
    // connected to the server.
    bool fails_at_open;
};

void PrintTo(const Closed_streams_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

const Closed_streams_case closed_streams_cases[] = {
    {"StandardOutputClosed", {STDOUT_FILENO}, false},
    {"StandardErrorClosedAndAnError", {STDERR_FILENO}, true},
    {"AllThreeClosed", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, false},
    {"AllThreeClosedAndAnError", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}, true},
};

// JACK's metadata database, seen through the program's own descriptors.
// Every JACK server that stops takes the database's directory in /dev/shm
// with it, and where the tests share /dev/shm (a user who is not root, as on
// a fresh Debian) another test's server may stop while this case runs: the
// files' names are then gone, but a descriptor opened on the program's own
// still reads what the program wrote there.
class Held_database {
  public:
    explicit Held_database(pid_t program) : program_(program) {}
    ~Held_database() {
        for (const auto& [name, fd] : files_) {
            close(fd);
        }
    }
    Held_database(const Held_database&) = delete;
    Held_database& operator=(const Held_database&) = delete;

    // Keeps a descriptor of each file of the database the program has open.
    void look() {
        std::error_code ignored;
        const std::string open_files = "/proc/" + std::to_string(program_) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(open_files, ignored)) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (error || target.find("/jack_db-") == std::string::npos || files_.count(target)) {
                continue;
            }
            const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                files_[target] = fd;
            }
        }
    }

    bool empty() const { return files_.empty(); }

    // Each file the program had open, by its name then, with what it holds.
    std::map<std::string, std::string> texts() const {
        std::map<std::string, std::string> texts;
        for (const auto& [name, fd] : files_) {
            std::string& text = texts[name];
            char chunk[65536];
            ssize_t got;
            for (off_t at = 0; (got = pread(fd, chunk, sizeof chunk, at)) > 0; at += got) {
                text.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return texts;
    }

  private:
    pid_t program_;
    std::map<std::string, int> files_;
};

class LiveClosedStandardStream : public testing::TestWithParam<Closed_streams_case> {};

TEST_P(LiveClosedStandardStream, WritesIntoNoFileAndLeavesJackUsable) {
    const Closed_streams_case& test_case = GetParam();
    Clocked_card card(10s);
    ASSERT_TRUE(card.server->ready()) << card.server->problem();
    Spawn_options options;
    options.environment = card.device.environment();
    options.closed_streams = test_case.closed;
    std::vector<std::string> arguments = {"--module", amp, "2"};
    if (test_case.fails_at_open) {
        arguments.insert(arguments.begin(), {"--fs", "48000"});
    }
    Child child(ZEPHRA_BINARY, arguments, options);
    Held_database database(child.pid());

    if (test_case.fails_at_open) {
        child.wait_until(
            [&] {
                database.look();
                return false;
            },
            20s);
        ASSERT_TRUE(child.finish(5s));
        EXPECT_EQ(1, child.exit_status()) << "signal " << child.signal();
    } else {
        EXPECT_TRUE(child.wait_until(
            [&] {
                database.look();
                return count_nonzero(read_samples(card.device.played_file)) > Jack_server::rate;
            },
            20s))
            << "no sound";
        database.look();
        child.stop(SIGINT, 5s);
        EXPECT_EQ(SIGINT, child.signal());
    }

    EXPECT_FALSE(database.empty())
        << "the program never opened JACK's database: the case shows nothing";
    for (const auto& [file, text] : database.texts()) {
        for (const char* written : {"ZEPHRA", "Error: ", "Sampling frecuency"}) {
            EXPECT_EQ(std::string::npos, text.find(written))
                << file << " holds \"" << written << "\"";
        }
    }
    Process_options listing;
    listing.environment = card.server->client_environment();
    listing.timeout = 10s;
    const Process_result listed = run_process(find_program("jack_property"), {"-l"}, listing);
    EXPECT_EQ(0, listed.exit_status) << listed.err;
    EXPECT_EQ(std::string::npos, listed.err.find("BDB")) << listed.err;
}

INSTANTIATE_TEST_SUITE_P(Shell, LiveClosedStandardStream, testing::ValuesIn(closed_streams_cases),
                         [](const testing::TestParamInfo<Closed_streams_case>& info) {
                             return std::string(info.param.name);
                         });

// `zephra ... > run.log`, interrupted (or ended by a fault) while it still
// sets up: whatever it printed before the step that takes long is in the
// file, as on a terminal, not lost in the program's buffer.
struct Output_in_a_file_case {
    const char* name;
    std::vector<std::string> arguments;
    Environment extra;
    // The capture side is a FIFO that nobody writes: the audio library waits
    // for the device while it starts.
    bool silent_device;
    // What the file holds after the banner.
    std::string after_the_banner;
};

void PrintTo(const Output_in_a_file_case& test_case, std::ostream* out) {
    *out << test_case.name;
}

const Output_in_a_file_case output_in_a_file_cases[] = {
    {"SlowPluginInstantiate",
     {"--module", sleepy},
     {{"ZEPHRA_SLEEPY_INSTANTIATE_MS", "60000"}},
     false,
     ""},
    {"DeviceThatDoesNotAnswer",
     {"--module", amp, "2"},
     {},
     true,
     amp_report() + settings_echo("44100", "512", "0.1", "0.1")},
};

class LiveOutputInAFile : public testing::TestWithParam<Output_in_a_file_case> {};

TEST_P(LiveOutputInAFile, HoldsWhatWasPrintedBeforeTheInterrupt) {
    const Output_in_a_file_case& test_case = GetParam();
    Free_card card(1000);
    Virtual_device device = card.device;
    device.extra = test_case.extra;
    if (test_case.silent_device) {
        device.input_file = card.dir.file("silent.fifo");
        ASSERT_EQ(0, mkfifo(device.input_file.c_str(), 0600));
    }
    const std::string printed = card.dir.file("stdout.log");
    const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    Spawn_options options;
    options.environment = device.environment();
    options.stdout_fd = out;
    Child child(ZEPHRA_BINARY, test_case.arguments, options);
    close(out);

    // The banner ends with an empty line, and so does the settings echo.
    const auto all_printed = [&] {
        const std::string text = file_text(printed);
        return text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0 &&
               text.size() >= test_case.after_the_banner.size() &&
               text.compare(text.size() - test_case.after_the_banner.size(),
                            test_case.after_the_banner.size(), test_case.after_the_banner) == 0;
    };
    EXPECT_TRUE(child.wait_until(all_printed, 10s))
        << "the file holds: [" << file_text(printed) << "]";
    EXPECT_TRUE(child.running()) << "the program did not wait where the case needs it to";
    child.stop(SIGINT, 5s);

    EXPECT_EQ(SIGINT, child.signal()) << child.err();
    EXPECT_EQ(test_case.after_the_banner, after_banner(file_text(printed)));
}

INSTANTIATE_TEST_SUITE_P(Shell, LiveOutputInAFile, testing::ValuesIn(output_in_a_file_cases),
                         [](const testing::TestParamInfo<Output_in_a_file_case>& info) {
                             return std::string(info.param.name);
                         });

// A device that never answers its open holds PortAudio's start for ever
// (here the capture side is a FIFO nobody writes). Twenty seconds into the
// call the run ends, naming it, after the settings it had echoed.
TEST(LiveSetUpBound, ADeviceThatNeverAnswersEndsTheRunNamingTheCall) {
    Free_card card(1000);
    card.device.input_file = card.dir.file("silent.fifo");
    ASSERT_EQ(0, mkfifo(card.device.input_file.c_str(), 0600));
    Spawn_options options;
    options.environment = card.device.environment();
    const auto start = std::chrono::steady_clock::now();
    Child child(ZEPHRA_BINARY, {"--module", amp, "2"}, options);

    ASSERT_TRUE(child.finish(40s)) << "still waiting after 40 s; stdout:\n" << child.out();
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(1, child.exit_status()) << child.err();
    EXPECT_GE(waited, 19.5);
    EXPECT_TRUE(ends_with(child.err(), unanswered_call_error("Pa_Initialize"))) << child.err();
    EXPECT_TRUE(ends_with(child.out(), settings_echo("44100", "512", "0.1", "0.1"))) << child.out();
}

// A plugin whose activate() takes longer than the notice's 10 s, as one
// that loads a large table may: the notice names the call, and the run
// then plays, the input exactly.
TEST(LiveSlowPluginActivate, SaysWhatItWaitsOnThenPlaysTheInputExactly) {
    constexpr std::size_t length = 100000;
    Free_card card(length);
    card.device.extra = {{"ZEPHRA_SLEEPY_ACTIVATE_MS", "12000"}};

    const Program_run run =
        play(card.device, {"--module", sleepy}, length, Console::pipe, nullptr, 40s);

    ASSERT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
    EXPECT_EQ(SIGINT, run.signal) << "exit status " << run.exit_status;
    EXPECT_TRUE(no_sanitizer_report(run.err));
    const std::string notice = plugin_call_notice("activate", "Sleepy copy", sleepy);
    const std::size_t told = run.err.find(notice);
    EXPECT_NE(std::string::npos, told) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find(notice, told + 1)) << "told twice: " << run.err;
    EXPECT_TRUE(starts_with(run.played, leading_zeros(run.played), card.input));
}

// Option values at which PortAudio's ALSA host divided by zero inside the
// open (the process died of SIGFPE with nothing printed): blocks of one
// frame with a latency of less than 3 frames, and latencies that wrap
// around to that (negative, or beyond 2^64 frames). The program suggests
// the least latency PortAudio can take instead, or a minute for a vast
// one (on the card without a clock, which takes any buffer, it asked for
// gigabytes), and says so in its echo; the values beside the edges go
// through as given.
struct Latency_case {
    std::vector<std::string> options;
    // The latencies as the echo shows them.
    const char* ilatency;
    const char* olatency;
};

const Latency_case latency_cases[] = {
    {{"--ilatency", "0", "--buffersize", "1"}, "6.87144e-05", "0.1"},
    {{"--ilatency", "0", "--olatency", "0", "--buffersize", "1"}, "6.87144e-05", "6.87144e-05"},
    {{"--ilatency", "0.00001", "--buffersize", "1"}, "6.87144e-05", "0.1"},
    // 2.9988 frames, the edge from below; 3.087 frames, from above.
    {{"--ilatency", "0.000068", "--buffersize", "1"}, "6.87144e-05", "0.1"},
    {{"--ilatency", "0.00007", "--buffersize", "1"}, "7e-05", "0.1"},
    // Two frames a block fill the four periods at any latency.
    {{"--ilatency", "0", "--buffersize", "2"}, "0", "0.1"},
    {{"--ilatency=-0.00002", "--buffersize", "1"}, "6.87144e-05", "0.1"},
    // -1.5 frames wrapped around to a buffer of 3 frames.
    {{"--ilatency=-0.000034", "--buffersize", "4"}, "0", "0.1"},
    // Beyond 2^64 frames, which PortAudio takes as none.
    {{"--ilatency", "1e15", "--buffersize", "1"}, "60", "0.1"},
};

TEST(LiveLatencyEdges, NoLatencyStopsTheProgramAndTheEchoShowsTheOneSuggested) {
    for (const char* clock : {"free", "jack"}) {
        Clocked_card clocked(10s);
        ASSERT_TRUE(clocked.server->ready()) << clocked.server->problem();
        int number = 0;
        for (const Latency_case& test_case : latency_cases) {
            SCOPED_TRACE(std::string(clock) + " card, " + describe(test_case.options));
            Free_card free(10000);
            Virtual_device device = std::string(clock) == "jack" ? clocked.device : free.device;
            // Each run's sound on its own.
            device.played_file = free.dir.file("played-" + std::to_string(++number) + ".raw");
            std::vector<std::string> arguments = test_case.options;
            arguments.insert(arguments.end(), {"--module", amp, "2"});

            const Program_run run = play(device, arguments, 2000);

            EXPECT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
            EXPECT_EQ(SIGINT, run.signal) << "exit status " << run.exit_status;
            EXPECT_TRUE(no_sanitizer_report(run.err));
            EXPECT_NE(std::string::npos,
                      run.out.find(settings_echo("44100", test_case.options.back(),
                                                 test_case.ilatency, test_case.olatency)))
                << run.out;
        }
    }
}

// How long a new JACK client waits for the server's answer; nothing when it
// got none within `patience`.
std::optional<double> seconds_until_jack_answers(const Jack_server& server,
                                                 std::chrono::milliseconds patience) {
    Spawn_options options;
    options.environment = server.client_environment();
    const auto start = std::chrono::steady_clock::now();
    Child lsp(find_program("jack_lsp"), {}, options);
    if (!lsp.finish(patience) || lsp.exit_status() != 0) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ctrl-Z stops a run, and every JACK client in it stops with it. A client
// that asks to hear of xruns then holds the server up once its socket is
// full of them (PortAudio's JACK host API opens one as it starts): ten
// seconds into a stop, a new client got no answer at all. On the card the
// program keeps that client closed, and the server answers others all
// through the stop. At a period of 64 frames PortAudio's probe of the jack
// PCM passes or fails by what its stack held (portaudio_start.h): where it
// fails, the program plays as the JACK client PortAudio, which asks for
// xruns, so a stop may hold the server up as long as it lasts (the case
// says how long a new client waited); a build with ThreadSanitizer mostly
// plays on the card.
TEST(LiveStoppedOnJack, AStoppedRunOnTheCardLeavesTheServerAnsweringAndSmallPeriodsPlayAsAClient) {
    struct Case {
        unsigned period;
        std::vector<std::string> extra;
    };
    for (const Case& run : {Case{512, {}}, Case{64, {"--buffersize", "64"}}}) {
        SCOPED_TRACE("JACK period " + std::to_string(run.period));
        Jack_settings settings;
        settings.period = run.period;
        Clocked_card card(60s, settings);
        ASSERT_TRUE(card.server->ready()) << card.server->problem();
        std::vector<std::string> arguments = run.extra;
        arguments.insert(arguments.end(), {"--module", amp, "2"});
        Spawn_options options;
        options.environment = card.device.environment();
        options.own_process_group = true;
        Child child(ZEPHRA_BINARY, arguments, options);
        const auto played = [&] { return count_nonzero(read_samples(card.device.played_file)); };
        const auto as_client = [&] {
            return jack_client_wiring(*card.server).find("PortAudio:out_0\n   system:playback_1") !=
                   std::string::npos;
        };
        // What PortAudio makes of a 64-frame period is its own (see
        // LiveSmallJackPeriods): besides playing, the run may end with the
        // device-gone error, or with the line of a call into PortAudio that
        // never returned, and then there is nothing to stop. A run that
        // idles on in silence, or ends otherwise, is the program's fault.
        const bool going =
            child.wait_until([&] { return played() >= Jack_server::rate / 2 || as_client(); }, 30s);
        if (run.period != 512 && !going && !child.running() && child.exit_status() == 1 &&
            (ends_with(child.err(), device_unavailable_error) || ended_unanswered(child))) {
            std::cout << "[ stopped  ] period " << run.period
                      << ": the run ended before it played: " << last_lines(child.err(), 1);
            continue;
        }
        ASSERT_TRUE(going) << "neither on the card nor the JACK client PortAudio ("
                           << (child.running() ? "running" : "ended") << "); JACK ports:\n"
                           << jack_client_wiring(*card.server) << "stdout:\n"
                           << child.out() << "stderr:\n"
                           << child.err();
        const bool on_card = !as_client();
#if !defined(__SANITIZE_THREAD__)
        EXPECT_EQ(run.period == 512, on_card) << jack_client_wiring(*card.server);
#endif

        ASSERT_EQ(0, kill(child.pid(), SIGSTOP));
        std::this_thread::sleep_for(10s);
        const std::optional<double> answered = seconds_until_jack_answers(*card.server, 5s);
        ASSERT_EQ(0, kill(child.pid(), SIGCONT));
        const std::size_t before = played();
        const bool sound_back =
            on_card &&
            child.wait_until([&] { return played() >= before + Jack_server::rate / 2; }, 10s);
        child.stop(SIGINT, 5s);

        std::cout << "[ stopped  ] period " << run.period << ", "
                  << (on_card ? "on the card" : "as the JACK client PortAudio")
                  << ": 10 s into the stop a new client "
                  << (answered ? "was answered in " + std::to_string(*answered) + " s"
                               : std::string("got no answer in 5 s"))
                  << "\n";
        if (on_card) {
            EXPECT_TRUE(answered) << "the stopped program held up the server";
            EXPECT_TRUE(sound_back) << child.err();
        }
        EXPECT_EQ(SIGINT, child.signal()) << child.err();
        EXPECT_TRUE(no_sanitizer_report(child.err()));
    }
}

// A plugin that never returns from run() (here one that sleeps for days
// after 200 blocks) stops the sound for good, and the device watch, which
// leaves a block in progress to the plugin, would wait for ever. Ten
// seconds into that block the run ends, naming the plugin: on the card
// without a clock, on the JACK-clocked card, and at a JACK period of 64
// frames, where the run is the JACK client PortAudio (but under
// ThreadSanitizer, see above).
TEST(LiveStuckPlugin, APluginStuckInOneBlockEndsTheRunNamingIt) {
    struct Case {
        const char* what;
        unsigned period;
        std::vector<std::string> extra;
    };
    const Environment stuck_after_200_blocks = {{"ZEPHRA_SLEEPY_EVERY", "200"},
                                                {"ZEPHRA_SLEEPY_MS", "259200000"}};
    const std::string line = "Error: the plugin e2e_sleepy (" + sleepy +
                             ") has been stuck in one block for 10 s; the sound stopped\n";
    for (const Case& run : {Case{"card without a clock", 0, {}}, Case{"JACK-clocked card", 512, {}},
                            Case{"JACK period 64", 64, {"--buffersize", "64"}}}) {
        SCOPED_TRACE(run.what);
        Jack_settings settings;
        settings.period = run.period;
        const bool clocked = run.period != 0;
        std::unique_ptr<Clocked_card> clocked_card =
            clocked ? std::make_unique<Clocked_card>(60s, settings) : nullptr;
        Free_card free_card(Jack_server::rate);
        if (clocked) {
            ASSERT_TRUE(clocked_card->server->ready()) << clocked_card->server->problem();
        }
        Virtual_device device = clocked ? clocked_card->device : free_card.device;
        device.extra = stuck_after_200_blocks;
        std::vector<std::string> arguments = run.extra;
        arguments.insert(arguments.end(), {"--module", sleepy});
        Spawn_options options;
        options.environment = device.environment();
        options.realtime_allowed = clocked;
        Child child(ZEPHRA_BINARY, arguments, options);
        ASSERT_TRUE(child.wait_until(
            [&] { return child.out().find(running_notice) != std::string::npos; }, 15s))
            << child.err();
        const auto noticed = std::chrono::steady_clock::now();
        const bool ended = child.finish(25s);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - noticed).count();
        child.stop(SIGKILL, 5s);

        std::cout << "[ stuck    ] " << run.what << ": " << (ended ? "ended " : "still ran ")
                  << seconds << " s after the running notice\n";
        EXPECT_TRUE(ended) << "the run went on silently";
        EXPECT_EQ(1, child.exit_status()) << child.err();
        EXPECT_TRUE(ends_with(child.err(), line)) << child.err();
        EXPECT_TRUE(no_sanitizer_report(child.err()));
    }
}

} // namespace
