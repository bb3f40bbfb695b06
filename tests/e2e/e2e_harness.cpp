#include "e2e_harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// The program is built with ThreadSanitizer too; what it cannot see inside
// ALSA and the servers' client libraries is listed there.
void add_sanitizer_options(Environment& environment) {
#if defined(__SANITIZE_THREAD__)
    const char* options = std::getenv("TSAN_OPTIONS");
    environment["TSAN_OPTIONS"] = std::string(options != nullptr ? options : "") +
                                  " suppressions=" ZEPHRA_SOURCE_DIR "/tests/e2e/tsan.supp";
#else
    (void)environment;
#endif
}

// When the running notice first appeared on the program's standard output.
class Notice_watch {
  public:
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

    void record(const Session& run) { runs_.push_back(run); }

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
    static void show(std::size_t number, const Session& run) {
        constexpr std::size_t shown_lines = 40;
        constexpr std::size_t shown_err = 6000;
        const std::vector<std::string> lines = lines_after_notice(run.out);
        std::cout << "[ program  ] run " << number << ": "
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

    std::vector<Session> runs_;
};

// Registered before the first case starts, so the first one is watched too.
const bool report_registered = (Failed_case_report::instance(), true);

// Only once everything wanted is written: an interrupted program loses
// whatever the device had not passed on yet.
void stop_as_a_user_does(Child& child, const Notice_watch& notice, Session& run) {
    run.seconds_after_notice = notice.seconds_since();
    child.stop(SIGINT, std::chrono::seconds(5));
    run.out = child.out();
    run.err = child.err();
    run.signal = child.signal();
    run.exit_status = child.exit_status();
    run.killed_by_test = child.killed_by_us();
    Failed_case_report::instance().record(run);
}

} // namespace

Environment Virtual_device::environment() const {
    Virtual_card card;
    card.input = input_file;
    card.output =
        played_direct ? played_file : bounded_output(played_file, played_limit * sizeof(float));
    card.clock = clock;
    card.jack_server = jack_server;
    Environment result = extra;
    result.merge(card.environment());
    add_sanitizer_options(result);
    return result;
}

Session play(const Virtual_device& device, const std::vector<std::string>& arguments,
             std::size_t wanted, Console console,
             const std::function<bool(const std::string&)>& printed, milliseconds patience) {
    Spawn_options options;
    options.environment = device.environment();
    options.console = console;
    // Flat out at real-time priority, a run without a clock would starve the
    // clocked runs beside it.
    options.realtime_allowed = device.clock != "free";
    Child child(ZEPHRA_BINARY, arguments, options);
    Notice_watch notice;
    Session run;
    run.reached = child.wait_until(
        [&] {
            if (!notice.seen(child.out()) || (printed && !printed(child.out()))) {
                return false;
            }
            // A full pipe means the samples wanted will not come any more.
            const std::vector<float> played = read_samples(device.played_file);
            return count_nonzero(played) >= wanted || played.size() >= device.played_limit;
        },
        patience);
    stop_as_a_user_does(child, notice, run);
    run.played = read_samples(device.played_file);
    return run;
}

Server_start start_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                      const std::vector<std::string>& arguments, milliseconds patience) {
    constexpr int most_starts = 3;
    Server_start start;
    for (int attempt = 1; attempt <= most_starts; ++attempt) {
        // The last attempt's recorder goes first: the server tells the
        // program's streams by the order they come.
        start.program.reset();
        start.session.reset();
        start.session = server.open_session(input, source);
        Spawn_options options;
        options.environment = start.session->client_environment();
        options.environment.merge(Environment(server.client_environment()));
        add_sanitizer_options(options.environment);
        options.console = Console::terminal;
        start.program = std::make_unique<Child>(ZEPHRA_BINARY, arguments, options);
        Child& program = *start.program;
        const auto deadline = steady_clock::now() + patience;
        if (start.session->connect(program, patience) &&
            program.wait_until(
                [&] { return count_nonzero(start.session->played()) > 0; },
                std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()))) {
            start.problem.clear();
            return start;
        }
        program.finish(std::chrono::seconds(5));
        start.problem =
            (start.session->problem().empty() ? "nothing was played" : start.session->problem()) +
            "\nstderr:\n" + program.err();
        const bool gave_up_at_start = !program.running() && program.exit_status() == 1 &&
                                      program.err().find("ContinuePoll(") != std::string::npos &&
                                      ends_with(program.err(), device_unavailable_error);
        if (!gave_up_at_start) {
            break;
        }
        std::cout << "[ retried  ] " << server.name() << ": start " << attempt
                  << ", PortAudio gave up on the device as the stream started\n";
    }
    return start;
}

Server_run play_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                   const std::vector<std::string>& arguments,
                   const std::function<bool(const std::vector<float>& played)>& enough,
                   milliseconds patience) {
    Server_run run;
    const auto deadline = steady_clock::now() + patience;
    Server_start start = start_on(server, source, input, arguments, patience);
    run.problem = start.problem;
    Server_session& session = *start.session;
    Child& child = *start.program;
    Notice_watch notice;
    std::optional<steady_clock::time_point> sounding;
    run.reached =
        run.problem.empty() &&
        child.wait_until(
            [&] {
                notice.seen(child.out());
                const std::vector<float> played = session.played();
                if (!sounding && count_nonzero(played) > 0) {
                    sounding = steady_clock::now();
                }
                if (sounding && run.out_at_start.empty() &&
                    steady_clock::now() - *sounding >= milliseconds(500)) {
                    run.out_at_start = child.out();
                }
                return notice.seen(child.out()) && !run.out_at_start.empty() && enough(played);
            },
            std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()));
    stop_as_a_user_does(child, notice, run);
    run.played = session.played();
    return run;
}

} // namespace e2e
