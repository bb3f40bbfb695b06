// What the private PipeWire and PulseAudio servers share: the sound servers
// of Debian's desktops, each started headless, without D-Bus, with every
// folder it reads or writes in a scratch directory of its own and its
// configuration from the templates beside this file, and ended by its PID,
// so that any number of them run beside each other and beside the other
// end-to-end tests, and nothing on the machine changes.
//
// Both give a client ALSA's "default" device through their ALSA plugin, the
// way a desktop does. A session of one run feeds known samples to the
// capture side of that device and records what the client plays into it.
#pragma once

#include "child_process.h"
#include "scratch_dir.h"
#include "sound_servers/server_daemon.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class Server_kind { pipewire, pulseaudio, wireplumber_alsa, wireplumber_pulse };

// As the test cases are named: "PipeWire", "PulseAudio", "WirePlumberAlsa",
// "WirePlumberPulse".
const char* server_name(Server_kind kind);

// Where the client's capture comes from.
enum class Capture_source {
    // The server's source, fed at the server's pace, with the signal from
    // the moment the client captures.
    feed,
    // PulseAudio only: the monitor of a null sink that a player plays into.
    null_sink_monitor,
};

class Server_session {
  public:
    // Removes the session's files, once its players and recorders are gone.
    virtual ~Server_session();
    Server_session(const Server_session&) = delete;
    Server_session& operator=(const Server_session&) = delete;

    // What the client needs in this session besides the server's variables.
    virtual Environment client_environment() const { return {}; }
    // Once `client` has been started: waits until its streams exist,
    // connects them where the server has nobody to do it, and starts the
    // signal once the client captures. False, with the problem, if that did
    // not happen in time or the client ended first.
    bool connect(Child& client, std::chrono::milliseconds patience);
    // Everything recorded so far, from the start of the recording, which
    // began before the client started.
    virtual std::vector<float> played() const = 0;
    // Begins the recording and the signal now, with no client yet, as a
    // microphone that is on: a client already running, or one that comes
    // later and is linked by the server's session manager, hears the
    // signal from wherever it has got to. Such a session is not connect()ed.
    // False, with the problem, if that did not happen in time.
    bool begin_now(std::chrono::milliseconds patience);
    // Whether the signal reaches the server, as far as the session can tell:
    // false where a session manager has not linked its player.
    virtual bool feeding() const { return true; }

    const std::string& problem() const { return problem_; }

  protected:
    // Every file of the session is named `stem` and more.
    explicit Server_session(std::string stem) : stem_(std::move(stem)) {}

    // What connect() does once the client is known; what begin_now() does.
    virtual bool link(std::chrono::steady_clock::time_point deadline) = 0;
    virtual bool begin(std::chrono::steady_clock::time_point deadline) = 0;
    // Polls `condition` until it holds; false when the deadline passes or,
    // while connecting, the client has ended.
    bool await(const std::function<bool()>& condition,
               std::chrono::steady_clock::time_point deadline);
    // Keeps the first problem, which the others follow from; returns false.
    bool fail(const std::string& problem);

    const std::string stem_;
    std::string problem_;

  private:
    Child* client_ = nullptr;
};

class Sound_server {
  public:
    // Ends the daemons, the last started first.
    virtual ~Sound_server();
    Sound_server(const Sound_server&) = delete;
    Sound_server& operator=(const Sound_server&) = delete;

    Server_kind kind() const { return kind_; }
    const char* name() const { return server_name(kind_); }
    unsigned rate() const { return rate_; }
    // Whether the daemon answered; the reason if not.
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }
    double seconds_to_ready() const { return seconds_to_ready_; }
    // What any client of the server needs (ZEPHRA, a player, sox): the
    // private folders and the ALSA configuration.
    const Environment& client_environment() const { return environment_; }

    // Ends the server's own daemon at once with SIGKILL, as when it crashes;
    // the daemons beside it are left to notice.
    void kill();
    // Starts every daemon of the server that has ended again, in the order
    // they first started, on the same sockets and folders, so that a client
    // still running finds the new ones where it found the old, and waits
    // until each answers: a crashed server and its restart, or a user's
    // `systemctl --user restart pipewire wireplumber`. Whether all answered,
    // as ready() says; when the last one did, for the time a client takes
    // to come back.
    bool start_again();
    std::chrono::steady_clock::time_point answered_again() const { return answered_again_; }

    // Feeds `input` (followed by silence) and records the played samples,
    // in files of the server's directory that go with the session, and
    // begins both at once (Server_session::begin_now): for a client that
    // runs already, which comes to the server when it can. False, with the
    // problem, in the session's problem().
    std::unique_ptr<Server_session> open_live_session(const std::vector<float>& input,
                                                      std::chrono::milliseconds patience);

    // Feeds `input` (followed by silence) and records the played samples,
    // in files of the server's directory that go with the session.
    virtual std::unique_ptr<Server_session> open_session(const std::vector<float>& input,
                                                         Capture_source source) = 0;

  protected:
    Sound_server(Server_kind kind, unsigned rate);
    // What a killed daemon leaves behind that the next one would refuse,
    // removed before start_again() starts it.
    virtual void remove_leftovers() {}
    // Starts `program` as the daemon, with `daemon_only` added to the
    // clients' environment, and waits until `answers` holds. `answers` is
    // kept, for start_again(): it holds nothing by reference that the
    // constructor owns.
    void launch(const std::string& program, const std::vector<std::string>& arguments,
                const std::function<bool()>& answers, const Environment& daemon_only = {});
    // Starts `program` as a daemon beside the server's own (a bus, a session
    // manager), logging to `log_name`, with `daemon_only` added to the
    // clients' environment, and waits until `answers` holds. The daemon;
    // null, with the problem, when it did not answer.
    Server_daemon* launch_beside(const std::string& log_name, const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::function<bool()>& answers,
                                 const Environment& daemon_only = {});
    // A template of this folder with each @KEY@ replaced, written to the
    // server's directory as `file_name`; returns its path.
    std::string configure(const std::string& template_name, const std::string& file_name,
                          const Environment& values) const;
    std::string file(const std::string& name) const { return directory_.file(name); }
    // Where a new session keeps its files: a stem that no other has.
    std::string session_stem() const;

    // Declared first, so it goes last, after the daemon.
    Scratch_dir directory_;
    Server_kind kind_;
    unsigned rate_;
    Environment environment_;
    // Every daemon, in the order started, and what counts as its answer.
    std::vector<std::unique_ptr<Server_daemon>> daemons_;
    std::vector<std::function<bool()>> answers_;
    // The one kill() ends.
    Server_daemon* daemon_ = nullptr;
    bool ready_ = false;
    std::string problem_;
    double seconds_to_ready_ = 0;
    std::chrono::steady_clock::time_point answered_again_;

  private:
    Server_daemon* start_daemon(const std::string& what, const std::string& log_name,
                                const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<bool()>& answers,
                                const Environment& daemon_only);
};

// The server of that kind, started at `rate` (48000 alone for the desktop's
// stock configuration); ready() tells whether it came.
std::unique_ptr<Sound_server> start_sound_server(Server_kind kind, unsigned rate);

// For the servers' own files. Runs one of a server's short commands; what it
// printed, if it succeeded.
std::optional<std::string> ask_server(const Environment& server, const std::string& program,
                                      const std::vector<std::string>& arguments);
// Every block the servers and the players move.
constexpr std::size_t server_block_frames = 512;
// `samples` followed by silence: a player may leave out its last partial
// block.
std::vector<float> with_tail(std::vector<float> samples);
