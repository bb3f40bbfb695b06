#include "sound_servers/pulseaudio_server.h"

#include "samples.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Writes blocks into the pipe source's FIFO at the server's rate, on the
// monotonic clock: silence until told, then the signal, then silence. Fed
// faster, the pipe source plays what it has at once and runs dry later.
class Fifo_feeder {
  public:
    Fifo_feeder(const std::string& fifo, std::vector<float> signal, unsigned rate)
        : signal_(std::move(signal)), rate_(rate) {
        // The server holds the FIFO open for reading. Written without
        // blocking, so that a stalled server never makes a feeder that
        // cannot be stopped.
        fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~Fifo_feeder() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fifo_feeder(const Fifo_feeder&) = delete;
    Fifo_feeder& operator=(const Fifo_feeder&) = delete;

    bool opened() const { return fd_ >= 0; }
    void begin_signal() { begin_ = true; }

  private:
    void run() {
        // A server that is gone makes the write fail; it must not end the
        // test process with SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const std::int64_t period =
            static_cast<std::int64_t>(server_block_frames) * 1000000000 / rate_;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        std::size_t position = 0;
        std::vector<float> block(server_block_frames);
        while (!stop_) {
            std::fill(block.begin(), block.end(), 0.0f);
            if (begin_ && position < signal_.size()) {
                const std::size_t count = std::min(server_block_frames, signal_.size() - position);
                std::copy_n(signal_.begin() + static_cast<std::ptrdiff_t>(position), count,
                            block.begin());
                position += count;
            }
            if (!write_block(block)) {
                return;
            }
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    // A server that stalls until the FIFO is full delays the signal but
    // loses none of it, as a sound card's capture would; false once the
    // server is gone or the feeder is stopped.
    bool write_block(const std::vector<float>& block) {
        while (!stop_) {
            if (write(fd_, block.data(), block.size() * sizeof(float)) >= 0) {
                return true;
            }
            if (errno != EAGAIN && errno != EINTR) {
                return false;
            }
            pollfd writable{fd_, POLLOUT, 0};
            poll(&writable, 1, 10);
        }
        return false;
    }

    std::vector<float> signal_;
    unsigned rate_;
    int fd_ = -1;
    std::atomic<bool> begin_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The indices of the source outputs that are running (not corked): the
// recorder's and the program's. The server numbers them in the order they
// come.
std::vector<unsigned long> running_records(const Environment& server) {
    const std::optional<std::string> listed =
        ask_server(server, "pactl", {"list", "source-outputs"});
    std::vector<unsigned long> running;
    if (!listed) {
        return running;
    }
    const std::string heading = "Source Output #";
    unsigned long index = 0;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(heading, 0) == 0) {
            index = std::stoul(line.substr(heading.size()));
        } else if (line.find("Corked: no") != std::string::npos) {
            running.push_back(index);
        }
    }
    return running;
}

// One of PulseAudio's own clients on `device`, in the server's format:
// parec recording into `file`, or pacat playing it.
std::unique_ptr<Child> raw_stream(const Environment& server, const std::string& program,
                                  const std::string& device, const std::string& file, unsigned rate,
                                  const std::string& log_file) {
    Spawn_options options;
    options.environment = server;
    options.log_file = log_file;
    return std::make_unique<Child>(
        find_program(program),
        std::vector<std::string>{"--raw", "--format=float32le", "--rate=" + std::to_string(rate),
                                 "--channels=1", "--device=" + device, file},
        options);
}

class Pulse_session : public Server_session {
  public:
    Pulse_session(const Environment& server, const std::string& stem, const std::string& fifo,
                  const std::vector<float>& input, unsigned rate, Capture_source source)
        : Server_session(stem), server_(server), played_file_(stem + "played.raw"), input_(input),
          rate_(rate), source_(source) {
        recorder_ =
            raw_stream(server_, "parec", "out.monitor", played_file_, rate, stem + "recorder.log");
        const auto recording = [&] {
            const std::vector<unsigned long> running = running_records(server_);
            recorder_index_ = running.empty() ? 0 : running.front();
            return running.size() == 1;
        };
        if (!await(recording, steady_clock::now() + std::chrono::seconds(10))) {
            fail("the recorder did not start: " + file_tail(stem + "recorder.log"));
        }
        if (source_ == Capture_source::feed) {
            // Before the program starts: a pipe source that only begins to
            // be fed when the program captures makes it run dry at once.
            feeder_ = std::make_unique<Fifo_feeder>(fifo, with_tail(input), rate);
            if (!feeder_->opened()) {
                fail("cannot open the pipe source's FIFO " + fifo);
            }
        }
    }

    Environment client_environment() const override {
        if (source_ == Capture_source::null_sink_monitor) {
            return {{"PULSE_SOURCE", "in.monitor"}};
        }
        return {};
    }

    std::vector<float> played() const override { return read_samples(played_file_); }

  protected:
    // PortAudio opens the capture twice: once when it sets the stream up
    // (the plugin's record stream then runs already) and again when it
    // starts it, after the program's running notice. A signal begun on the
    // first would lose its start, so it waits for the second, the second
    // source output after the recorder's.
    bool link(steady_clock::time_point deadline) override {
        const auto started = [&] {
            const std::vector<unsigned long> running = running_records(server_);
            return std::any_of(running.begin(), running.end(),
                               [&](unsigned long index) { return index >= recorder_index_ + 2; });
        };
        if (!await(started, deadline)) {
            return fail("the program's capture did not start on the server");
        }
        return begin(deadline);
    }

    // The signal: into the pipe source, or a player into the second null
    // sink, whose monitor the client then captures.
    bool begin(steady_clock::time_point) override {
        if (feeder_) {
            feeder_->begin_signal();
        } else {
            const std::string input_file = stem_ + "input.raw";
            write_samples(input_file, with_tail(input_));
            player_ = raw_stream(server_, "pacat", "in", input_file, rate_, stem_ + "player.log");
        }
        return true;
    }

  private:
    Environment server_;
    std::string played_file_;
    std::vector<float> input_;
    unsigned rate_;
    Capture_source source_;
    unsigned long recorder_index_ = 0;
    std::unique_ptr<Child> recorder_;
    std::unique_ptr<Fifo_feeder> feeder_;
    std::unique_ptr<Child> player_;
};

} // namespace

Pulseaudio_server::Pulseaudio_server(unsigned rate)
    : Sound_server(Server_kind::pulseaudio, rate), fifo_(file("runtime/feed")) {
    const Environment values = {{"RATE", std::to_string(rate)}, {"FIFO", fifo_}};
    const std::string script = configure("pulse-default.pa", "pulse/default.pa", values);
    environment_["PULSE_CONFIG"] = configure("pulse-daemon.conf", "pulse/daemon.conf", values);
    environment_["PULSE_CLIENTCONFIG"] = configure("pulse-client.conf", "pulse/client.conf", {});
    environment_["PULSE_RUNTIME_PATH"] = file("runtime");
    environment_["PULSE_STATE_PATH"] = file("state");
    environment_["PULSE_SERVER"] = "unix:" + file("runtime/native");
    environment_["PULSE_SINK"] = "out";
    environment_["PULSE_SOURCE"] = "src";
    environment_["ALSA_CONFIG_PATH"] = configure("pulse-asound.conf", "asound.conf", {});
    // The daemon unpacked into the build tree (pulseaudio cannot be
    // installed beside a PipeWire desktop's pipewire-audio), on every
    // machine alike: its modules and its private libpulsecore are found
    // there, the libraries it shares with its clients in the system. Only
    // the daemon gets the library path; the clients run as a user's do.
    const std::string daemon = ZEPHRA_PULSEAUDIO;
    if (access(daemon.c_str(), X_OK) != 0) {
        problem_ = "the PulseAudio daemon is missing: " + daemon +
                   " (the build unpacks it with scripts/unpack-package.sh)";
        return;
    }
    const std::string modules = ZEPHRA_PULSEAUDIO_MODULES;
    const char* system_path = std::getenv("LD_LIBRARY_PATH");
    std::string library_path = std::string(ZEPHRA_PULSEAUDIO_LIBRARIES) + ":" + modules;
    if (system_path != nullptr && *system_path != '\0') {
        library_path += std::string(":") + system_path;
    }
    launch(daemon, {"-n", "-F", script, "--log-target=stderr", "--dl-search-path=" + modules},
           [this] { return ask_server(environment_, "pactl", {"info"}).has_value(); },
           {{"LD_LIBRARY_PATH", library_path}});
}

void Pulseaudio_server::remove_leftovers() {
    unlink(fifo_.c_str());
}

std::unique_ptr<Server_session> Pulseaudio_server::open_session(const std::vector<float>& input,
                                                                Capture_source source) {
    return std::make_unique<Pulse_session>(environment_, session_stem(), fifo_, input, rate_,
                                           source);
}
