#include "e2e_harness.h"

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Enough for everything the program prints in a test; more is a fault of its
// own and is cut off rather than kept.
constexpr std::size_t text_limit = 1 << 20;
// The program and everything it starts may write no larger file than this.
constexpr rlim_t file_size_limit = 64 << 20;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string find_program(const std::string& name) {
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
    termios settings{};
    tcgetattr(slave, &settings);
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
}

void make_pipe(int& read_end, int& write_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    read_end = ends[0];
    write_end = ends[1];
}

void close_fd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become(const char* program, char* const* argv, char* const* envp, pid_t parent,
                         int out_fd, int err_fd, bool limit_file_size, int cpu) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE}) {
        signal(signal_number, SIG_DFL);
    }
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    if (limit_file_size) {
        const rlimit file_size{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &file_size);
    }
    if (cpu >= 0) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        sched_setaffinity(0, sizeof only, &only);
    }
    execve(program, argv, envp);
    _exit(127);
}

void append_from(int& fd, std::string& text) {
    char chunk[65536];
    const ssize_t count = read(fd, chunk, sizeof chunk);
    if (count > 0) {
        const std::size_t room = text.size() < text_limit ? text_limit - text.size() : 0;
        text.append(chunk, std::min(room, static_cast<std::size_t>(count)));
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal whose other side is closed by everyone reads as EIO.
        close_fd(fd);
    }
}

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string quoted_for_shell(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

constexpr int jack_name_pool = 6;

// JACK keeps one table of servers for the whole machine in /dev/shm, with
// room for eight, and never reclaims the entry of a server that died under
// another name: a few crashed servers of anyone's would make every later run
// fail to start one. Where it may (as root), each test process therefore
// gets a /dev/shm of its own, which the servers it starts and whatever a
// killed one leaves behind vanish with. Done before any thread exists, as
// unsharing requires.
const bool private_shared_memory = [] {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777,size=1g") == 0;
}();

// An abstract socket address is free again as soon as the process that bound
// it is gone, however it ended, and leaves no file behind.
int lock_name(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    const std::string key = "zephra-e2e-lock-" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// JACK leaves the semaphores of clients that were killed (as the program
// always is) in /dev/shm, named after the server; with the server gone and
// its name still locked, every one of them is ours.
void remove_server_files(const std::string& server) {
    const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    const std::string sockets = "jack_" + server + "_";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(semaphores, 0) == 0 || name.rfind(sockets, 0) == 0) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

// The ports of the JACK server of that name; none when no server answers.
std::vector<std::string> jack_ports(const std::string& server) {
    Process_options options;
    options.environment = {{"JACK_DEFAULT_SERVER", server}, {"JACK_NO_START_SERVER", "1"}};
    options.timeout = milliseconds(5000);
    const Process_result listed = run_process(find_program("jack_lsp"), {}, options);
    std::vector<std::string> result;
    if (listed.exit_status != 0) {
        return result;
    }
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            result.push_back(line);
        }
    }
    return result;
}

std::size_t count_nonzero(const std::vector<float>& samples) {
    return static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }));
}

} // namespace

Scratch_dir::Scratch_dir()
    : Scratch_dir([] {
          const char* base = std::getenv("TMPDIR");
          return std::string(base != nullptr && *base != '\0' ? base : "/tmp");
      }()) {}

Scratch_dir::Scratch_dir(const std::string& base) {
    std::string pattern = base + "/zephra-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = pattern;
}

Scratch_dir::~Scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string unique_name(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

void write_samples(const std::string& path, const std::vector<float>& samples) {
    static_assert(sizeof(float) == 4, "the card's samples are 32-bit floats");
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<float> read_samples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) {
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    }
    return samples;
}

std::vector<float> test_signal(std::size_t count) {
    std::vector<float> samples;
    samples.reserve(count);
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint32_t bits = static_cast<std::uint32_t>(state >> 32);
        // 1 to 2^20 - 1 steps of 2^-20, never zero.
        const float magnitude = static_cast<float>((bits & 0xFFFFFu) | 1u) / 1048576.0f;
        samples.push_back((bits & 0x80000000u) != 0 ? -magnitude : magnitude);
    }
    return samples;
}

std::size_t leading_zeros(const std::vector<float>& samples) {
    const auto first =
        std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    return static_cast<std::size_t>(first - samples.begin());
}

std::vector<float> without_zeros(const std::vector<float>& samples) {
    std::vector<float> result;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(result),
                 [](float s) { return s != 0.0f; });
    return result;
}

std::size_t inner_gaps(const std::vector<float>& samples, std::size_t signal_length) {
    std::size_t gaps = 0;
    std::size_t signal_seen = 0;
    bool in_gap = false;
    for (const float sample : samples) {
        if (signal_seen == signal_length) {
            break;
        }
        if (sample != 0.0f) {
            gaps += signal_seen > 0 && in_gap ? 1 : 0;
            ++signal_seen;
            in_gap = false;
        } else {
            in_gap = true;
        }
    }
    return gaps;
}

