// Runs a program the way a user or a script would, and keeps what it printed.
// Output is capped (and the child's file size limited) so that a runaway
// program cannot fill the machine.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct Process_result {
    std::string out;
    std::string err;
    // Exit status when the process exited, -1 otherwise.
    int exit_status = -1;
    // The signal that ended it, 0 if it exited.
    int signal = 0;
    bool timed_out = false;
};

struct Process_options {
    // Added to (or replacing in) the test's own environment.
    std::map<std::string, std::string> environment;
    std::chrono::milliseconds timeout{20000};
    std::size_t output_limit = 1 << 20;
};

Process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const Process_options& options = {});
