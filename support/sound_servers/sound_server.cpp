/*
 * Runs a private sound server out of a folder of its own and drives the sessions opened on it. The
 * base constructor lays out the folders and the environment; a derived server then writes its
 * configuration from templates and launches its daemons, which inherit that environment. Daemons
 * are kept in start order beside the test that each must pass, so they can be stopped backwards
 * and started again forwards. A session keeps its first problem, and once it has one, neither
 * connecting nor beginning the signal is attempted.
 */
#include "sound_servers/sound_server.h"

#include "sound_servers/desktop_server.h"
#include "sound_servers/jack_server.h"
#include "sound_servers/pipewire_server.h"
#include "sound_servers/pulseaudio_server.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string templates = ZEPHRA_SOUND_SERVER_DIR "/";

// The mode is set after creation and replaces whatever the umask left: full access for the owner,
// none for others.
void make_private_directory(const std::string& path) {
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

} // namespace

const char* server_name(Server_kind kind) {
    switch (kind) {
    case Server_kind::pipewire:
        return "PipeWire";
    case Server_kind::pulseaudio:
        return "PulseAudio";
    case Server_kind::wireplumber_alsa:
        return "WirePlumberAlsa";
    case Server_kind::wireplumber_pulse:
        return "WirePlumberPulse";
    }
    return "?";
}

std::unique_ptr<Sound_server> start_sound_server(Server_kind kind, unsigned rate) {
    switch (kind) {
    case Server_kind::pipewire:
        return std::make_unique<Pipewire_server>(rate);
    case Server_kind::pulseaudio:
        return std::make_unique<Pulseaudio_server>(rate);
    case Server_kind::wireplumber_alsa:
    case Server_kind::wireplumber_pulse:
        // Desktop_server is not given the rate, so a different one would otherwise be dropped
        // without a word.
        if (rate != Desktop_server::stock_rate) {
            throw std::invalid_argument("the desktop's stock configuration runs at 48000 Hz");
        }
        return std::make_unique<Desktop_server>(kind);
    }
    throw std::invalid_argument("no such server");
}

// Removes the session's files by prefix: whatever in the stem's folder starts with the stem's last
// part. The dash that ends the stem keeps a name ending in "1-" from matching one ending in "10-".
// Members of the derived session are destroyed before this runs. A file that cannot be removed is
// passed over.
Server_session::~Server_session() {
    const std::filesystem::path stem(stem_);
    const std::string prefix = stem.filename().string();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(stem.parent_path(), ignored)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::filesystem::remove(entry.path(), ignored);
        }
    }
}

bool Server_session::connect(Child& client, milliseconds patience) {
    // Set while link() runs, so that await() can give up as soon as the client ends, and cleared
    // afterwards because the Child belongs to the caller.
    client_ = &client;
    const bool linked = problem_.empty() && link(steady_clock::now() + patience);
    client_ = nullptr;
    return linked;
}

bool Server_session::await(const std::function<bool()>& condition,
                           steady_clock::time_point deadline) {
    // With no client set, as when a session's constructor waits for its recorder, only the
    // condition and the deadline end the wait.
    const Poll_end end = poll_until(condition, deadline, milliseconds(10),
                                    [this] { return client_ != nullptr && !client_->running(); });
    if (end == Poll_end::given_up) {
        return fail("the client " + ended_text(*client_) + " before it was connected");
    }
    // A passed deadline records no problem here; the caller knows what it was waiting for and can
    // name it with fail().
    return end == Poll_end::held;
}

bool Server_session::begin_now(milliseconds patience) {
    return problem_.empty() && begin(steady_clock::now() + patience);
}

bool Server_session::fail(const std::string& problem) {
    // The first problem is kept because later ones often follow from it: when the client ends
    // during link(), await() records that, and a caller's own fail() after it changes nothing.
    if (problem_.empty()) {
        problem_ = problem;
    }
    return false;
}

