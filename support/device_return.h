// A run of the program whose sound server is killed under it and started
// again, as a crash and its restart do, or an update, or a user's
// `systemctl --user restart pipewire wireplumber`: the route's private
// server, a session that feeds the test signal and records what is played,
// the program on it, and what it played before the stop and after the
// return, joined, for the end-to-end cases and the benchmark alike.
//
// The feed and the recorder go with the old server. After the return a new
// session feeds the signal on from a sample that the old one had not fed
// yet, at once, as a microphone that is on: whatever the program plays after
// the return then follows what it played before in the input, and the
// recording joined across the stop holds the input in order with only the
// gap lost (resumption() in recording.h), where nothing was changed.
#pragma once

#include "child_process.h"
#include "cpu_wait.h"
#include "scratch_dir.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

enum class Return_route {
    // The desktop's stack on pipewire-alsa: PipeWire and WirePlumber both
    // killed and started again.
    pipewire_with_wireplumber,
    // The same stack, only WirePlumber killed and started again: the
    // program's streams are left unlinked, PipeWire still there.
    wireplumber_alone,
    // PulseAudio, through ALSA's pulse device.
    pulseaudio,
    // The virtual card through ALSA's jack device, paced by a private JACK
    // server, which is what is killed.
    jack_card,
};

// As the cases are named: "PipeWireWithWirePlumber", "WirePlumberAlone",
// "PulseAudio", "JackCard".
const char* route_name(Return_route route);

struct Return_run_settings {
    std::string program;
    std::vector<std::string> arguments;
    // Added to what the route gives the program.
    Environment environment;
};

class Device_return {
  public:
    Device_return(Return_route route, Return_run_settings settings);
    ~Device_return();
    Device_return(const Device_return&) = delete;
    Device_return& operator=(const Device_return&) = delete;

    unsigned rate() const;
    // The signal fed, which the program plays doubled at its gain of 2.
    const std::vector<float>& input() const { return input_; }

    // Starts the server and the program on it, and waits until `heard`
    // samples of its sound are recorded. False, with the problem, if that
    // did not come within 20 s.
    bool start(std::size_t heard);
    // Kills the route's daemons under the program, waits `down` (the old
    // recording is then whole), starts them again and a session on the new
    // server whose signal goes on at once. False, with the problem, where
    // the server or the session did not come back.
    bool restart(std::chrono::milliseconds down);
    // Waits until `count` samples of sound are recorded after the return,
    // for at most `patience`; whether they came.
    bool await_sound(std::size_t count, std::chrono::milliseconds patience);

    // From the moment the restarted server answered (all its daemons) to
    // the moment the first sample of sound after it was in the recording;
    // negative while none was.
    double seconds_to_sound() const;
    // The same from the moment the session manager had linked the new
    // session's player too, where that was later: a restarted desktop's
    // session manager links no stream before it is ready, the program's
    // no sooner than anybody's. Negative while no sound was recorded.
    double seconds_from_linked_to_sound() const;
    // Whether the signal reaches the server, as far as the session can tell:
    // false where the session manager has not linked the session's player.
    bool feeding() const;
    // How long the server was down: from the kill to its answer.
    double seconds_down() const;
    // What was recorded before the stop and after the return, joined.
    std::vector<float> played() const;
    // How much of it was recorded before the stop.
    std::size_t played_before() const;

    // Null until start() has started it.
    Child* program() { return program_.get(); }
    const std::string& problem() const { return problem_; }
    // The waits of the processes this run started, sampled all along.
    Cpu_wait_watch& cpu_wait() { return cpu_wait_; }

    // What runs the route: a server and its sessions, or a JACK server and
    // the virtual card.
    class Stage;

  private:
    bool fail(const std::string& problem);
    // Pumps the program for `wait`, sampling the waits.
    void pass(std::chrono::milliseconds wait);

    Return_run_settings settings_;
    Cpu_wait_watch cpu_wait_;
    std::vector<float> input_;
    std::unique_ptr<Stage> stage_;
    std::unique_ptr<Child> program_;
    std::string problem_;
    std::chrono::steady_clock::time_point fed_since_;
    std::chrono::steady_clock::time_point killed_;
    std::chrono::steady_clock::time_point answered_;
    std::chrono::steady_clock::time_point sounded_;
    bool sound_back_ = false;
    std::chrono::steady_clock::time_point linked_;
    bool linked_seen_ = false;
};
