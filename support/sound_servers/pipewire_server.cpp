#include "sound_servers/pipewire_server.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Float32 WAV files, which PipeWire's player and recorder use (they have no
// raw mode).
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

// Without a session manager nobody links a stream, nor even gives it ports:
// the session does both, with PipeWire's own tools.
class Pipewire_session : public Server_session {
  public:
    Pipewire_session(const Environment& server, const std::string& stem,
                     const std::vector<float>& input, unsigned rate)
        : Server_session(stem), server_(server), played_file_(stem + "played.wav"), rate_(rate) {
        const std::string input_file = stem + "input.wav";
        write_float_wav(input_file, with_tail(input), rate);
        Spawn_options options;
        options.environment = server_;
        options.log_file = stem + "recorder.log";
        // Not linked ("--target 0") until the session links it.
        recorder_ = std::make_unique<Child>(
            find_program("pw-record"),
            std::vector<std::string>{"--target", "0", "--format", "f32", "--channels", "1",
                                     "--rate", std::to_string(rate), "-P",
                                     "{ node.name = zephra-recorder }", played_file_},
            options);
        options.log_file = stem + "player.log";
        player_ = std::make_unique<Child>(find_program("pw-play"),
                                          std::vector<std::string>{"--target", "0", "-P",
                                                                   "{ node.name = zephra-feed }",
                                                                   input_file},
                                          options);
    }

    std::vector<float> played() const override { return read_float_wav(played_file_); }

  protected:
    bool link(steady_clock::time_point deadline) override {
        for (const auto& [node, direction] :
             {std::pair<std::string, std::string>{"zephra-recorder", "Input"},
              {"zephra-feed", "Output"},
              {"ALSA Playback", "Output"},
              {"ALSA Capture", "Input"}}) {
            if (!give_ports(node, direction, deadline)) {
                return false;
            }
        }
        // The recorder first and the signal last, so that nothing played is
        // missed and the program captures the signal from its first sample.
        for (const auto& link : {std::pair<std::string, std::string>{"zout:monitor_MONO",
                                                                     "zephra-recorder:input_MONO"},
                                 {"ALSA Playback:output_MONO", "zout:playback_MONO"},
                                 {"zsrc:capture_MONO", "ALSA Capture:input_MONO"},
                                 {"zephra-feed:output_MONO", "zsrc:input_MONO"}}) {
            const auto linked = [&] {
                return ask_server(server_, "pw-link", {link.first, link.second}).has_value();
            };
            if (!await(linked, deadline)) {
                return fail("could not link " + link.first + " to " + link.second);
            }
        }
        return true;
    }

  private:
    // The node's id as `pw-cli ls Node` lists it, once the node exists.
    std::optional<std::string> node_id(const std::string& node) const {
        const std::optional<std::string> listed = ask_server(server_, "pw-cli", {"ls", "Node"});
        if (!listed) {
            return std::nullopt;
        }
        std::istringstream lines(*listed);
        std::string id;
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("id ");
            if (line.find("type PipeWire:Interface:Node") != std::string::npos &&
                at != std::string::npos) {
                id = line.substr(at + 3, line.find(',', at) - at - 3);
            } else if (line.find("node.name = \"" + node + "\"") != std::string::npos) {
                return id;
            }
        }
        return std::nullopt;
    }

    // Ports in the layout a session manager would choose: one mono float
    // port.
    bool give_ports(const std::string& node, const std::string& direction,
                    steady_clock::time_point deadline) {
        std::optional<std::string> id;
        if (!await([&] { return (id = node_id(node)).has_value(); }, deadline)) {
            return fail("no PipeWire node \"" + node + "\" appeared");
        }
        const std::string config = "{ \"direction\": \"" + direction +
                                   "\", \"mode\": \"dsp\", \"format\": { \"mediaType\": "
                                   "\"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", "
                                   "\"rate\": " +
                                   std::to_string(rate_) +
                                   ", \"channels\": 1, \"position\": [ \"MONO\" ] } }";
        if (!ask_server(server_, "pw-cli", {"set-param", *id, "PortConfig", config})) {
            return fail("could not configure the ports of \"" + node + "\"");
        }
        return true;
    }

    Environment server_;
    std::string played_file_;
    unsigned rate_;
    std::unique_ptr<Child> recorder_;
    std::unique_ptr<Child> player_;
};

} // namespace

Pipewire_server::Pipewire_server(unsigned rate) : Sound_server(Server_kind::pipewire, rate) {
    const std::string library = ZEPHRA_PCM_PIPEWIRE;
    if (access(library.c_str(), R_OK) != 0) {
        problem_ = "PipeWire's ALSA plugin is missing: " + library +
                   " (the build unpacks it with scripts/unpack-package.sh)";
        return;
    }
    const Environment at_rate = {{"RATE", std::to_string(rate)}};
    configure("pipewire.conf", "pipewire/pipewire.conf", at_rate);
    // The ALSA plugin asks for client-rt.conf.
    configure("pipewire-client.conf", "pipewire/client.conf", {});
    configure("pipewire-client.conf", "pipewire/client-rt.conf", {});
    environment_["PIPEWIRE_CONFIG_DIR"] = file("pipewire");
    environment_["PIPEWIRE_RUNTIME_DIR"] = file("runtime");
    environment_["PIPEWIRE_REMOTE"] = "pipewire-0";
    environment_["ALSA_CONFIG_PATH"] =
        configure("pipewire-asound.conf", "asound.conf", {{"PCM_LIBRARY", library}});
    launch(find_program("pipewire"), {}, [this] {
        const std::optional<std::string> ports = ask_server(environment_, "pw-link", {"-o"});
        return ports && ports->find("zout:monitor_MONO") != std::string::npos &&
               ports->find("zsrc:capture_MONO") != std::string::npos;
    });
}

std::unique_ptr<Server_session> Pipewire_server::open_session(const std::vector<float>& input,
                                                              Capture_source source) {
    if (source != Capture_source::feed) {
        throw std::invalid_argument("PipeWire sessions feed the server's source");
    }
    return std::make_unique<Pipewire_session>(environment_, session_stem(), input, rate_);
}
