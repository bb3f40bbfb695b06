/*
 * Holds one child process together with copies of its program, arguments and options, so that the
 * same daemon can be started again later. Construction already starts it; waiting then polls the
 * caller's test while watching the child, so an early death is told apart from a daemon that is
 * merely slow. A restart swaps in a new child and a new log name, and requires that the previous
 * process has ended.
 */
#include "sound_servers/server_daemon.h"

#include "scratch_dir.h"

#include <signal.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr std::chrono::seconds grace(5);

} // namespace

Server_daemon::Server_daemon(std::string what, const std::string& program,
                             const std::vector<std::string>& arguments,
                             const Spawn_options& options)
    : what_(std::move(what)), program_(program), arguments_(arguments), options_(options),
      log_(options.log_file), child_(std::make_unique<Child>(program, arguments, options)) {}

Server_daemon::~Server_daemon() {
    stop();
}

bool Server_daemon::await(const std::function<bool()>& answers, Deadline deadline,
                          std::chrono::milliseconds step) {
    // Worked out before polling: once the deadline has passed, no time is left to report.
    const auto patience = std::chrono::round<std::chrono::seconds>(time_left(deadline)).count();
    switch (poll_until(answers, deadline, step, [this] { return !running(); })) {
    case Poll_end::held:
        problem_.clear();
        return true;
    case Poll_end::given_up:
        problem_ = what_ + " " + ended_text(*child_) + ": " + file_tail(log_);
        return false;
    case Poll_end::deadline_passed:
        problem_ =
            what_ + " did not answer in " + std::to_string(patience) + " s: " + file_tail(log_);
        return false;
    }
    return false;
}

void Server_daemon::stop() {
    child_->stop(SIGTERM, grace);
}

void Server_daemon::kill() {
    child_->stop(SIGKILL, grace);
}

void Server_daemon::start_again() {
    if (running()) {
        throw std::logic_error(what_ + " is still running");
    }
    Spawn_options options = options_;
    if (!options.log_file.empty()) {
        // Built from the first log name each time, so suffixes do not pile up: "daemon.log.2",
        // then "daemon.log.3".
        options.log_file += "." + std::to_string(++starts_);
    }
    log_ = options.log_file;
    child_ = std::make_unique<Child>(program_, arguments_, options);
}
