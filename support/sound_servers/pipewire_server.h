// A private PipeWire daemon, as Debian 12's GNOME runs it but without a
// session manager: two null nodes in one clock group stand in for the card,
// and ALSA's "default" device reaches them through PipeWire's ALSA plugin,
// which the build unpacks rather than installs (scripts/unpack-package.sh):
// installed, it would make PipeWire the ALSA default of the whole machine.
// Templates: pipewire.conf, pipewire-client.conf, pipewire-asound.conf.
#pragma once

#include "sound_servers/sound_server.h"

class Pipewire_server : public Sound_server {
  public:
    // Starts the daemon at `rate` and waits until its nodes have ports.
    explicit Pipewire_server(unsigned rate);

    // Only Capture_source::feed: the session plays the input into the
    // node that the program captures from.
    std::unique_ptr<Server_session> open_session(const std::vector<float>& input,
                                                 Capture_source source) override;
};