testing::AssertionResult starts_with(const std::vector<float>& played, std::size_t offset,
                                     const std::vector<float>& expected) {
    if (played.size() < offset + expected.size()) {
        return testing::AssertionFailure() << "only " << played.size() << " samples played, "
                                           << offset + expected.size() << " needed";
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&played[offset + i], &expected[i], sizeof(float)) != 0) {
            return testing::AssertionFailure()
                   << "sample " << i << " (played at " << offset + i << ") is "
                   << played[offset + i] << ", expected " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult no_sanitizer_report(const std::string& err) {
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
        const std::size_t found = err.find(mark);
        if (found != std::string::npos) {
            return testing::AssertionFailure() << err.substr(found, 4000);
        }
    }
    return testing::AssertionSuccess();
}

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             const Spawn_options& options) {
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
        err_write = out_write;
    } else if (options.stdout_fd >= 0) {
        out_write = fcntl(options.stdout_fd, F_DUPFD_CLOEXEC, 0);
        if (out_write < 0) {
            fail("dup standard output");
        }
        make_pipe(err_fd_, err_write);
    } else {
        if (options.console == Console::terminal) {
            open_raw_terminal(out_fd_, out_write);
        } else {
            make_pipe(out_fd_, out_write);
        }
        make_pipe(err_fd_, err_write);
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        become(argv[0], argv.data(), envp.data(), parent, out_write, err_write,
               options.limit_file_size, options.cpu);
    }
    close(out_write);
    if (err_write != out_write) {
        close(err_write);
    }
}

Child::~Child() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        killed_ = true;
        reap(true);
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
}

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

bool Child::running() {
    reap(false);
    return !ended_;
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
    if (count == 0) {
        std::this_thread::sleep_for(wait);
        return;
    }
    if (poll(fds, count, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            append_from(*owners[i], owners[i] == &out_fd_ ? out_ : err_);
        }
    }
}

bool Child::wait_until(const std::function<bool()>& condition, milliseconds patience) {
    const auto deadline = steady_clock::now() + patience;
    while (!condition()) {
        if (!running()) {
            drain(std::chrono::seconds(5));
            return condition();
        }
        if (steady_clock::now() >= deadline) {
            return false;
        }
        pump(milliseconds(10));
    }
    return true;
}

void Child::drain(milliseconds patience) {
    const auto deadline = steady_clock::now() + patience;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && steady_clock::now() < deadline) {
        pump(milliseconds(50));
    }
}

void Child::stop(int signal_number, milliseconds grace) {
    if (running()) {
        kill(pid_, signal_number);
        const auto deadline = steady_clock::now() + grace;
        while (running() && steady_clock::now() < deadline) {
            pump(milliseconds(10));
        }
        if (running()) {
            kill(pid_, SIGKILL);
            killed_ = true;
            reap(true);
        }
    }
    drain(std::chrono::seconds(5));
}

Jack_server::Jack_server(const std::string& log_file, const Jack_settings& settings)
    : log_file_(log_file), settings_(settings) {
    const std::string jackd = find_program("jackd");
    if (jackd.empty() || find_program("jack_lsp").empty()) {
        problem_ = "jackd or jack_lsp not found (Debian package jackd2)";
        return;
    }
    // Other tests may hold every name for a while.
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    while (!ready_ && steady_clock::now() < deadline) {
        for (int number = 1; number <= jack_name_pool && !ready_; ++number) {
            const std::string name = "zephra-e2e-" + std::to_string(number);
            const int lock = lock_name(name);
            if (lock < 0) {
                continue;
            }
            if (start(jackd, name, deadline)) {
                name_ = name;
                name_lock_ = lock;
                ready_ = true;
            } else {
                close(lock);
            }
        }
        if (!ready_) {
            std::this_thread::sleep_for(milliseconds(100));
        }
    }
    if (!ready_) {
        problem_ = "no JACK server could be started under the tests' names in 30 s" +
                   (problem_.empty() ? std::string(" (all taken)") : "; last: " + problem_) +
                   (private_shared_memory ? "" : " (sharing the machine's JACK table)");
    }
}

