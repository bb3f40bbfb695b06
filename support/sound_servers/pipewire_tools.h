// What the sessions on PipeWire share, with or without a session manager:
// the sample files of its player and recorder, and its objects as its own
// command-line tools list them.
#pragma once

#include "child_process.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Float32 WAV files, which PipeWire's player and recorder use (they have no
// raw mode): one channel written, the recorder's frames read interleaved.
void write_float_wav(const std::string& path, const std::vector<float>& samples, unsigned rate);
std::vector<float> read_float_wav(const std::string& path);

// One object of the server as `pw-cli ls` lists it.
struct Pipewire_object {
    std::string id;
    std::map<std::string, std::string> properties;
};

// The objects of `type` ("Node", "Link"); empty when the server did not
// answer.
std::vector<Pipewire_object> pipewire_objects(const Environment& server, const std::string& type);

// Every link as `pw-link -l` lists it: the output port's name and the input
// port's ("node:port"); empty when the server did not answer.
std::vector<std::pair<std::string, std::string>> pipewire_links(const Environment& server);

// The id of the node called `node`, once it exists.
std::optional<std::string> pipewire_node_id(const Environment& server, const std::string& node);

// Gives the node `id` the ports a session manager would choose: one mono
// float port, "Input" or "Output" as `direction` says, at `rate`. Whether the
// server took the setting (its ports then come a moment later).
bool give_mono_ports(const Environment& server, const std::string& id, const std::string& direction,
                     unsigned rate);
