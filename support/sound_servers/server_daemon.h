// One daemon of a private server (jackd, pipewire, pulseaudio, a bus, a
// session manager), whatever the server: started with its output in its log,
// waited for until it answers, and ended by its PID, SIGTERM first and
// SIGKILL after a grace, so that a daemon that hangs on its way out cannot
// hold up the test. Once ended it can be started again as it was, on the
// same sockets and folders, as a user restarts a crashed server under the
// clients that still run. The servers differ only in what they start and in
// what counts as an answer.
#pragma once

#include "child_process.h"
#include "polling.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Server_daemon {
  public:
    // `what` names it in the problem; `options.log_file` is its log.
    Server_daemon(std::string what, const std::string& program,
                  const std::vector<std::string>& arguments, const Spawn_options& options);
    // Stops it, as stop() does, if it still runs.
    ~Server_daemon();
    Server_daemon(const Server_daemon&) = delete;
    Server_daemon& operator=(const Server_daemon&) = delete;

    // Asks `answers` every `step` until it holds; false, with the problem and
    // the end of the log, when the daemon ended first or the deadline passed.
    bool await(const std::function<bool()>& answers, Deadline deadline,
               std::chrono::milliseconds step);
    const std::string& problem() const { return problem_; }

    bool running() { return child_->running(); }
    pid_t pid() const { return child_->pid(); }
    // SIGTERM, then SIGKILL if it has not ended within the grace.
    void stop();
    // SIGKILL at once, as when it crashes.
    void kill();
    // Once it has ended: the same program with the same arguments and
    // environment, logging to a new file beside the first ("daemon.log.2"),
    // so the log of its death is kept. await() then tells when it answers.
    void start_again();

  private:
    std::string what_;
    std::string program_;
    std::vector<std::string> arguments_;
    Spawn_options options_;
    int starts_ = 1;
    std::string log_;
    std::unique_ptr<Child> child_;
    std::string problem_;
};
