// The sound stack of Debian's GNOME desktop, private and headless:
// PipeWire with Debian's stock configuration, its session manager
// WirePlumber (0.4 on Debian 12, 0.5 on 13), and, on the PulseAudio route,
// pipewire-pulse, all on a private D-Bus session bus. What stands in for
// the card comes in drop-ins beside the stock files (desktop-pipewire.conf;
// desktop-wireplumber-*.lua for WirePlumber 0.4, desktop-wireplumber.conf
// for 0.5): two null sinks and a microphone fed by a player.
//
// Nobody links the client by hand: WirePlumber links it to the defaults, as
// on a desktop. The client reaches the server through ALSA's "default"
// device, on one of two routes: pipewire-alsa's plugin (unpacked into the
// build tree) or the pulse ALSA plugin and pipewire-pulse (unpacked too:
// installed, it would take PulseAudio's place on the machine). WirePlumber
// is unpacked as well: installed, it would manage every user's PipeWire.
#pragma once

#include "sound_servers/sound_server.h"

class Desktop_server : public Sound_server {
  public:
    // Debian's stock clock rate; nothing is resampled at it.
    static constexpr unsigned stock_rate = 48000;
    // The null sinks, in the order of their rank; the first is the default
    // at the start of every session.
    static constexpr const char* speakers = "speakers";
    static constexpr const char* headphones = "headphones";

    // `route`: Server_kind::wireplumber_alsa or wireplumber_pulse. Starts the
    // bus, PipeWire, WirePlumber and, on the PulseAudio route, pipewire-pulse,
    // and waits until the session manager has given the nodes their ports.
    explicit Desktop_server(Server_kind route);

    // As a user does, with `wpctl set-default`.
    bool set_default(const std::string& node);
    // Ends WirePlumber at once with SIGKILL, as when it crashes.
    void kill_session_manager();

    // Only Capture_source::feed: the session plays the input into the
    // microphone once the client captures from it. The speakers and the
    // microphone are made the defaults first (WirePlumber remembers choices
    // from session to session).
    std::unique_ptr<Server_session> open_session(const std::vector<float>& input,
                                                 Capture_source source) override;

  private:
    // Starts WirePlumber and waits until it has joined the server; false,
    // with the problem, if it did not.
    bool start_session_manager();

    Server_daemon* session_manager_ = nullptr;
    // What WirePlumber's programs need besides the server's variables: they
    // run from the build tree.
    Environment wireplumber_variables_;
};

// What one session on the desktop server recorded: one recorder, so the
// channels are sample-aligned.
struct Desktop_recording {
    std::vector<float> microphone;
    std::vector<float> speakers;
    std::vector<float> headphones;
};

// The session that Desktop_server::open_session makes.
class Desktop_session : public Server_session {
  public:
    Desktop_session(const Environment& server, const std::string& stem,
                    const std::vector<float>& input);

    Desktop_recording recording() const;
    // What reached either sink: the client plays into one at a time.
    std::vector<float> played() const override;
    // Whether WirePlumber has linked the player to the microphone.
    bool feeding() const override;

  protected:
    bool link(std::chrono::steady_clock::time_point deadline) override;
    bool begin(std::chrono::steady_clock::time_point deadline) override;

  private:
    // The microphone's and the sinks' ports to the recorder's.
    bool link_recorder(std::chrono::steady_clock::time_point deadline);
    // The player into the microphone, which WirePlumber links.
    void play();
    // Whether the client's stream that captures from the microphone runs.
    bool client_captures() const;

    Environment server_;
    std::string input_file_;
    std::string recorded_file_;
    std::unique_ptr<Child> recorder_;
    std::unique_ptr<Child> player_;
};
