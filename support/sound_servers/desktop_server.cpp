/*
 * Runs a desktop's sound stack for tests: a private D-Bus daemon, PipeWire, WirePlumber from an
 * unpacked package and, on the pulse route, PipeWire's pulse server. The server's constructor
 * writes the configuration first and then starts these in that order, since each step waits for
 * the one before to answer. A session records the virtual microphone and the monitors of both
 * sinks as three channels of one WAV file, while a player feeds the input into the microphone's
 * loopback. Its recorder starts unlinked; `link` or `begin` connects it before the player starts.
 * Readiness is judged by polling the command line tools or looking for a socket, against a
 * deadline within a session.
 */
#include "sound_servers/desktop_server.h"

#include "sound_servers/pipewire_tools.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* microphone = "microphone";
// The loopback's capture side, where the player plays.
constexpr const char* microphone_feed = "microphone-feed";
// Both the node name given to pw-record and the prefix of the ports that `link_recorder` links;
// `client_captures` also looks it up to leave the recorder's own link out.
constexpr const char* recorder = "zephra-recorder";
// The recorder's channels, in this order; their ports are input_AUX0...
const std::vector<std::string> recorded_ports = {
    std::string(microphone) + ":capture_MONO",
    std::string(Desktop_server::speakers) + ":monitor_MONO",
    std::string(Desktop_server::headphones) + ":monitor_MONO",
};

