#include "e2e_harness.h"

#include "polling.h"
#include "text_lines.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

void add_sanitizer_options(Environment& environment) {
    for (const auto& [key, value] : sanitizer_environment()) {
        environment[key] = value;
    }
}

// When the running notice first appeared on the program's standard output.
class Notice_watch {
  public:
    // The time is taken by the first poll that finds the notice, so it can lag the printing by one
    // polling interval. Once set it stays, and the output is not searched again.
    bool seen(const std::string& out) {
        if (!at_ && out.find(running_notice) != std::string::npos) {
            at_ = steady_clock::now();
        }
        return at_.has_value();
    }
    double seconds_since() const {
        return at_ ? std::chrono::duration<double>(steady_clock::now() - *at_).count() : 0;
    }

  private:
    std::optional<steady_clock::time_point> at_;
};

// What a failed case shows of each run of the program it made: the status
// lines (whether the program saw the dropout that the samples show) and
// standard error (what PortAudio and the servers said meanwhile). Kept
// from the start of each case to its end.
class Failed_case_report : public testing::EmptyTestEventListener {
  public:
    static Failed_case_report& instance() {
        // Handed to GoogleTest, which deletes it at the end of the program.
        static Failed_case_report* const report = [] {
            auto* created = new Failed_case_report;
            testing::UnitTest::GetInstance()->listeners().Append(created);
            return created;
        }();
        return *report;
    }

    void record(const Program_run& run) { runs_.push_back(run); }

    // Clearing here as well drops anything recorded between two cases, which would otherwise be
    // shown under the wrong one.
    void OnTestStart(const testing::TestInfo&) override { runs_.clear(); }

    void OnTestEnd(const testing::TestInfo& info) override {
        if (info.result() != nullptr && info.result()->Failed()) {
            for (std::size_t at = 0; at < runs_.size(); ++at) {
                show(at + 1, runs_[at]);
            }
        }
        runs_.clear();
    }

  private:
    static void show(std::size_t number, const Program_run& run) {
        constexpr std::size_t shown_lines = 40;
        constexpr std::size_t shown_err = 6000;
        const std::vector<std::string> lines = lines_after_notice(run.out);
        std::cout << "[ program  ] run " << number << ": "
                  << cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst)
                  << (run.starved ? ", starved" : "") << "; "
                  << (run.signal != 0 ? "signal " + std::to_string(run.signal)
                                      : "exit status " + std::to_string(run.exit_status))
                  << ", " << lines.size() << " lines after the running notice"
                  << (lines.size() > shown_lines ? ", the first " + std::to_string(shown_lines)
                                                 : std::string())
                  << ":\n";
        for (std::size_t at = 0; at < lines.size() && at < shown_lines; ++at) {
            std::cout << "  " << lines[at] << "\n";
        }
        std::cout << "[ program  ] run " << number << ", standard error"
                  << (run.err.size() > shown_err ? " (its end)" : "") << ":\n"
                  << run.err.substr(run.err.size() > shown_err ? run.err.size() - shown_err : 0)
                  << "\n";
    }

    std::vector<Program_run> runs_;
};

// Registered before the first case starts, so the first one is watched too.
const bool report_registered = (Failed_case_report::instance(), true);

// Counts newlines after the notice, so a line still being written does not count: "a\nb\nc" after
// it gives 2. Without the notice the count is 0.
std::size_t status_lines(const std::string& out) {
    const std::size_t notice = out.find(running_notice);
    return notice == std::string::npos
               ? 0
               : static_cast<std::size_t>(std::count(
                     out.begin() + static_cast<std::ptrdiff_t>(notice + running_notice.size()),
                     out.end(), '\n'));
}

void keep_progress(Program_run& run, std::size_t recorded, const std::string& out) {
    const Progress now{recorded, status_lines(out)};
    if (run.progress.empty() || run.progress.back().recorded != now.recorded ||
        run.progress.back().status_lines != now.status_lines) {
        run.progress.push_back(now);
    }
}

