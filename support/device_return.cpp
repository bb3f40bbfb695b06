#include "device_return.h"

#include "samples.h"
#include "sound_servers/desktop_server.h"
#include "sound_servers/jack_server.h"
#include "sound_servers/sound_server.h"
#include "virtual_card/virtual_card.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Longer than any run: the signal never runs out, whatever the waits.
constexpr seconds signal_length(60);
// More than the program takes to start on any of the routes.
constexpr seconds start_patience(20);
// How long a new session may take to record and feed on the new server.
constexpr seconds session_patience(10);

double seconds_between(steady_clock::time_point from, steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// What runs the route, for the run to drive: the server, the session that
// feeds and records, and what the program needs to find them.
class Device_return::Stage {
  public:
    virtual ~Stage() = default;

    virtual unsigned rate() const = 0;
    virtual const std::string& problem() const = 0;
    virtual Environment environment() const = 0;
    // The first session, its signal begun once the program captures.
    virtual bool open(const std::vector<float>& input) = 0;
    virtual bool connect(Child& program, milliseconds patience) = 0;
    // What the session records: the first, until come_back(), then the
    // one after the return.
    virtual std::vector<float> played() const = 0;
    // What was recorded before the stop, once come_back() was called.
    virtual std::vector<float> before() const = 0;
    virtual bool feeding() const { return true; }
    virtual void kill() = 0;
    // The first session is done with, its recording kept; the server is
    // started again, and a session on it feeds `rest` at once.
    virtual bool come_back(const std::vector<float>& rest) = 0;
    virtual steady_clock::time_point answered_again() const = 0;
};

namespace {

// A sound server of the support, with its sessions.
class Server_stage : public Device_return::Stage {
  public:
    explicit Server_stage(Return_route route) : route_(route) {
        if (route == Return_route::pulseaudio) {
            server_ = start_sound_server(Server_kind::pulseaudio, 44100);
        } else {
            server_ = std::make_unique<Desktop_server>(Server_kind::wireplumber_alsa);
        }
        if (!server_->ready()) {
            problem_ = server_->problem();
        }
    }

    unsigned rate() const override { return server_->rate(); }
    const std::string& problem() const override { return problem_; }

    Environment environment() const override {
        Environment environment = session_ ? session_->client_environment() : Environment();
        environment.merge(Environment(server_->client_environment()));
        return environment;
    }

    bool open(const std::vector<float>& input) override {
        session_ = server_->open_session(input, Capture_source::feed);
        return kept(session_->problem());
    }

    bool connect(Child& program, milliseconds patience) override {
        return session_->connect(program, patience) || kept(session_->problem());
    }

    std::vector<float> played() const override {
        return session_ ? session_->played() : std::vector<float>();
    }
    std::vector<float> before() const override { return before_; }
    bool feeding() const override { return session_ && session_->feeding(); }

    void kill() override {
        if (route_ == Return_route::pipewire_with_wireplumber ||
            route_ == Return_route::wireplumber_alone) {
            // WirePlumber first: killed after PipeWire, it might first
            // react to PipeWire's going.
            static_cast<Desktop_server&>(*server_).kill_session_manager();
        }
        if (route_ != Return_route::wireplumber_alone) {
            server_->kill();
        }
    }

    bool come_back(const std::vector<float>& rest) override {
        // Its recorder went with the server, which took the last of it; or
        // it, and the feed, would stand in the new session's way where the
        // server stayed.
        before_ = session_->played();
        session_.reset();
        if (!server_->start_again()) {
            return kept("the server did not come back: " + server_->problem());
        }
        session_ = server_->open_live_session(rest, session_patience);
        return kept(session_->problem());
    }

    steady_clock::time_point answered_again() const override { return server_->answered_again(); }

  private:
    bool kept(const std::string& problem) {
        if (!problem.empty() && problem_.empty()) {
            problem_ = problem;
        }
        return problem.empty();
    }

    Return_route route_;
    std::unique_ptr<Sound_server> server_;
    std::unique_ptr<Server_session> session_;
    std::vector<float> before_;
    std::string problem_;
};

// The virtual card on a JACK clock: what it captures comes from a file that
// it opens anew with every stream, and what it plays goes to a file of its
// own for every stream, so that the old stream's last blocks, written as
// it closes, stay before the return.
class Card_stage : public Device_return::Stage {
  public:
    Card_stage()
        : input_file_(dir_.file("input.raw")), played_stem_(dir_.file("played.raw")),
          server_(dir_.file("jackd.log")) {
        if (!server_.ready()) {
            problem_ = server_.problem();
        }
    }

    unsigned rate() const override { return Jack_server::rate; }
    const std::string& problem() const override { return problem_; }

    Environment environment() const override {
        Virtual_card card;
        card.input = input_file_;
        // Each open keeps what a whole signal can fill, and more.
        card.output = output_per_open(played_stem_, 2 * signal_bytes());
        card.clock = "jack";
        card.jack_server = server_.name();
        return card.environment();
    }

    bool open(const std::vector<float>& input) override {
        signal_samples_ = input.size();
        write_samples(input_file_, input);
        return true;
    }

    bool connect(Child&, milliseconds) override { return true; }

    std::vector<float> played() const override {
        return read_outputs_per_open(played_stem_, killed_ < never ? killed_ : 0, never);
    }
    // Nothing before a kill: until then played() is the whole recording.
    std::vector<float> before() const override {
        return killed_ < never ? read_outputs_per_open(played_stem_, 0, killed_)
                               : std::vector<float>{};
    }

    void kill() override {
        killed_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        server_.kill();
    }

    // The rest of the signal takes the input file's name before the server
    // is back: the program cannot open the card again before that, and then
    // reads it from its first sample.
    bool come_back(const std::vector<float>& rest) override {
        const std::string next = input_file_ + ".next";
        write_samples(next, rest);
        if (std::rename(next.c_str(), input_file_.c_str()) != 0) {
            problem_ = "cannot put the rest of the signal in place";
            return false;
        }
        if (!server_.start_again()) {
            problem_ = "the JACK server did not come back: " + server_.problem();
            return false;
        }
        return true;
    }

    steady_clock::time_point answered_again() const override { return server_.answered_again(); }

  private:
    std::size_t signal_bytes() const { return signal_samples_ * sizeof(float); }

    Scratch_dir dir_;
    std::string input_file_;
    std::string played_stem_;
    Jack_server server_;
    // The wall clock's nanoseconds at the kill, as the outputs are named;
    // every stream opened before it is the first.
    static constexpr long long never = std::numeric_limits<long long>::max();
    long long killed_ = never;
    std::size_t signal_samples_ = 0;
    std::string problem_;
};

} // namespace

const char* route_name(Return_route route) {
    switch (route) {
    case Return_route::pipewire_with_wireplumber:
        return "PipeWireWithWirePlumber";
    case Return_route::wireplumber_alone:
        return "WirePlumberAlone";
    case Return_route::pulseaudio:
        return "PulseAudio";
    case Return_route::jack_card:
        return "JackCard";
    }
    return "?";
}

Device_return::Device_return(Return_route route, Return_run_settings settings)
    : settings_(std::move(settings)) {
    if (route == Return_route::jack_card) {
        stage_ = std::make_unique<Card_stage>();
    } else {
        stage_ = std::make_unique<Server_stage>(route);
    }
    input_ = test_signal(static_cast<std::size_t>(signal_length.count()) * stage_->rate());
}

// The program before the stage: its streams go before the servers do.
Device_return::~Device_return() {
    program_.reset();
}

unsigned Device_return::rate() const {
    return stage_->rate();
}

bool Device_return::fail(const std::string& problem) {
    if (problem_.empty()) {
        problem_ = problem;
    }
    return false;
}

void Device_return::pass(milliseconds wait) {
    const auto deadline = steady_clock::now() + wait;
    if (program_) {
        program_->wait_until(
            [this] {
                cpu_wait_.sample();
                return false;
            },
            wait);
    }
    // The whole time, also where the program has ended.
    std::this_thread::sleep_for(time_left(deadline));
}

bool Device_return::start(std::size_t heard) {
    if (!stage_->problem().empty()) {
        return fail(stage_->problem());
    }
    fed_since_ = steady_clock::now();
    if (!stage_->open(input_)) {
        return fail(stage_->problem());
    }
    Spawn_options options;
    options.environment = stage_->environment();
    options.environment.merge(Environment(settings_.environment));
    // On a terminal, as a musician runs it; the servers clock the stream,
    // so it may take real-time priority as it would there.
    options.console = Console::terminal;
    program_ = std::make_unique<Child>(settings_.program, settings_.arguments, options);
    const auto deadline = steady_clock::now() + start_patience;
    if (!stage_->connect(*program_, start_patience)) {
        return fail(stage_->problem());
    }
    const bool sounded = program_->wait_until(
        [&] {
            cpu_wait_.sample();
            return count_nonzero(stage_->played()) >= heard;
        },
        time_left(deadline));
    if (!sounded) {
        return fail(program_->running()
                        ? "the program was not heard in time"
                        : "the program " + ended_text(*program_) + " before it was heard");
    }
    return true;
}

bool Device_return::restart(milliseconds down) {
    cpu_wait_.sample_now();
    killed_ = steady_clock::now();
    stage_->kill();
    pass(down);
    // A sample the old feed had certainly not reached: the signal goes on
    // from there, with a second to spare for the servers' buffers.
    const std::size_t fed =
        static_cast<std::size_t>((seconds_between(fed_since_, steady_clock::now()) + 1) * rate());
    if (fed + rate() >= input_.size()) {
        return fail("the signal ran out before the server came back");
    }
    const std::vector<float> rest(input_.begin() + static_cast<std::ptrdiff_t>(fed), input_.end());
    const bool back = stage_->come_back(rest);
    answered_ = stage_->answered_again();
    cpu_wait_.sample_now();
    return back || fail(stage_->problem());
}

bool Device_return::await_sound(std::size_t count, milliseconds patience) {
    if (!program_) {
        return false;
    }
    const auto after_the_return = [&] {
        cpu_wait_.sample();
        if (!linked_seen_ && stage_->feeding()) {
            linked_seen_ = true;
            linked_ = steady_clock::now();
        }
        const std::size_t sound = count_nonzero(stage_->played());
        if (sound > 0 && !sound_back_) {
            sound_back_ = true;
            sounded_ = steady_clock::now();
        }
        return sound >= count;
    };
    const bool came = program_->wait_until(after_the_return, patience);
    cpu_wait_.sample_now();
    return came;
}

double Device_return::seconds_to_sound() const {
    return sound_back_ ? seconds_between(answered_, sounded_) : -1;
}

double Device_return::seconds_from_linked_to_sound() const {
    if (!sound_back_) {
        return -1;
    }
    const steady_clock::time_point from = linked_seen_ ? std::max(answered_, linked_) : answered_;
    return seconds_between(from, sounded_);
}

bool Device_return::feeding() const {
    return stage_->feeding();
}

double Device_return::seconds_down() const {
    return seconds_between(killed_, answered_);
}

std::vector<float> Device_return::played() const {
    std::vector<float> joined = stage_->before();
    const std::vector<float> after = stage_->played();
    joined.insert(joined.end(), after.begin(), after.end());
    return joined;
}

std::size_t Device_return::played_before() const {
    return stage_->before().size();
}
