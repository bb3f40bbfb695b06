// A private PulseAudio daemon, as Debian desktops without PipeWire run it:
// the program plays into a null sink whose monitor the session records, and
// captures from a pipe source that the session feeds in real time (or, to
// show a known difference, from the monitor of a second null sink). ALSA's
// "default" device reaches it through the pulse ALSA plugin of
// libasound2-plugins. The daemon is the one the build unpacks from Debian's
// pulseaudio package, never an installed one. Templates: pulse-daemon.conf, pulse-default.pa,
// pulse-client.conf, pulse-asound.conf.
#pragma once

#include "sound_servers/sound_server.h"

class Pulseaudio_server : public Sound_server {
  public:
    // Starts the daemon at `rate` and waits until it answers.
    explicit Pulseaudio_server(unsigned rate);

    std::unique_ptr<Server_session> open_session(const std::vector<float>& input,
                                                 Capture_source source) override;

  protected:
    // The pipe source's FIFO: the daemon makes it anew and fails to load
    // the source where one is there.
    void remove_leftovers() override;

  private:
    std::string fifo_;
};