bool Jack_server::start(const std::string& jackd, const std::string& name,
                        steady_clock::time_point deadline) {
    // A server of that name that is not ours is left alone.
    if (!jack_ports(name).empty()) {
        return false;
    }
    Spawn_options options;
    options.environment = {{"JACK_NO_START_SERVER", "1"}};
    options.log_file = log_file_;
    options.limit_file_size = false;
    options.cpu = settings_.cpu;
    std::vector<std::string> arguments{"-n", name};
    if (settings_.realtime_priority > 0) {
        arguments.insert(arguments.end(),
                         {"-R", "-P", std::to_string(settings_.realtime_priority)});
    } else {
        arguments.push_back("--no-realtime");
    }
    arguments.insert(arguments.end(), {"-d", "dummy", "-r", std::to_string(rate), "-p",
                                       std::to_string(settings_.period), "-C", "1", "-P", "1"});
    server_ = std::make_unique<Child>(jackd, arguments, options);
    while (steady_clock::now() < deadline) {
        const std::vector<std::string> listed = jack_ports(name);
        if (std::count(listed.begin(), listed.end(), "system:capture_1") == 1 &&
            std::count(listed.begin(), listed.end(), "system:playback_1") == 1 &&
            server_->running()) {
            return true;
        }
        if (!server_->running()) {
            problem_ = "jackd ended (exit status " + std::to_string(server_->exit_status()) +
                       ", signal " + std::to_string(server_->signal()) +
                       "): " + file_text(log_file_);
            server_.reset();
            return false;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    problem_ = "jackd did not offer its ports: " + file_text(log_file_);
    server_->stop(SIGTERM, std::chrono::seconds(5));
    server_.reset();
    return false;
}

Jack_server::~Jack_server() {
    if (server_) {
        const auto deadline = steady_clock::now() + std::chrono::seconds(5);
        while (steady_clock::now() < deadline) {
            const std::vector<std::string> listed = jack_ports(name_);
            if (std::all_of(listed.begin(), listed.end(), [](const std::string& port) {
                    return port.rfind("system:", 0) == 0;
                })) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        server_->stop(SIGTERM, std::chrono::seconds(5));
        if (!server_->running()) {
            remove_server_files(name_);
        }
    }
    if (name_lock_ >= 0) {
        close(name_lock_);
    }
}

Environment Virtual_device::environment() const {
    const std::string bytes = std::to_string(played_limit * sizeof(float));
    Environment result = extra;
    result.merge(Environment{
        {"ALSA_CONFIG_PATH", ZEPHRA_SOURCE_DIR "/tests/e2e/asound.conf"},
        {"ZEPHRA_E2E_INPUT", input_file},
        // The pipe keeps what the test compares and swallows the rest, so the
        // program never blocks on it nor dies of a broken pipe.
        {"ZEPHRA_E2E_OUTPUT", "|trap '' INT TERM; head -c " + bytes + " > " +
                                  quoted_for_shell(played_file) + "; exec cat > /dev/null"},
        {"ZEPHRA_E2E_CLOCK", clock},
        // PortAudio also looks for a JACK server at start-up; a name no
        // server has keeps a free-running test away from anyone else's.
        {"JACK_DEFAULT_SERVER", jack_server.empty() ? unique_name("zephra-e2e-none") : jack_server},
        {"JACK_NO_START_SERVER", "1"},
    });
#if defined(__SANITIZE_THREAD__)
    // The program is built with ThreadSanitizer too; what it cannot see
    // inside ALSA is listed there.
    const char* options = std::getenv("TSAN_OPTIONS");
    result["TSAN_OPTIONS"] = std::string(options != nullptr ? options : "") +
                             " suppressions=" ZEPHRA_SOURCE_DIR "/tests/e2e/tsan.supp";
#endif
    return result;
}

Session play(const Virtual_device& device, const std::vector<std::string>& arguments,
             std::size_t wanted, Console console,
             const std::function<bool(const std::string&)>& printed, milliseconds patience) {
    Spawn_options options;
    options.environment = device.environment();
    options.console = console;
    Child child(ZEPHRA_BINARY, arguments, options);
    std::optional<steady_clock::time_point> notice_seen;
    Session run;
    run.reached = child.wait_until(
        [&] {
            if (!notice_seen && child.out().find(running_notice) != std::string::npos) {
                notice_seen = steady_clock::now();
            }
            if (!notice_seen || (printed && !printed(child.out()))) {
                return false;
            }
            // A full pipe means the samples wanted will not come any more.
            const std::vector<float> played = read_samples(device.played_file);
            return count_nonzero(played) >= wanted || played.size() >= device.played_limit;
        },
        patience);
    if (notice_seen) {
        run.seconds_after_notice =
            std::chrono::duration<double>(steady_clock::now() - *notice_seen).count();
    }
    // Only once everything wanted is written: an interrupted program loses
    // whatever the device had not passed on yet.
    child.stop(SIGINT, std::chrono::seconds(5));
    run.out = child.out();
    run.err = child.err();
    run.signal = child.signal();
    run.exit_status = child.exit_status();
    run.killed_by_test = child.killed_by_test();
    run.played = read_samples(device.played_file);
    return run;
}

} // namespace e2e
