/*
 * Starts a program in a forked child, collects its standard output and error through two pipes,
 * and reports how it ended. The parent polls both pipes together, so a child that fills one while
 * the other is quiet does not block. Reading goes on until both streams close or the deadline
 * passes, and only then is the child reaped and its status decoded.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

// Does one read per call, so it should follow a poll that reported the descriptor. What exceeds
// the limit is still read but dropped, which keeps the child from blocking on a full pipe: with
// 4000 bytes kept and a limit of 4096, a chunk adds at most 96.
void append_limited(int fd, std::string& text, std::size_t limit, bool& open) {
    char chunk[4096];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count <= 0) {
        open = false;
        return;
    }
    const std::size_t room = limit > text.size() ? limit - text.size() : 0;
    text.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(count)));
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& arguments,
                             const Process_options& options, int out_fd, int err_fd) {
    // The copies made by dup2 do not inherit close-on-exec, so they survive execv while the pipe
    // descriptors themselves are closed.
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    // Children of a test never write large files.
    rlimit file_size{64 << 20, 64 << 20};
    setrlimit(RLIMIT_FSIZE, &file_size);
    for (const auto& [name, value] : options.environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit leaves the stdio buffers copied from the parent
    // unflushed, and 127 is the shell's status for a command not found.
    _exit(127);
}

} // namespace

Process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const Process_options& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        exec_child(program, arguments, options, out_pipe[1], err_pipe[1]);
    }
    // The parent has to drop its write ends, or the pipes would never report end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);

    Process_result result;
    bool out_open = true;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (out_open || err_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out_pipe[0], static_cast<short>(out_open ? POLLIN : 0), 0},
                         {err_pipe[0], static_cast<short>(err_open ? POLLIN : 0), 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        // A hang-up can come without data, and the read that then returns 0 is what marks the
        // stream closed.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) {
            append_limited(out_pipe[0], result.out, options.output_limit, out_open);
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) {
            append_limited(err_pipe[0], result.err, options.output_limit, err_open);
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}