// Serves for files and for sockets: for a socket, that its path can be read is taken as the sign
// that its server has come up.
bool readable(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

// Applied twice it gives an installation's root: "/x/bin/wpctl" becomes "/x/bin", then "/x".
std::string folder_of(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// The recorder's channels as pw-record takes them: PipeWire 0.3's as a
// comma-separated list, 1.x's as an array (it reads the list as two
// channels, and refuses it beside --channels 3), which 0.3's refuses.
std::string recorder_channel_map(const Environment& server) {
    // When pw-record gives no answer, the version is empty and the array form is chosen.
    const std::string version = ask_server(server, "pw-record", {"--version"}).value_or("");
    return version.find("libpipewire 0.3.") != std::string::npos ? "AUX0,AUX1,AUX2"
                                                                 : "[ AUX0, AUX1, AUX2 ]";
}

// What `pw-cli info` says of the object, "" when it is gone.
std::string object_info(const Environment& server, const std::string& id) {
    return ask_server(server, "pw-cli", {"info", id}).value_or("");
}

} // namespace

// Failure to start does not throw: the constructor returns early, and callers see it in the base's
// state. Only a route other than the two it knows throws.
Desktop_server::Desktop_server(Server_kind route) : Sound_server(route, stock_rate) {
    if (route != Server_kind::wireplumber_alsa && route != Server_kind::wireplumber_pulse) {
        throw std::invalid_argument("the desktop server's routes are pipewire-alsa and pulse");
    }
    const bool pulse = route == Server_kind::wireplumber_pulse;
    // The one needed file that depends on the route: the pulse server's configuration, or the ALSA
    // plugin that asound.conf loads.
    const std::string unpacked = pulse ? ZEPHRA_PIPEWIRE_PULSE_CONF : ZEPHRA_PCM_PIPEWIRE;
    for (const std::string& needed :
         {unpacked, std::string(ZEPHRA_WPCTL), std::string(ZEPHRA_LIBWIREPLUMBER),
          std::string(ZEPHRA_LIBLUA)}) {
        if (!readable(needed)) {
            problem_ =
                "missing " + needed + " (the build unpacks it with " + "scripts/unpack-package.sh)";
            return;
        }
    }
    // The path is settled before anything is launched, because the daemon's configuration, its
    // readiness check and the clients' address all have to name the same socket.
    const std::string bus = file("runtime/bus");
    environment_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
    configure("desktop-pipewire.conf", "home/.config/pipewire/pipewire.conf.d/zephra.conf", {});
    // WirePlumber's stock configuration and scripts, from the unpacked
    // package, with the drop-ins beside them: WirePlumber's variables for
    // its folders replace every other place it would look, so an installed
    // WirePlumber's files never mix in.
    const std::string wireplumber_files = file("home/.config/wireplumber");
    // The copy creates just the last folder of its target, so home/.config has to exist already,
    // which the PipeWire drop-in written above sees to. It also refuses to overwrite files, so it
    // comes before WirePlumber's drop-ins are added.
    std::filesystem::copy(folder_of(folder_of(ZEPHRA_WPCTL)) + "/share/wireplumber",
                          wireplumber_files, std::filesystem::copy_options::recursive);
    const std::string libraries = folder_of(ZEPHRA_LIBWIREPLUMBER);
    const std::string api = ZEPHRA_WIREPLUMBER_API;
    // Kept apart from `environment_`, and added only for wireplumber and wpctl, so that the other
    // programs do not pick up the unpacked libraries through LD_LIBRARY_PATH.
    wireplumber_variables_ = {
        {"LD_LIBRARY_PATH", libraries + ":" + folder_of(ZEPHRA_LIBLUA)},
        {"WIREPLUMBER_MODULE_DIR", libraries + "/wireplumber-" + api},
        {"WIREPLUMBER_CONFIG_DIR", wireplumber_files},
        {"WIREPLUMBER_DATA_DIR", wireplumber_files},
    };
    // WirePlumber 0.4 is configured in Lua, one drop-in folder per stock
    // file; from 0.5 on, in SPA-JSON, in one folder beside wireplumber.conf.
    if (api == "0.4") {
        configure("desktop-wireplumber-main.lua",
                  "home/.config/wireplumber/main.lua.d/51-zephra.lua", {});
        configure("desktop-wireplumber-bluetooth.lua",
                  "home/.config/wireplumber/bluetooth.lua.d/51-zephra.lua", {});
    } else {
        configure("desktop-wireplumber.conf",
                  "home/.config/wireplumber/wireplumber.conf.d/51-zephra.conf", {});
    }
    if (pulse) {
        // The pulse client library must never start a PulseAudio of its own.
        environment_["PULSE_CLIENTCONFIG"] =
            configure("pulse-client.conf", "pulse-client.conf", {});
        // The same socket that the launch of the pulse server waits for further down.
        environment_["PULSE_SERVER"] = "unix:" + file("runtime/pulse/native");
        environment_["ALSA_CONFIG_PATH"] = configure("pulse-asound.conf", "asound.conf", {});
    } else {
        environment_["ALSA_CONFIG_PATH"] =
            configure("desktop-asound.conf", "asound.conf", {{"PCM_LIBRARY", unpacked}});
    }

    // The time to readiness counts from here, so copying and writing the configuration above is
    // left out of it.
    const auto started = steady_clock::now();
    const std::string bus_config = configure("desktop-dbus.conf", "dbus.conf", {{"SOCKET", bus}});
    // With --nofork the daemon stays the very process that was launched, rather than leaving a
    // detached one behind.
    if (!launch_beside("dbus.log", find_program("dbus-daemon"),
                       {"--config-file=" + bus_config, "--nofork", "--nopidfile", "--nosyslog"},
                       [bus] { return readable(bus); })) {
        return;
    }
    // Object 0 is PipeWire's core, present as soon as the server takes clients, so an answer about
    // it needs no session manager.
    const auto pipewire_answers = [this] {
        return ask_server(environment_, "pw-cli", {"info", "0"}).has_value();
    };
    launch(find_program("pipewire"), {}, pipewire_answers);
    if (!ready_) {
        return;
    }
    if (!start_session_manager()) {
        return;
    }
    if (pulse) {
        const std::string socket = file("runtime/pulse/native");
        // The pulse server is the pipewire program again, run with another configuration.
        launch_beside("pipewire-pulse.log", find_program("pipewire"), {"-c", unpacked},
                      [socket] { return readable(socket); });
    }
    seconds_to_ready_ = std::chrono::duration<double>(steady_clock::now() - started).count();
}

// wpctl takes an object's id, not its name, so the name is looked up anew at each call. False when
// the node is not there or wpctl fails.
bool Desktop_server::set_default(const std::string& node) {
    const std::optional<std::string> id = pipewire_node_id(environment_, node);
    Environment wpctl = environment_;
    for (const auto& [key, value] : wireplumber_variables_) {
        wpctl[key] = value;
    }
    return id && ask_server(wpctl, ZEPHRA_WPCTL, {"set-default", *id}).has_value();
}

bool Desktop_server::start_session_manager() {
    // It has joined once it has given every node the ports that a session
    // records.
    const auto joined = [this] {
        const std::optional<std::string> ports = ask_server(environment_, "pw-link", {"-o"});
        if (!ports) {
            return false;
        }
        // The ports are looked for as text anywhere in the listing. Monitors and the microphone's
        // capture port are all outputs, hence -o.
        for (const std::string& port : recorded_ports) {
            if (ports->find(port) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    session_manager_ = launch_beside("wireplumber.log", folder_of(ZEPHRA_WPCTL) + "/wireplumber",
                                     {}, joined, wireplumber_variables_);
    return session_manager_ != nullptr;
}

void Desktop_server::kill_session_manager() {
    if (session_manager_ != nullptr) {
        session_manager_->kill();
    }
}

// The session, and with it the recorder, exists before the defaults are set; if that fails, the
// exception destroys it again. Headphones are left as a sink that is not the default.
std::unique_ptr<Server_session> Desktop_server::open_session(const std::vector<float>& input,
                                                             Capture_source source) {
    if (source != Capture_source::feed) {
        throw std::invalid_argument("desktop sessions feed the microphone");
    }
    auto session = std::make_unique<Desktop_session>(environment_, session_stem(), input);
    if (!set_default(speakers) || !set_default(microphone)) {
        throw std::runtime_error("wpctl set-default failed");
    }
    return session;
}

// Writes the input and starts the recorder, but not the player: nothing sounds until `link` or
// `begin`.
Desktop_session::Desktop_session(const Environment& server, const std::string& stem,
                                 const std::vector<float>& input)
    : Server_session(stem), server_(server), input_file_(stem + "input.wav"),
      recorded_file_(stem + "recorded.wav") {
    write_float_wav(input_file_, with_tail(input), Desktop_server::stock_rate);
    Spawn_options options;
    options.environment = server_;
    options.log_file = stem + "recorder.log";
    // Not linked ("--target 0") until the session links it.
    recorder_ = std::make_unique<Child>(
        find_program("pw-record"),
        std::vector<std::string>{"--target", "0", "--format", "f32", "--rate",
                                 std::to_string(Desktop_server::stock_rate), "--channels",
                                 std::to_string(recorded_ports.size()), "--channel-map",
                                 recorder_channel_map(server_), "-P",
                                 "{ node.name = " + std::string(recorder) + " }", recorded_file_},
        options);
}

// Splits the interleaved samples by position, so the order here must match `recorded_ports`. A
// partial last frame is dropped: of 7 samples, the frames at 0 and 3 are taken, and the seventh is
// left.
Desktop_recording Desktop_session::recording() const {
    const std::vector<float> frames = read_float_wav(recorded_file_);
    Desktop_recording recording;
    const std::size_t channels = recorded_ports.size();
    for (std::size_t at = 0; at + channels <= frames.size(); at += channels) {
        recording.microphone.push_back(frames[at]);
        recording.speakers.push_back(frames[at + 1]);
        recording.headphones.push_back(frames[at + 2]);
    }
    return recording;
}

// Merges the two sinks into one stream, so that sound which moved between them reads as one.
// Speakers 0.25 and headphones 0 give 0.25, as does the reverse; 0.25 and 0.125 give 0.375. The
// index is good for both, as `recording` fills them to equal length.
std::vector<float> Desktop_session::played() const {
    Desktop_recording recording = this->recording();
    std::vector<float>& merged = recording.speakers;
    for (std::size_t at = 0; at < merged.size(); ++at) {
        // Exactly what one sink played where the other is silent; a sum,
        // which no comparison passes, where both played.
        if (merged[at] == 0.0f) {
            merged[at] = recording.headphones[at];
        } else if (recording.headphones[at] != 0.0f) {
            merged[at] += recording.headphones[at];
        }
    }
    return merged;
}

// Both waits share the one deadline, so time spent linking the recorder is taken from the wait for
// the client.
bool Desktop_session::link(steady_clock::time_point deadline) {
    // The recorder first and the signal last, so that nothing played is
    // missed and the client captures the signal from its first sample.
    if (!link_recorder(deadline)) {
        return false;
    }
    if (!await([this] { return client_captures(); }, deadline)) {
        return fail("WirePlumber never linked the client's capture to the microphone");
    }
    play();
    return true;
}

// Like `link`, but without waiting for a client to capture, so the signal may be under way before
// one does.
bool Desktop_session::begin(steady_clock::time_point deadline) {
    if (!link_recorder(deadline)) {
        return false;
    }
    play();
    return true;
}

// Links channel by channel, such as the speakers' monitor to zephra-recorder:input_AUX1. Each
// pw-link is tried again until it succeeds, since the recorder's ports appear only some time after
// its process starts.
bool Desktop_session::link_recorder(steady_clock::time_point deadline) {
    for (std::size_t channel = 0; channel < recorded_ports.size(); ++channel) {
        const std::string input = std::string(recorder) + ":input_AUX" + std::to_string(channel);
        const auto linked = [&] {
            return ask_server(server_, "pw-link", {recorded_ports[channel], input}).has_value();
        };
        if (!await(linked, deadline)) {
            return fail("could not link " + recorded_ports[channel] + " to " + input);
        }
    }
    return true;
}

// Unlike the recorder, the player names a target and is not linked by hand, so the session manager
// has to make that link.
void Desktop_session::play() {
    Spawn_options options;
    options.environment = server_;
    options.log_file = stem_ + "player.log";
    player_ = std::make_unique<Child>(
        find_program("pw-play"), std::vector<std::string>{"--target", microphone_feed, input_file_},
        options);
}

bool Desktop_session::feeding() const {
    for (const auto& [output, input] : pipewire_links(server_)) {
        // The colon belongs to the match: without it, a node whose name merely begins with the
        // feed's would count too.
        if (input.rfind(std::string(microphone_feed) + ":", 0) == 0) {
            return true;
        }
    }
    return false;
}

// True once a running node other than the recorder is linked to the microphone. `link` asks after
// the recorder has been linked to that same microphone, so without the exclusion the recorder
// itself could pass for the client.
bool Desktop_session::client_captures() const {
    const std::optional<std::string> source = pipewire_node_id(server_, microphone);
    const std::optional<std::string> ours = pipewire_node_id(server_, recorder);
    if (!source || !ours) {
        return false;
    }
    // PortAudio opens the device once to probe it before it opens its
    // stream: only a stream that runs is the one that stays.
    for (const Pipewire_object& link : pipewire_objects(server_, "Link")) {
        const auto from = link.properties.find("link.output.node");
        const auto to = link.properties.find("link.input.node");
        if (from == link.properties.end() || to == link.properties.end() ||
            from->second != *source || to->second == *ours) {
            continue;
        }
        if (object_info(server_, to->second).find("state: \"running\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}
