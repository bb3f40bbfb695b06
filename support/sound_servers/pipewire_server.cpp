/*
 * Starts a private PipeWire daemon and runs sessions that play into and record from the program
 * under test. The server constructor fills in the configuration templates, points environment_ at
 * them and launches the daemon, and open_session() hands that environment to a session. The
 * session starts its recorder and player unlinked, and the base class's connect() later calls
 * link(), which configures ports and wires the graph. Every tool finds this daemon through the
 * environment alone, so each call has to carry it.
 */
#include "sound_servers/pipewire_server.h"

#include "sound_servers/pipewire_tools.h"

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

// Without a session manager nobody links a stream, nor even gives it ports:
// the session does both, with PipeWire's own tools.
class Pipewire_session : public Server_session {
  public:
    // Both children start here but stay idle in the graph until link(). Their files share the
    // stem, by which the base destructor finds and removes them.
    Pipewire_session(const Environment& server, const std::string& stem,
                     const std::vector<float>& input, unsigned rate)
        : Server_session(stem), server_(server), played_file_(stem + "played.wav"), rate_(rate) {
        const std::string input_file = stem + "input.wav";
        // Written before the player starts, which is given this path. The silent tail keeps the
        // end of the signal from staying in a player's buffers.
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
        // The options are shared, so only the log changes, to keep the two outputs apart.
        options.log_file = stem + "player.log";
        // link() looks this node up by the name given here and builds its port name from it, so
        // the strings must change together.
        player_ = std::make_unique<Child>(find_program("pw-play"),
                                          std::vector<std::string>{"--target", "0", "-P",
                                                                   "{ node.name = zephra-feed }",
                                                                   input_file},
                                          options);
    }

    std::vector<float> played() const override { return read_float_wav(played_file_); }

  protected:
    // One deadline covers all four nodes and all four links, so a slow early step leaves less time
    // for the later ones.
    bool link(steady_clock::time_point deadline) override {
        // Directions are as the graph sees them: a node that plays has Output ports, one that
        // records has Input ports. The ALSA nodes belong to the program and may appear late, which
        // give_ports() waits for.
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
            // pw-link exits with an error while a port is absent, so the attempt itself serves as
            // the test and is repeated until it succeeds.
            const auto linked = [&] {
                return ask_server(server_, "pw-link", {link.first, link.second}).has_value();
            };
            if (!await(linked, deadline)) {
                // If the client ended, await() has already recorded that, and fail() keeps the
                // earlier problem over this one.
                return fail("could not link " + link.first + " to " + link.second);
            }
        }
        return true;
    }

  private:
    // Ports in the layout a session manager would choose: one mono float
    // port.
    bool give_ports(const std::string& node, const std::string& direction,
                    steady_clock::time_point deadline) {
        std::optional<std::string> id;
        // The lambda stores the id as it tests for it, so id holds a value once await() returns
        // true.
        if (!await([&] { return (id = pipewire_node_id(server_, node)).has_value(); }, deadline)) {
            return fail("no PipeWire node \"" + node + "\" appeared");
        }
        // The MONO position gives the ports the names that link() uses, such as
        // zephra-recorder:input_MONO.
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
    // Declared last, the children are destroyed before the strings and before the base destructor
    // removes their files.
    std::unique_ptr<Child> recorder_;
    std::unique_ptr<Child> player_;
};

} // namespace

// A missing plugin or a daemon that does not answer is left in problem_, while a missing template
// throws from configure().
Pipewire_server::Pipewire_server(unsigned rate) : Sound_server(Server_kind::pipewire, rate) {
    const std::string library = ZEPHRA_PCM_PIPEWIRE;
    if (access(library.c_str(), R_OK) != 0) {
        problem_ = "PipeWire's ALSA plugin is missing: " + library +
                   " (the build unpacks it with scripts/unpack-package.sh)";
        return;
    }
    const Environment at_rate = {{"RATE", std::to_string(rate)}};
    // These files go under the folder that PIPEWIRE_CONFIG_DIR names below. At 48000 Hz, @RATE@ in
    // the template becomes 48000.
    configure("pipewire.conf", "pipewire/pipewire.conf", at_rate);
    // The ALSA plugin asks for client-rt.conf.
    configure("pipewire-client.conf", "pipewire/client.conf", {});
    configure("pipewire-client.conf", "pipewire/client-rt.conf", {});
    environment_["PIPEWIRE_CONFIG_DIR"] = file("pipewire");
    // The base constructor has already made this folder private. All these variables must be set
    // before launch(), which copies environment_ for the daemon.
    environment_["PIPEWIRE_RUNTIME_DIR"] = file("runtime");
    environment_["PIPEWIRE_REMOTE"] = "pipewire-0";
    environment_["ALSA_CONFIG_PATH"] =
        configure("pipewire-asound.conf", "asound.conf", {{"PCM_LIBRARY", library}});
    // Both ports are outputs, hence -o, and both are sources that link() connects from. Waiting
    // for one alone could let a session start too early.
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
    // The session copies the environment, and its fresh stem keeps its files apart from those of
    // other sessions.
    return std::make_unique<Pipewire_session>(environment_, session_stem(), input, rate_);
}
