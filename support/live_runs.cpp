#include "live_runs.h"

#include "cpu_wait.h"

#include <iostream>
#include <utility>

const char* const starved_skip = "the machine starved";

namespace {

const char* outcome_name(Run_outcome outcome) {
    switch (outcome) {
    case Run_outcome::clean:
        return "clean";
    case Run_outcome::spoiled:
        return "spoiled";
    case Run_outcome::late:
        return "late";
    case Run_outcome::fault:
        return "a fault";
    }
    return "?";
}

// A run the case cannot judge the program by: spoiled on the way, or late
// while the machine starved it, whose pace is then in the verdict. It is
// tried again, and as the last run it is a starved skip if starved.
bool unjudged(const Judged_run& run) {
    return run.outcome == Run_outcome::spoiled || (run.outcome == Run_outcome::late && run.starved);
}

std::string run_text(const Judged_run& run, std::size_t number, const std::string& of = "") {
    return "run " + std::to_string(number) + of + " " + outcome_name(run.outcome) +
           (run.why.empty() ? "" : " (" + run.why + ")") + ", " +
           cpu_wait_text(run.cpu_wait_share, run.cpu_wait_worst) + (run.starved ? ", starved" : "");
}

} // namespace

Live_runs::Live_runs(std::string what) : what_(std::move(what)) {}

bool Live_runs::another() const {
    return runs_.empty() || (unjudged(runs_.back()) && runs() < most_runs);
}

void Live_runs::add(Judged_run run) {
    // One line: the test command reads a skip's reason from one.
    run.why = run.why.substr(0, run.why.find('\n'));
    runs_.push_back(std::move(run));
    std::cout << "[ live run ] " << what_ << ": "
              << run_text(runs_.back(), runs_.size(),
                          " of at most " + std::to_string(most_runs) + ":")
              << (another() ? "; tried again" : "") << "\n";
}

Verdict Live_runs::verdict() const {
    if (runs_.empty()) {
        return Verdict::failed;
    }
    const Judged_run& last = runs_.back();
    if (last.outcome == Run_outcome::clean) {
        return Verdict::passed;
    }
    return unjudged(last) && last.starved ? Verdict::starved : Verdict::failed;
}

std::string Live_runs::text() const {
    std::size_t starved = 0;
    std::string runs;
    for (std::size_t at = 0; at < runs_.size(); ++at) {
        starved += unjudged(runs_[at]) && runs_[at].starved ? 1 : 0;
        runs += (at > 0 ? "; " : "") + run_text(runs_[at], at + 1);
    }
    const std::string count =
        std::to_string(runs_.size()) + " run" + (runs_.size() == 1 ? "" : "s");
    switch (verdict()) {
    case Verdict::passed:
        return "passed in " + count + ": " + runs;
    case Verdict::starved:
        return std::string(starved_skip) + " " + std::to_string(starved) + " of " + count +
               " of a CPU, the last among them: " + runs;
    case Verdict::failed:
        break;
    }
    return "failed in " + count + (runs_.empty() ? "" : ": " + runs);
}