Sound_server::Sound_server(Server_kind kind, unsigned rate)
    : directory_("", std::string("zephra-") + server_name(kind)), kind_(kind), rate_(rate) {
    // Runtime folders must be private, or the servers refuse them.
    for (const char* folder : {"home", "runtime", "state"}) {
        make_private_directory(file(folder));
    }
    environment_ = {
        {"HOME", file("home")},
        {"XDG_CONFIG_HOME", file("home/.config")},
        {"XDG_STATE_HOME", file("home/.local/state")},
        {"XDG_RUNTIME_DIR", file("runtime")},
        // No bus to find: nothing starts one, nothing talks to the user's.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + file("runtime/no-bus")},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };
    // merge() adds only the keys that are not there yet, so the values above win.
    environment_.merge(jack_client_environment(""));
}

Sound_server::~Sound_server() {
    // Last started, first stopped, so a later daemon does not outlive an earlier one that it may
    // depend on.
    for (auto daemon = daemons_.rbegin(); daemon != daemons_.rend(); ++daemon) {
        (*daemon)->stop();
    }
}

void Sound_server::kill() {
    // Only the daemon from launch() is killed, and only if it once answered; those started beside
    // it keep running.
    if (daemon_) {
        daemon_->kill();
    }
}

bool Sound_server::start_again() {
    // Must come before any daemon starts: a file left by the ended one can block its successor, as
    // PulseAudio's FIFO does.
    remove_leftovers();
    // Each ended daemon has to answer before the next is started, in the order of the first start.
    // The first failure clears ready_, which ends the loop and keeps later calls from starting
    // daemons.
    for (std::size_t at = 0; at < daemons_.size() && ready_; ++at) {
        Server_daemon& daemon = *daemons_[at];
        if (daemon.running()) {
            continue;
        }
        daemon.start_again();
        if (!daemon.await(answers_[at], steady_clock::now() + std::chrono::seconds(10),
                          milliseconds(5))) {
            problem_ = daemon.problem();
            ready_ = false;
        }
    }
    answered_again_ = steady_clock::now();
    return ready_;
}

std::unique_ptr<Server_session> Sound_server::open_live_session(const std::vector<float>& input,
                                                                milliseconds patience) {
    std::unique_ptr<Server_session> session = open_session(input, Capture_source::feed);
    // The signal begins with no client connected, and a session that has a problem is still
    // returned, with the problem in it.
    session->begin_now(patience);
    return session;
}

void Sound_server::launch(const std::string& program, const std::vector<std::string>& arguments,
                          const std::function<bool()>& answers, const Environment& daemon_only) {
    const auto started = steady_clock::now();
    daemon_ = start_daemon(name(), "daemon.log", program, arguments, answers, daemon_only);
    // On failure this is the time until the wait was given up.
    seconds_to_ready_ = std::chrono::duration<double>(steady_clock::now() - started).count();
    ready_ = daemon_ != nullptr;
}

Server_daemon* Sound_server::launch_beside(const std::string& log_name, const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::function<bool()>& answers,
                                           const Environment& daemon_only) {
    Server_daemon* daemon = start_daemon(std::filesystem::path(program).filename().string(),
                                         log_name, program, arguments, answers, daemon_only);
    // Success leaves ready_ alone: a daemon beside the main one can take readiness away, but
    // granting it is left to launch().
    if (daemon == nullptr) {
        ready_ = false;
    }
    return daemon;
}

Server_daemon* Sound_server::start_daemon(const std::string& what, const std::string& log_name,
                                          const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          const std::function<bool()>& answers,
                                          const Environment& daemon_only) {
    if (program.empty()) {
        problem_ =
            std::string(name()) + ": " + what + " is not installed (scripts/install-deps.sh)";
        return nullptr;
    }
    Spawn_options options;
    options.environment = environment_;
    // These go into the daemon's copy only and override what is there; environment_, which clients
    // and queries use, stays as it was. PulseAudio's library path is passed this way.
    for (const auto& [key, value] : daemon_only) {
        options.environment[key] = value;
    }
    options.log_file = file(log_name);
    // The file size limit stays: the servers' memory pools are far below
    // it, and a daemon's log is bounded by it.
    daemons_.push_back(std::make_unique<Server_daemon>(what, program, arguments, options));
    // Kept at the same index as its daemon, since start_again() pairs the two lists by position.
    // Both are filled before the wait, so a daemon that never answers is still stopped by the
    // destructor.
    answers_.push_back(answers);
    Server_daemon& daemon = *daemons_.back();
    if (!daemon.await(answers, steady_clock::now() + std::chrono::seconds(10), milliseconds(5))) {
        problem_ = daemon.problem();
        return nullptr;
    }
    return &daemon;
}

std::string Sound_server::configure(const std::string& template_name, const std::string& file_name,
                                    const Environment& values) const {
    std::string text = file_text(templates + template_name);
    if (text.empty()) {
        throw std::runtime_error("missing " + templates + template_name);
    }
    for (const auto& [key, value] : values) {
        const std::string mark = "@" + key + "@";
        // The search resumes after the inserted value, so a value containing its own mark cannot
        // loop: once "@RATE@" has become "48000", it goes on 5 characters further.
        for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos;
             at += value.size()) {
            text.replace(at, mark.size(), value);
        }
    }
    const std::string path = file(file_name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string Sound_server::session_stem() const {
    return file(unique_name("session") + "-");
}

std::optional<std::string> ask_server(const Environment& server, const std::string& program,
                                      const std::vector<std::string>& arguments) {
    Process_options options;
    options.environment = server;
    options.timeout = milliseconds(5000);
    const Process_result result = run_process(find_program(program), arguments, options);
    // An exit status of zero with no output still counts as an answer, so has_value() can serve as
    // a test of readiness.
    if (result.exit_status != 0) {
        return std::nullopt;
    }
    return result.out;
}

// Works on its own copy, so the caller's samples keep their length; an empty input becomes eight
// blocks of silence.
std::vector<float> with_tail(std::vector<float> samples) {
    // A few blocks: what a player may hold back at the end.
    samples.resize(samples.size() + 8 * server_block_frames, 0.0f);
    return samples;
}
