// One run of one contender on ALSA's "default" device going to a private
// PipeWire or PulseAudio server of the support, measured with the window of
// host_measurement.h. The server's session feeds the input at the server's
// pace and records what the program plays; the recording starts before the
// program does, so its leading zeros bound the latency from above.
#pragma once

#include "host_measurement.h"
#include "sound_servers/sound_server.h"

#include <string>
#include <vector>

class Server_measurement {
  public:
    // Logs go into `scratch`; `mode` gives the window and how many samples
    // after the leading zeros are checked.
    Server_measurement(Sound_server& server, std::string scratch, Mode mode);

    Measurement run(const Contender& contender) const;

  private:
    Sound_server& server;
    std::string scratch;
    Mode mode;
    // Longer than any run, so that it never runs out in the window.
    std::vector<float> input;
};
