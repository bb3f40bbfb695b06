/*
 * Runs a private PipeWire daemon with no session manager and opens test sessions on it. The
 * server's constructor writes the configuration, fills the environment that points clients at this
 * daemon, and launches it. Each session starts a recorder and a player as separate programs, then
 * builds the graph itself: it waits for a node, gives it ports, and links them by name. One
 * deadline is handed down through all these steps, so time spent in an early one is gone for the
 * later ones.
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
    Pipewire_session(const Environment& server, const std::string& stem,
                     const std::vector<float>& input, unsigned rate)
        : Server_session(stem), server_(server), played_file_(stem + "played.wav"), rate_(rate) {
        // The input must be on disk before pw-play starts, since that program is given only the
        // file's path.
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
        // The same options serve both programs; only the log changes, so that their messages stay
        // apart.
        options.log_file = stem + "player.log";
        player_ = std::make_unique<Child>(find_program("pw-play"),
                                          std::vector<std::string>{"--target", "0", "-P",
                                                                   "{ node.name = zephra-feed }",
                                                                   input_file},
                                          options);
    }

    // The samples come from the recorder's file, which holds what left zout's monitor port, not
    // what the player was given.
    std::vector<float> played() const override { return read_float_wav(played_file_); }

  protected:
    // The recorder first and the signal last, so that nothing played is
    // missed and the program captures the signal from its first sample.
    bool link(steady_clock::time_point deadline) override {
        // The chain stops at the first step that fails, so the signal is never linked to zsrc
        // unless the recorder and both of the program's streams are already linked.
        return give_ports("zephra-recorder", "Input", deadline) &&
               give_ports("zephra-feed", "Output", deadline) &&
               link_ports("zout:monitor_MONO", "zephra-recorder:input_MONO", deadline) &&
               link_program(deadline) &&
               link_ports("zephra-feed:output_MONO", "zsrc:input_MONO", deadline);
    }

    // The same order as in link, but without waiting for the program's streams: the recorder still
    // listens before the signal flows.
    bool begin(steady_clock::time_point deadline) override {
        return give_ports("zephra-recorder", "Input", deadline) &&
               give_ports("zephra-feed", "Output", deadline) &&
               link_ports("zout:monitor_MONO", "zephra-recorder:input_MONO", deadline) &&
               link_ports("zephra-feed:output_MONO", "zsrc:input_MONO", deadline);
    }

  private:
    // Gives each of the program's two ALSA streams its ports and links it
    // to the card, as soon as its node is there. PipeWire 0.3's plugin names
    // them "ALSA Playback" and "ALSA Capture", 1.x's after the program
    // ("alsa_playback.zephra"); and 1.x's opens the one stream only once the
    // other is linked, so neither can be waited for alone.
    bool link_program(steady_clock::time_point deadline) {
        struct Stream {
            std::string fixed;
            std::string prefix;
            bool plays;
            bool linked;
        };
        Stream streams[] = {{"ALSA Playback", "alsa_playback.", true, false},
                            {"ALSA Capture", "alsa_capture.", false, false}};
        // Tells the two ways the wait can end with true apart: both streams linked, or a step that
        // failed for good.
        bool failed = false;
        const auto all_linked = [&] {
            bool all = true;
            for (Stream& stream : streams) {
                if (stream.linked) {
                    continue;
                }
                // A missing stream does not end the turn, because the other may have to be linked
                // before it appears. For example, one turn links "alsa_playback.zephra" and
                // returns false; a later one skips it and finds "alsa_capture.zephra".
                const std::string name = alsa_node(stream.fixed, stream.prefix);
                if (name.empty()) {
                    all = false;
                    continue;
                }
                const bool ready =
                    stream.plays
                        ? give_ports(name, "Output", deadline) &&
                              link_ports(name + ":output_MONO", "zout:playback_MONO", deadline)
                        : give_ports(name, "Input", deadline) &&
                              link_ports("zsrc:capture_MONO", name + ":input_MONO", deadline);
                // Returning true here ends the polling at once; the step that failed has already
                // reported its own reason, which the message below would hide.
                if (!ready) {
                    failed = true;
                    return true;
                }
                stream.linked = true;
            }
            return all;
        };
        if (!await(all_linked, deadline)) {
            // With playback linked, capture is the one missing; with neither linked, playback is
            // named.
            const Stream& missing = streams[0].linked ? streams[1] : streams[0];
            return fail("no PipeWire node \"" + missing.fixed + "\" or \"" + missing.prefix +
                        "*\" appeared");
        }
        return !failed;
    }

    // The name of the first node named `fixed` or beginning with `prefix`,
    // "" if there is none.
    std::string alsa_node(const std::string& fixed, const std::string& prefix) const {
        // A node without a name is passed over. The prefix counts only at the start, so
        // "alsa_capture.zephra" matches "alsa_capture." but "my_alsa_capture.x" does not.
        for (const Pipewire_object& node : pipewire_objects(server_, "Node")) {
            const auto name = node.properties.find("node.name");
            if (name != node.properties.end() &&
                (name->second == fixed || name->second.rfind(prefix, 0) == 0)) {
                return name->second;
            }
        }
        return "";
    }

    bool link_ports(const std::string& output, const std::string& input,
                    steady_clock::time_point deadline) {
        // pw-link is run again until it succeeds, since a port may not exist yet just after its
        // node was configured. The first success ends the wait, so a link once made is not
        // requested twice.
        const auto linked = [&] {
            return ask_server(server_, "pw-link", {output, input}).has_value();
        };
        return await(linked, deadline) || fail("could not link " + output + " to " + input);
    }

    // Ports in the layout a session manager would choose: one mono float
    // port.
    bool give_ports(const std::string& node, const std::string& direction,
                    steady_clock::time_point deadline) {
        std::optional<std::string> id;
        // Each try overwrites the id, so after a successful wait it holds a value and can be
        // dereferenced below.
        if (!await([&] { return (id = pipewire_node_id(server_, node)).has_value(); }, deadline)) {
            return fail("no PipeWire node \"" + node + "\" appeared");
        }
        // Asked once, not polled: a refusal fails the step even if time is left.
        if (!give_mono_ports(server_, *id, direction, rate_)) {
            return fail("could not configure the ports of \"" + node + "\"");
        }
        return true;
    }

    Environment server_;
    std::string played_file_;
    unsigned rate_;
    // Members are destroyed in reverse order, so the player is released before the recorder.
    std::unique_ptr<Child> recorder_;
    std::unique_ptr<Child> player_;
};

} // namespace

Pipewire_server::Pipewire_server(unsigned rate) : Sound_server(Server_kind::pipewire, rate) {
    const std::string library = ZEPHRA_PCM_PIPEWIRE;
    // Checked before anything is configured or launched, so a missing plugin leaves only the
    // problem text and no daemon.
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
    // These variables must be set before the launch, because the readiness check below queries the
    // daemon through them.
    environment_["PIPEWIRE_CONFIG_DIR"] = file("pipewire");
    environment_["PIPEWIRE_RUNTIME_DIR"] = file("runtime");
    environment_["PIPEWIRE_REMOTE"] = "pipewire-0";
    environment_["ALSA_CONFIG_PATH"] =
        configure("pipewire-asound.conf", "asound.conf", {{"PCM_LIBRARY", library}});
    // A sink's monitor and a source's capture port are both outputs, so one listing shows whether
    // both virtual devices exist. No answer counts as not ready yet.
    launch(find_program("pipewire"), {}, [this] {
        const std::optional<std::string> ports = ask_server(environment_, "pw-link", {"-o"});
        return ports && ports->find("zout:monitor_MONO") != std::string::npos &&
               ports->find("zsrc:capture_MONO") != std::string::npos;
    });
}

std::unique_ptr<Server_session> Pipewire_server::open_session(const std::vector<float>& input,
                                                              Capture_source source) {
    // Refused before a session is made, so no program is started for a source this server cannot
    // serve.
    if (source != Capture_source::feed) {
        throw std::invalid_argument("PipeWire sessions feed the server's source");
    }
    return std::make_unique<Pipewire_session>(environment_, session_stem(), input, rate_);
}
