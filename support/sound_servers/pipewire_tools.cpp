#include "sound_servers/pipewire_tools.h"

#include "sound_servers/sound_server.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

void write_float_wav(const std::string& path, const std::vector<float>& samples, unsigned rate) {
    const auto u32 = [](std::string& out, std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    };
    const auto u16 = [](std::string& out, std::uint16_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>(value >> 8));
    };
    constexpr std::uint16_t ieee_float = 3;
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    std::string header = "RIFF";
    u32(header, 4 + 8 + 16 + 8 + data_bytes);
    header += "WAVEfmt ";
    u32(header, 16);
    u16(header, ieee_float);
    u16(header, 1);
    u32(header, rate);
    u32(header, rate * sizeof(float));
    u16(header, sizeof(float));
    u16(header, 32);
    header += "data";
    u32(header, data_bytes);
    std::ofstream file(path, std::ios::binary);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The recorder writes the sizes only when it ends: the data chunk is
// everything after its header, in whole samples.
std::vector<float> read_float_wav(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, sizeof size);
        if (bytes.compare(at, 4, "data") == 0) {
            const std::size_t count = (bytes.size() - at - 8) / sizeof(float);
            std::vector<float> samples(count);
            std::memcpy(samples.data(), bytes.data() + at + 8, count * sizeof(float));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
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
            objects.push_back({line.substr(id_at + 3, line.find(',', id_at) - id_at - 3), {}});
        } else if (!objects.empty() && equals != std::string::npos) {
            const std::size_t key_at = line.find_first_not_of(" \t");
            std::string value = line.substr(equals + 3);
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
