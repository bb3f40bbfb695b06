// Ours, not Boost.Process: it gives a child no terminal (Console::terminal) and reads a pipe only
// blocking or through Asio, not polled and kept bounded as pump() and Kept_output keep it.
#include "child_process.h"

#include "polling.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a child process, gathers its output and brings it to an end. The constructor prepares
// arguments, environment and descriptors, forks, and leaves the rest to become(), which ends in
// the new program or in exit 127. From then on nothing runs in the background: output moves only
// when pump() polls the read ends, so wait_until(), finish(), drain() and stop() pass it to their
// polling loops. Two pieces of state steer these loops: a read end set to -1 means that stream is
// over, and ended_ means the process has been reaped and its pid must no longer be used.
extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The child and everything it starts may write no larger file than this.
constexpr rlim_t file_size_limit = 64 << 20;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Inherited entries go in first, so a change with the same name replaces them. Only the first '='
// splits an entry: "A=b=c" gives the name "A" and the value "b=c".
std::vector<std::string> merged_environment(const Environment& changes) {
    Environment merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            merged[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        merged[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : merged) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The result points into the strings of `texts`, which must therefore outlive it and stay
// unaltered until the exec. The closing null is what execve takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// A terminal whose output is passed on unchanged ("\n" stays "\n"), so the
// program's lines can be compared as they are written.
void open_raw_terminal(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("posix_openpt");
    }
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        fail("open terminal");
    }
    // Done before the fork, so the child's first line already meets the raw settings.
    termios settings{};
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
}

// Both ends are close-on-exec from their creation. A write end leaked into another program would
// hold back the end of file for as long as that program ran.
void make_pipe(int& read_end, int& write_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    read_end = ends[0];
    write_end = ends[1];
}

// Setting the descriptor to -1 makes a second call harmless, when the number may already belong to
// another file, and tells the polling loops that the stream has ended.
void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// At most the three standard streams are closed.
constexpr std::size_t most_closed = 3;

// Plain values and a fixed array, filled before the fork, so become() can read them without
// allocating. A negative `cpu` leaves the affinity as inherited.
struct Child_setup {
    pid_t parent;
    int out_fd;
    int err_fd;
    bool limit_file_size;
    int cpu;
    bool realtime_allowed;
    bool own_process_group;
    int closed[most_closed];
    std::size_t closed_count;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const char* program, char* const* argv, char* const* envp,
                         const Child_setup& setup) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl. If it died before, the
    // child already has another parent and leaves here.
    if (getppid() != setup.parent) {
        _exit(127);
    }
    if (setup.own_process_group) {
        setpgid(0, 0);
    }
    // A blocked mask and ignored signals survive an exec. Without this reset a program started
    // from a host that ignores SIGPIPE, say, would ignore it too.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) {
        signal(signal_number, SIG_DFL);
    }
    const int null_fd = open("/dev/null", O_RDONLY);
    // The copies made by dup2 are not close-on-exec, so they stay open in the program while the
    // originals vanish at the exec.
    dup2(null_fd, STDIN_FILENO);
    dup2(setup.out_fd, STDOUT_FILENO);
    dup2(setup.err_fd, STDERR_FILENO);
    // Comes after the dup2 calls, which would otherwise open the closed streams again.
    for (std::size_t at = 0; at < setup.closed_count; ++at) {
        close(setup.closed[at]);
    }
    if (setup.limit_file_size) {
        const rlimit file_size{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    }
    if (setup.cpu >= 0) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(setup.cpu, &only);
        sched_setaffinity(0, sizeof only, &only);
    }
    if (!setup.realtime_allowed) {
        // Root keeps the capability across the exec unless it leaves the
        // bounding set; anyone else needs an rtprio limit above 0.
        prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
        const rlimit no_realtime{0, 0};
        setrlimit(RLIMIT_RTPRIO, &no_realtime);
    }
    execve(program, argv, envp);
    // Reached only when execve fails. _exit leaves out the exit handlers and buffered output
    // copied from the parent, which exit would run and write a second time.
    _exit(127);
}

// Makes one read of at most 65536 bytes, so a longer output takes several calls. An interrupted or
// empty-handed read leaves the descriptor open for the next try; end of file or another error
// closes it.
void append_from(int& fd, Kept_output& text, std::size_t limit) {
    char chunk[65536];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        text.append(chunk, static_cast<std::size_t>(count), limit);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal whose other side is closed by everyone reads as EIO.
        close_fd(fd);
    }
}

} // namespace

std::string ended_text(const Child& child) {
    return "ended (exit status " + std::to_string(child.exit_status()) + ", signal " +
           std::to_string(child.signal()) + ")";
}

