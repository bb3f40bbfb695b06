#include "sound_servers/jack_server.h"

#include "polling.h"
#include "scratch_dir.h"
#include "text_lines.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int name_pool = 6;
constexpr const char* name_stem = "zephra-jack-";

// JACK keeps one table of servers for the whole machine in /dev/shm, with
// room for eight, and never reclaims the entry of a server that died under
// another name: a few crashed servers of anyone's would make every later run
// fail to start one. Where it may (as root), each process that links this
// file therefore gets a /dev/shm of its own, which the servers it starts and
// whatever a killed one leaves behind vanish with; its children (the program
// and the hosts measured) see the same one. Done before main, and so before
// any thread exists, as unsharing requires.
const bool private_shared_memory = [] {
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777,size=1g") == 0;
}();

// The servers that can meet are those whose table is the same /dev/shm, and
// the pool is theirs. With a /dev/shm of its own, this process's alone; a
// chroot or a container with one of its own (the fresh-Debian check runs
// several side by side) has a pool of its own too, though the abstract
// sockets below belong to the whole network namespace.
std::string pool_scope() {
    if (private_shared_memory) {
        return std::to_string(getpid()) + "-";
    }
    struct stat shared_memory = {};
    return stat("/dev/shm", &shared_memory) == 0 ? std::to_string(shared_memory.st_dev) + "-" : "";
}

// An abstract socket address is free again as soon as the process that bound
// it is gone, however it ended, and leaves no file behind.
int lock_name(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const std::string key = "zephra-jack-lock-" + pool_scope() + name;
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
    options.environment = jack_client_environment(server);
    options.timeout = milliseconds(5000);
    const Process_result listed = run_process(find_program("jack_lsp"), {}, options);
    if (listed.exit_status != 0) {
        return {};
    }
    std::vector<std::string> ports = lines_without_newlines(listed.out);
    ports.erase(std::remove(ports.begin(), ports.end(), std::string()), ports.end());
    return ports;
}

// A server that does not answer has no ports, not only its own.
bool only_own_ports(const std::vector<std::string>& ports) {
    return !ports.empty() && std::all_of(ports.begin(), ports.end(), [](const std::string& port) {
        return port.rfind("system:", 0) == 0;
    });
}

} // namespace

Jack_server::Jack_server(const std::string& log_file, const Jack_settings& settings)
    : log_file_(log_file), settings_(settings) {
    const std::string jackd = find_program("jackd");
    if (jackd.empty() || find_program("jack_lsp").empty()) {
        problem_ = "jackd or jack_lsp not found (Debian package jackd2)";
        return;
    }
    const auto deadline = steady_clock::now() + std::chrono::seconds(30);
    // Not poll_until: a turn starts servers, so the deadline is looked at
    // before a turn, never a turn begun once it has passed.
    while (!ready_ && steady_clock::now() < deadline) {
        for (int number = 1; number <= name_pool && !ready_; ++number) {
            const std::string name = name_stem + std::to_string(number);
            const int lock = lock_name(name);
            if (lock < 0) {
                continue;
            }
            if (start(jackd, name, deadline, log_file_)) {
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
        problem_ = "no JACK server could be started under the pool's names in 30 s" +
                   (problem_.empty() ? std::string(" (all taken)") : "; last: " + problem_) +
                   (private_shared_memory ? "" : " (sharing the machine's JACK table)");
    }
}

bool Jack_server::start(const std::string& jackd, const std::string& name,
                        steady_clock::time_point deadline, const std::string& log_file) {
    // A server of that name that is not ours is left alone.
    if (!jack_ports(name).empty()) {
        return false;
    }
    Spawn_options options;
    options.environment = {{"JACK_NO_START_SERVER", "1"}};
    options.log_file = log_file;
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
    server_ = std::make_unique<Server_daemon>("jackd", jackd, arguments, options);
    const auto offers_its_ports = [&] {
        const std::vector<std::string> listed = jack_ports(name);
        return std::count(listed.begin(), listed.end(), "system:capture_1") == 1 &&
               std::count(listed.begin(), listed.end(), "system:playback_1") == 1 &&
               server_->running();
    };
    if (server_->await(offers_its_ports, deadline, milliseconds(50))) {
        return true;
    }
    problem_ = server_->problem();
    server_.reset();
    return false;
}

bool Jack_server::start_again() {
    if (name_.empty() || (server_ && server_->running())) {
        throw std::logic_error("no JACK server of ours has ended");
    }
    ready_ = start(find_program("jackd"), name_, steady_clock::now() + std::chrono::seconds(10),
                   log_file_ + "." + std::to_string(++starts_ + 1));
    answered_again_ = steady_clock::now();
    return ready_;
}

void Jack_server::pause() {
    if (server_ && server_->running()) {
        ::kill(server_->pid(), SIGSTOP);
    }
}

void Jack_server::resume() {
    if (server_ && server_->running()) {
        ::kill(server_->pid(), SIGCONT);
    }
}

void Jack_server::kill() {
    if (server_) {
        server_->kill();
    }
}

Jack_server::~Jack_server() {
    if (server_) {
        wait_for_own_ports_only(std::chrono::seconds(5));
        server_->stop();
        if (!server_->running()) {
            remove_server_files(name_);
        }
    }
    if (name_lock_ >= 0) {
        close(name_lock_);
    }
}

Environment jack_client_environment(const std::string& server) {
    return {{"JACK_DEFAULT_SERVER", server.empty() ? unique_name("zephra-no-server") : server},
            {"JACK_NO_START_SERVER", "1"}};
}

Environment Jack_server::client_environment() const {
    return jack_client_environment(name_);
}

bool Jack_server::wait_for_own_ports_only(milliseconds patience) {
    // A server that is gone has no ports to ask for.
    if (!server_ || !server_->running()) {
        return false;
    }
    return poll_until([this] { return only_own_ports(jack_ports(name_)); },
                      steady_clock::now() + patience, milliseconds(50),
                      [this] { return !server_->running(); }) == Poll_end::held;
}
