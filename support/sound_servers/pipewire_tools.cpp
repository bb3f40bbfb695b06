/*
 * Carries sample data through float WAV files and queries a PipeWire server by running its
 * command-line tools and parsing what they print. Both listings go through ask_server and turn a
 * missing answer into an empty result, so a caller cannot tell a failed query from a server that
 * has nothing to list. The node lookup filters the object listing, and the id it returns is the
 * form in which the port setting names a node. No state is kept between calls: each one asks the
 * server again.
 */
#include "sound_servers/pipewire_tools.h"

#include "sound_servers/sound_server.h"

#include <sndfile.h>

#include <sstream>
#include <stdexcept>

void write_float_wav(const std::string& path, const std::vector<float>& samples, unsigned rate) {
    SF_INFO info = {};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const sf_count_t count = static_cast<sf_count_t>(samples.size());
    // The outcome is kept instead of thrown on here, so that a file with a short write is still
    // closed: the condition below calls sf_close for any file that opened, and does not reach it
    // for a null one.
    const bool written = file != nullptr && sf_write_float(file, samples.data(), count) == count;
    if (file == nullptr || sf_close(file) != 0 || !written) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The recorder writes the sizes only when it ends; libsndfile takes the data
// chunk of a file not yet closed to be everything after its header, in whole
// frames.
std::vector<float> read_float_wav(const std::string& path) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // The buffer was sized from the header's frame count; cutting it to the count really read
    // keeps a short read from leaving zeros that would pass for recorded silence.
    samples.resize(static_cast<std::size_t>(
        sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(file);
    return samples;
}

std::vector<Pipewire_object> pipewire_objects(const Environment& server, const std::string& type) {
    std::vector<Pipewire_object> objects;
    const std::optional<std::string> listed = ask_server(server, "pw-cli", {"ls", type});
    if (!listed) {
        return objects;
    }
    // "\tid 31, type PipeWire:Interface:Node/3", then "\t\tkey = \"value\"".
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t id_at = line.find("id ");
        const std::size_t equals = line.find(" = ");
        if (line.find("type PipeWire:Interface:") != std::string::npos &&
            id_at != std::string::npos) {
            // In "\tid 31, type ..." id_at is 1 and the comma is at 6, so the id starts at 4 and
            // is 6 - 1 - 3 = 2 characters long: "31".
            objects.push_back({line.substr(id_at + 3, line.find(',', id_at) - id_at - 3), {}});
        } else if (!objects.empty() && equals != std::string::npos) {
            // In "\t\tnode.name = \"out\"" key_at is 2 and equals is 11: the key is the 9
            // characters between them, and the value starts at 14.
            const std::size_t key_at = line.find_first_not_of(" \t");
            std::string value = line.substr(equals + 3);
            // The size test keeps a lone quote character from matching as both ends, where size()
            // - 2 would wrap around. Values without quotes are stored as they stand.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            objects.back().properties[line.substr(key_at, equals - key_at)] = value;
        }
    }
    return objects;
}

std::optional<std::string> pipewire_node_id(const Environment& server, const std::string& node) {
    for (const Pipewire_object& object : pipewire_objects(server, "Node")) {
        const auto name = object.properties.find("node.name");
        // The first node of that name wins if several share it.
        if (name != object.properties.end() && name->second == node) {
            return object.id;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> pipewire_links(const Environment& server) {
    std::vector<std::pair<std::string, std::string>> links;
    const std::optional<std::string> listed = ask_server(server, "pw-link", {"-l"});
    if (!listed) {
        return links;
    }
    // Each port at the start of a line, then its links indented below it,
    // "|->" to an input and "|<-" from an output: each link is taken once,
    // under its output.
    std::istringstream lines(*listed);
    std::string line;
    std::string port;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find("|-> ");
        if (arrow != std::string::npos) {
            links.emplace_back(port, line.substr(arrow + 4));
        } else if (!line.empty() && line[0] != ' ') {
            // Stays current until the next unindented line, so several links under one output are
            // each paired with it.
            port = line;
        }
    }
    return links;
}

bool give_mono_ports(const Environment& server, const std::string& id, const std::string& direction,
                     unsigned rate) {
    const std::string config = "{ \"direction\": \"" + direction +
                               "\", \"mode\": \"dsp\", \"format\": { \"mediaType\": "
                               "\"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", "
                               "\"rate\": " +
                               std::to_string(rate) +
                               ", \"channels\": 1, \"position\": [ \"MONO\" ] } }";
    return ask_server(server, "pw-cli", {"set-param", id, "PortConfig", config}).has_value();
}