// Returns an empty string when nothing executable is found. With PATH "/usr/bin:/bin", the name
// "ls" is tried as "/usr/bin/ls", then as "/bin/ls", and the first hit wins.
std::string find_program(const std::string& name) {
    // A path, as for a program unpacked into the build tree, is the program.
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : "";
    }
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = directory + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const Spawn_options& options)
    : output_limit_(options.output_limit) {
    // Everything the child needs is made before the fork.
    std::vector<std::string> argument_texts{program};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment_texts = merged_environment(options.environment);
    const std::vector<char*> argv = pointers(argument_texts);
    const std::vector<char*> envp = pointers(environment_texts);

    int out_write = -1;
    int err_write = -1;
    if (!options.log_file.empty()) {
        out_write = open(options.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_write < 0) {
            fail("open " + options.log_file);
        }
        // Both streams share one descriptor and so one file offset, which makes their lines follow
        // each other instead of overwriting.
        err_write = out_write;
    } else {
        if (options.stdout_fd >= 0) {
            // A duplicate, because the parent closes out_write after the fork and the caller's own
            // descriptor has to stay open.
            out_write = fcntl(options.stdout_fd, F_DUPFD_CLOEXEC, 0);
            if (out_write < 0) {
                fail("dup standard output");
            }
        } else if (options.console == Console::terminal) {
            open_raw_terminal(out_fd_, out_write);
        } else {
            make_pipe(out_fd_, out_write);
        }
        make_pipe(err_fd_, err_write);
    }
    Child_setup setup{getpid(),
                      out_write,
                      err_write,
                      options.limit_file_size,
                      options.cpu,
                      options.realtime_allowed,
                      options.own_process_group,
                      {},
                      0};
    for (const int fd : options.closed_streams) {
        // The count is checked before the store below, so a fourth entry throws instead of running
        // past the array.
        if (fd < STDIN_FILENO || fd > STDERR_FILENO || setup.closed_count == most_closed) {
            throw std::invalid_argument("only standard streams can be closed, each once");
        }
        setup.closed[setup.closed_count++] = fd;
    }
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        become(argv[0], argv.data(), envp.data(), setup);
    }
    // While the parent held a write end, its read end would never report the end, and finish()
    // would run out its patience. With a log file both numbers are the same, hence the comparison
    // before the second close.
    close(out_write);
    if (err_write != out_write) {
        close(err_write);
    }
}

// A child still running is killed and waited for, so no zombie remains. Output not yet read is
// dropped.
Child::~Child() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        killed_ = true;
        reap(true);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Collects the exit status once; the early return matters because the system may give a reaped pid
// to another process. Without `block`, waitpid returns 0 for a child still running and nothing
// changes.
void Child::reap(bool block) {
    if (ended_) {
        return;
    }
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        ended_ = true;
        if (WIFEXITED(status)) {
            exit_status_ = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            signal_ = WTERMSIG(status);
        }
    }
}

// Not a mere query: it reaps a child that has ended, which fills in the exit status or signal.
bool Child::running() {
    reap(false);
    return !ended_;
}

// Not a number once the child has been reaped or when its clock can't be read. 2 s and 500000000
// ns give 2.5.
double Child::cpu_seconds() const {
    clockid_t clock;
    timespec now{};
    if (ended_ || clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return std::nan("");
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Child::pump(milliseconds wait) {
    pollfd fds[2];
    int* owners[2];
    nfds_t count = 0;
    for (int* fd : {&out_fd_, &err_fd_}) {
        if (*fd >= 0) {
            fds[count] = {*fd, POLLIN, 0};
            owners[count++] = fd;
        }
    }
    // With no stream left to poll, sleeping keeps the caller's loop from spinning while it waits
    // for the process itself.
    if (count == 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    if (poll(fds, count, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // POLLHUP alone also leads to a read, since only the read that finds the end closes the
        // descriptor. Otherwise poll would return at once for ever.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            append_from(*owners[i], owners[i] == &out_fd_ ? out_ : err_, output_limit_);
        }
    }
}

bool Child::wait_until(const std::function<bool()>& condition, milliseconds patience) {
    const Poll_end end = poll_until(
        condition, steady_clock::now() + patience, milliseconds(10), [this] { return !running(); },
        pumping());
    // The child has ended, but its last output may still lie in the pipe, so that is read before
    // the condition gets its final say. The 5 s bound the wait when a process the child started
    // holds the pipe open.
    if (end == Poll_end::given_up) {
        drain(std::chrono::seconds(5));
        return condition();
    }
    return end == Poll_end::held;
}

// True only when the child has ended and both read ends are closed. A descendant that keeps a
// write end open delays this even after the child's own exit.
bool Child::finish(milliseconds patience) {
    return poll_until([this] { return !running() && out_fd_ < 0 && err_fd_ < 0; },
                      steady_clock::now() + patience, milliseconds(10), {},
                      pumping()) == Poll_end::held;
}

void Child::drain(milliseconds patience) {
    poll_until([this] { return out_fd_ < 0 && err_fd_ < 0; }, steady_clock::now() + patience,
               milliseconds(50), {}, pumping());
}

// Output is pumped during the grace, so a child blocked on a full pipe can go on to its exit. The
// signals go to the child alone, not to its process group.
void Child::stop(int signal_number, milliseconds grace) {
    if (running()) {
        kill(pid_, signal_number);
        poll_until([this] { return !running(); }, steady_clock::now() + grace, milliseconds(10), {},
                   pumping());
        if (running()) {
            kill(pid_, SIGKILL);
            killed_ = true;
            reap(true);
        }
    }
    drain(std::chrono::seconds(5));
}

// The function holds `this`, so it must not outlive the Child.
std::function<void(milliseconds)> Child::pumping() {
    return [this](milliseconds wait) { pump(wait); };
}

Process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const Process_options& options) {
    Spawn_options spawn;
    spawn.environment = options.environment;
    spawn.output_limit = options.output_limit;
    Child child(program, arguments, spawn);
    Process_result result;
    if (!child.finish(options.timeout)) {
        // Set before stop(), so a run cut off here can be told from a child killed by someone
        // else's SIGKILL.
        result.timed_out = true;
        child.stop(SIGKILL, milliseconds(0));
    }
    result.out = child.out();
    result.err = child.err();
    result.exit_status = child.exit_status();
    result.signal = child.signal();
    return result;
}

// The highest CPU number in this thread's affinity mask: 5 for a mask of 0, 2 and 5. It is 0 if
// the mask can't be read, as the set then stays empty.
int last_allowed_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            last = cpu;
        }
    }
    return last;
}