// Only once everything wanted is written: an interrupted program loses
// whatever the device had not passed on yet.
void stop_as_a_user_does(Child& child, const Notice_watch& notice, Cpu_wait_watch& cpu_wait,
                         Program_run& run) {
    run.seconds_after_notice = notice.seconds_since();
    cpu_wait.sample_now();
    run.cpu_wait_share = cpu_wait.share();
    run.cpu_wait_worst = cpu_wait.worst_share();
    run.starved = cpu_wait.starved();
    child.stop(SIGINT, std::chrono::seconds(5));
    run.out = child.out();
    run.err = child.err();
    run.signal = child.signal();
    run.exit_status = child.exit_status();
    run.killed_by_test = child.killed_by_us();
    Failed_case_report::instance().record(run);
}

} // namespace

// The program is built with ThreadSanitizer too; what it cannot see inside
// ALSA and the servers' client libraries is listed there.
Environment sanitizer_environment() {
#if defined(__SANITIZE_THREAD__)
    const char* options = std::getenv("TSAN_OPTIONS");
    return {{"TSAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                 " suppressions=" ZEPHRA_SOURCE_DIR "/tests/e2e/tsan.supp"}};
#else
    return {};
#endif
}

std::string reported_near(const Program_run& run, std::size_t at, std::size_t margin) {
    constexpr std::size_t shown = 5;
    const std::size_t from = at > margin ? at - margin : 0;
    const std::size_t to = at + margin;
    const std::vector<std::string> lines = lines_after_notice(run.out);
    std::size_t printed = 0;
    std::size_t near = 0;
    std::string which;
    for (const Progress& progress : run.progress) {
        for (; printed < progress.status_lines && printed < lines.size(); ++printed) {
            if (progress.recorded < from || progress.recorded > to) {
                continue;
            }
            if (++near <= shown) {
                which += (near > 1 ? ", \"" : " \"") + lines[printed] + "\" with " +
                         std::to_string(progress.recorded) + " recorded";
            }
        }
    }
    const std::string window = "while the recording went from sample " + std::to_string(from) +
                               " to " + std::to_string(to) + " (" + std::to_string(lines.size()) +
                               " in the whole run)";
    if (near == 0) {
        return "the program printed no status line " + window +
               ": a dropout there is one it did not report";
    }
    return "the program printed " + std::to_string(near) + " status lines " + window + ":" + which +
           (near > shown ? ", ..." : "") + ": a dropout it reported";
}

Environment block_witness(const std::string& record) {
    return {{"LD_PRELOAD", ZEPHRA_BLOCK_WITNESS},
            {"ZEPHRA_BLOCK_WITNESS", record},
            {"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0"}};
}

std::vector<Witnessed_block> witnessed_blocks(const std::string& record) {
    std::vector<Witnessed_block> blocks;
    for (const std::string& line : lines_without_newlines(file_text(record))) {
        Witnessed_block block;
        if (std::istringstream(line) >> block.at_ns >> block.frames >> block.flags >>
            block.adc_time >> block.dac_time) {
            blocks.push_back(block);
        }
    }
    return blocks;
}

Environment Virtual_device::environment() const {
    Virtual_card card;
    card.input = input_file;
    // The limit is in samples and the pipe takes bytes: 48000 samples of a four-byte float make
    // 192000.
    card.output =
        played_direct ? played_file : bounded_output(played_file, played_limit * sizeof(float));
    card.clock = clock;
    card.jack_server = jack_server;
    Environment result = extra;
    result.merge(card.environment());
    add_sanitizer_options(result);
    return result;
}

Program_run play(const Virtual_device& device, const std::vector<std::string>& arguments,
                 std::size_t wanted, Console console,
                 const std::function<bool(const std::string&)>& printed, milliseconds patience) {
    Spawn_options options;
    options.environment = device.environment();
    options.console = console;
    // Flat out at real-time priority, a run without a clock would starve the
    // clocked runs beside it.
    options.realtime_allowed = device.clock != "free";
    Cpu_wait_watch cpu_wait;
    Child child(ZEPHRA_BINARY, arguments, options);
    Notice_watch notice;
    Program_run run;
    run.reached = child.wait_until(
        [&] {
            cpu_wait.sample();
            if (!notice.seen(child.out()) || (printed && !printed(child.out()))) {
                return false;
            }
            // A full pipe means the samples wanted will not come any more.
            const std::vector<float> played = read_samples(device.played_file);
            keep_progress(run, played.size(), child.out());
            return count_nonzero(played) >= wanted || played.size() >= device.played_limit;
        },
        patience);
    stop_as_a_user_does(child, notice, cpu_wait, run);
    run.played = read_samples(device.played_file);
    return run;
}

Server_start start_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                      const std::vector<std::string>& arguments, milliseconds patience, int cpu) {
    Server_start start;
    Cpu_wait_watch cpu_wait;
    start.session = server.open_session(input, source);
    Spawn_options options;
    options.environment = start.session->client_environment();
    options.environment.merge(Environment(server.client_environment()));
    add_sanitizer_options(options.environment);
    options.console = Console::terminal;
    options.cpu = cpu;
    start.program = std::make_unique<Child>(ZEPHRA_BINARY, arguments, options);
    Child& program = *start.program;
    const auto deadline = steady_clock::now() + patience;
    const bool heard = start.session->connect(program, patience) &&
                       program.wait_until(
                           [&] {
                               cpu_wait.sample();
                               return count_nonzero(start.session->played()) > 0;
                           },
                           time_left(deadline));
    cpu_wait.sample_now();
    start.cpu_wait_share = cpu_wait.share();
    start.cpu_wait_worst = cpu_wait.worst_share();
    start.starved = cpu_wait.starved();
    if (heard) {
        return start;
    }
    program.finish(std::chrono::seconds(5));
    start.problem =
        (start.session->problem().empty() ? "nothing was played" : start.session->problem()) +
        "\nstderr:\n" + program.err();
    start.gave_up_at_start =
        !program.running() && program.exit_status() == 1 && portaudio_gave_up(program.err());
    return start;
}

bool portaudio_gave_up(const std::string& err) {
    return err.find("ContinuePoll(") != std::string::npos &&
           ends_with(err, device_unavailable_error);
}

void judge(const Live_runs& runs) {
    if (runs.verdict() == Verdict::starved) {
        GTEST_SKIP() << runs.text();
    }
    EXPECT_NE(runs.verdict(), Verdict::failed) << runs.text();
}

Judged_run judged_start(const Server_start& start) {
    Judged_run judged;
    if (start.gave_up_at_start) {
        judged.outcome = Run_outcome::spoiled;
        judged.why = "PortAudio gave up on the device as the stream started";
    } else if (!start.problem.empty()) {
        judged.outcome = start.starved ? Run_outcome::spoiled : Run_outcome::fault;
        judged.why = "it never got going: " + start.problem.substr(0, start.problem.find('\n'));
    }
    judged.cpu_wait_share = start.cpu_wait_share;
    judged.cpu_wait_worst = start.cpu_wait_worst;
    judged.starved = start.starved;
    return judged;
}

Server_run play_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                   const std::vector<std::string>& arguments,
                   const std::function<bool(const std::vector<float>& played)>& enough,
                   milliseconds patience) {
    Server_run run;
    const auto deadline = steady_clock::now() + patience;
    Cpu_wait_watch cpu_wait;
    Server_start start = start_on(server, source, input, arguments, patience);
    run.problem = start.problem;
    run.gave_up_at_start = start.gave_up_at_start;
    Server_session& session = *start.session;
    Child& child = *start.program;
    Notice_watch notice;
    std::optional<steady_clock::time_point> sounding;
    const auto played_enough = [&] {
        cpu_wait.sample();
        notice.seen(child.out());
        const std::vector<float> played = session.played();
        keep_progress(run, played.size(), child.out());
        if (!sounding && count_nonzero(played) > 0) {
            sounding = steady_clock::now();
        }
        if (sounding && run.out_at_start.empty() &&
            steady_clock::now() - *sounding >= milliseconds(500)) {
            run.out_at_start = child.out();
        }
        return notice.seen(child.out()) && !run.out_at_start.empty() && enough(played);
    };
    run.reached = run.problem.empty() && child.wait_until(played_enough, time_left(deadline));
    stop_as_a_user_does(child, notice, cpu_wait, run);
    run.played = session.played();
    return run;
}

} // namespace e2e
