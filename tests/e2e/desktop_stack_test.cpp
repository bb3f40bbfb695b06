// The built program on the desktop's own stack, PipeWire with WirePlumber,
// started privately for the test with two sinks (speakers and headphones)
// and a microphone: the program names no node and no server, and what the
// user does there (change the default sink, restart a crashed session
// manager) must not cost a sample.
#include "e2e_harness.h"
#include "recording.h"
#include "sound_servers/desktop_server.h"
#include "sound_servers/pipewire_tools.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool under_sanitizer = true;
#else
constexpr bool under_sanitizer = false;
#endif

// On the desktop's own stack the program names no node and no server:
// WirePlumber links it to the defaults and moves it when they change, and
// what the user does there (change the default sink, restart a crashed
// session manager) must not cost a sample.
//
// Each case makes its runs under the one policy (Live_runs): a run is one
// new stack and one start of the program on it.
class WirePlumberDesktop : public testing::TestWithParam<Server_kind> {
  protected:
    // Starts a new stack and the program on a session that feeds `seconds`
    // of the signal, and waits until it is heard; whether it was is in
    // `started()`, and the start's judgement in `judged_`.
    void start(const std::vector<std::string>& options, unsigned seconds) {
        start_.program.reset();
        start_.session.reset();
        session_ = nullptr;
        server_.reset();
        cpu_wait_ = Cpu_wait_watch();
        server_ = std::make_unique<Desktop_server>(GetParam());
        ASSERT_TRUE(server_->ready()) << server_->problem();
        input_ = test_signal(seconds * Desktop_server::stock_rate);
        expected_ = doubled(input_);
        std::vector<std::string> arguments = options;
        arguments.insert(arguments.end(), {"--module", amp, "2"});
        start_ = start_on(*server_, Capture_source::feed, input_, arguments);
        judged_ = judged_start(start_);
        if (start_.problem.empty()) {
            session_ = dynamic_cast<Desktop_session*>(start_.session.get());
            ASSERT_NE(session_, nullptr);
        }
    }

    bool started() const { return session_ != nullptr; }

    // Starts a run as `start` does and waits until the speakers have played
    // a quarter of the input; whether they did is in `going_`, and a run
    // that did not get so far is added to `runs`, spoiled or as its start
    // was judged.
    void start_going(Live_runs& runs, const std::vector<std::string>& options, unsigned seconds) {
        going_ = false;
        ASSERT_NO_FATAL_FAILURE(start(options, seconds));
        if (!started()) {
            runs.add(judged_);
            return;
        }
        going_ = recorded([&](const Desktop_recording& recording) {
            return count_nonzero(recording.speakers) >= input_.size() / 4;
        });
        if (!going_) {
            runs.add(judged(Run_outcome::spoiled, "the sound never got going"));
        }
    }

    // Waits until `condition` holds for the recording, the program running.
    bool recorded(const std::function<bool(const Desktop_recording&)>& condition) {
        return start_.program->wait_until(
            [&] {
                cpu_wait_.sample();
                return condition(session_->recording());
            },
            std::chrono::seconds(20));
    }

    // The run judged `outcome`, with its figures, for the policy.
    Judged_run judged(Run_outcome outcome, const std::string& why) {
        cpu_wait_.sample_now();
        return {outcome, why, cpu_wait_.share(), cpu_wait_.worst_share(), cpu_wait_.starved()};
    }

    // Stops the program as a user does, and checks that it was still running,
    // with nothing to say after the start but a status line: whether all
    // that held.
    bool stop_and_check() {
        Child& program = *start_.program;
        cpu_wait_.sample_now();
        const bool ran = program.running();
        program.stop(SIGINT, std::chrono::seconds(5));
        const bool ended_by_interrupt = program.signal() == SIGINT;
        const bool no_error = program.err().find("Error: ") == std::string::npos;
        const bool no_report = no_sanitizer_report(program.err());
        EXPECT_TRUE(ran) << "the program ended by itself, status " << program.exit_status()
                         << "; stderr:\n"
                         << program.err();
        EXPECT_TRUE(ended_by_interrupt) << "signal " << program.signal();
        EXPECT_TRUE(no_error) << program.err();
        EXPECT_TRUE(no_report);
        bool only_status_lines = true;
        for (const std::string& line : lines_after_notice(program.out())) {
            EXPECT_TRUE(is_status_line(line)) << "[" << line << "]";
            only_status_lines = only_status_lines && is_status_line(line);
        }
        return ran && ended_by_interrupt && no_error && no_report && only_status_lines;
    }

    Cpu_wait_watch cpu_wait_;
    std::unique_ptr<Desktop_server> server_;
    std::vector<float> input_;
    std::vector<float> expected_;
    Server_start start_;
    Desktop_session* session_ = nullptr;
    Judged_run judged_;
    bool going_ = false;
};

double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t at = from; at < from + count && at < samples.size(); ++at) {
        sum += static_cast<double>(samples[at]) * samples[at];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// At the program's default rate, 44100, the server resamples both ways, so
// the sound is compared by its level, on the default sink alone: twice the
// microphone's, less what the resamplers' filters take of the test signal,
// which is white (about 14%, measured); the input alone would be about 0.86.
TEST_P(WirePlumberDesktop, LinksTheProgramToTheDefaultsWithNoConfiguration) {
    Live_runs runs(std::string(server_name(GetParam())) + " level");
    bool heard_whole = false;
    Desktop_recording recording;
    std::size_t heard = 0;
    std::size_t played = 0;
    double ratio = 0;
    while (runs.another()) {
        ASSERT_NO_FATAL_FAILURE(start({}, 1));
        if (!started()) {
            runs.add(judged_);
            continue;
        }
        const std::size_t length = input_.size();
        const auto sounded = [&](const Desktop_recording& recorded_now) {
            return count_nonzero(recorded_now.speakers) >= length;
        };
        heard_whole = recorded(sounded);
        recording = session_->recording();
        const bool ended_well = stop_and_check();
        heard = signal_start(recording.microphone, input_);
        played = leading_zeros(recording.speakers);
        // The middle of the signal, clear of the filters' edges.
        const std::size_t window = length / 2;
        const bool both = heard < recording.microphone.size() && played < recording.speakers.size();
        ratio = both ? rms(recording.speakers, played + length / 4, window) /
                           rms(recording.microphone, heard + length / 4, window)
                     : 0;
        std::cout << "[ level    ] " << server_->name() << " at 44100: played " << ratio
                  << " times the microphone, "
                  << static_cast<double>(played) - static_cast<double>(heard) << " samples later; "
                  << cpu_wait_.text() << "\n";
        // Sound on a sink that is no default is no matter of the machine.
        const bool level_off = !heard_whole || ratio <= 1.6 || ratio >= 2.05;
        runs.add(!ended_well || count_nonzero(recording.headphones) > 0
                     ? judged(Run_outcome::fault, "the program's run or the sinks' sound")
                 : level_off ? judged(Run_outcome::spoiled, "the level did not come whole")
                             : judged(Run_outcome::clean, ""));
    }
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(start_.problem, "");
    EXPECT_TRUE(heard_whole);
    ASSERT_LT(heard, recording.microphone.size()) << "the microphone never carried the input";
    ASSERT_LT(played, recording.speakers.size());
    EXPECT_GT(ratio, 1.6);
    EXPECT_LT(ratio, 2.05);
    EXPECT_EQ(count_nonzero(recording.headphones), 0u) << "sound on a sink that is no default";
}

// `wpctl set-default` in the middle of the sound: WirePlumber moves the
// program's stream. The speakers play the doubled input up to some sample
// and then nothing, and the headphones the rest of it, bit for bit.
// WirePlumber may link the new sink before it unlinks the old, so the
// headphones may start with samples the speakers played, for a cycle at most
// (1024 frames, the stock quantum at the defaults). The two sinks' monitors
// reach the recorder a cycle apart, so the move is compared by the samples
// (what the speakers played, then what the headphones played), and its gap
// in time is bounded by a cycle. On the PulseAudio route pipewire-pulse now
// and then drops, in the move, samples it held for the old sink (one to
// three cycles, in about one run in four, with no status line, and never
// on the pipewire-alsa route): there one dropout of at most the latency the
// program asks for (0.1 s, 4800 frames) is let pass.
TEST_P(WirePlumberDesktop, FollowsADefaultSinkChangeWithNoGap) {
    constexpr std::size_t cycle = 1024;
    const bool pulse = GetParam() == Server_kind::wireplumber_pulse;
    const std::size_t most_dropouts = pulse ? 1 : 0;
    const std::size_t most_dropped = pulse ? 4800 : 0;
    Live_runs runs(std::string(server_name(GetParam())) + " move");
    // What the last run showed, in the order the case looks at it.
    bool going = false;
    bool moved = false;
    bool heard_whole = false;
    std::size_t speakers_end = 0;
    std::size_t headphones_from = 0;
    std::size_t headphones_size = 0;
    std::size_t from = 0;
    std::size_t joined_size = 0;
    Order order;
    while (runs.another()) {
        ASSERT_NO_FATAL_FAILURE(start_going(runs, {"--fs", "48000"}, 2));
        going = going_;
        if (!going) {
            continue;
        }
        const std::size_t length = input_.size();
        moved = server_->set_default(Desktop_server::headphones);
        if (!moved) {
            runs.add(judged(Run_outcome::fault, "the default did not change"));
            break;
        }
        // What the move plays on both sinks (up to a cycle) counts twice, so
        // the input is whole once the count has reached its length and holds.
        std::size_t heard = 0;
        auto heard_since = std::chrono::steady_clock::now();
        heard_whole = recorded([&](const Desktop_recording& recording) {
            const std::size_t now_heard =
                count_nonzero(recording.speakers) + count_nonzero(recording.headphones);
            if (now_heard != heard) {
                heard = now_heard;
                heard_since = std::chrono::steady_clock::now();
            }
            return heard >= length &&
                   std::chrono::steady_clock::now() - heard_since >= std::chrono::milliseconds(200);
        });
        const Desktop_recording recording = session_->recording();
        const bool ended_well = stop_and_check();
        const std::vector<float>& speakers = recording.speakers;
        const std::vector<float>& headphones = recording.headphones;
        speakers_end = speakers.size();
        while (speakers_end > 0 && speakers[speakers_end - 1] == 0.0f) {
            --speakers_end;
        }
        headphones_from = leading_zeros(headphones);
        headphones_size = headphones.size();
        std::vector<float> joined(speakers.begin(),
                                  speakers.begin() + static_cast<std::ptrdiff_t>(speakers_end));
        joined.insert(joined.end(),
                      headphones.begin() + static_cast<std::ptrdiff_t>(headphones_from),
                      headphones.end());
        // PortAudio's first blocks on the PulseAudio route may hold what its
        // heap held, as before any run's signal there.
        from = signal_start(joined, expected_);
        joined_size = joined.size();
        if (speakers_end == 0 || headphones_from == headphones_size || from == joined_size) {
            runs.add(ended_well ? judged(Run_outcome::spoiled, "the move never came whole")
                                : judged(Run_outcome::fault, "the program's run"));
            continue;
        }
        order = in_order(joined, from, expected_);
        std::cout << "[ moved    ] " << server_->name() << ": the headphones started "
                  << static_cast<double>(headphones_from) - static_cast<double>(speakers_end)
                  << " samples after the speakers' last; " << order.dropouts << " dropouts of "
                  << order.dropped << " samples, " << order.repeats << " repeats of "
                  << order.repeated << "; " << cpu_wait_.text() << "\n";
        const bool within =
            heard_whole && order.next == length && order.dropouts <= most_dropouts &&
            order.dropped <= most_dropped && order.repeats <= 1 && order.repeated <= cycle &&
            headphones_from <= speakers_end + cycle && speakers_end <= headphones_from + cycle;
        runs.add(!ended_well || !order.fault.empty()
                     ? judged(Run_outcome::fault,
                              order.fault.empty() ? "the program's run" : order.fault)
                 : !within ? judged(Run_outcome::spoiled, "the move outside its bounds")
                           : judged(Run_outcome::clean, ""));
    }
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(start_.problem, "");
    ASSERT_TRUE(going) << "stderr:\n" << start_.program->err();
    ASSERT_TRUE(moved) << "the default did not change";
    ASSERT_GT(speakers_end, 0u) << "the speakers never played";
    ASSERT_LT(headphones_from, headphones_size) << "the sound never followed the default";
    ASSERT_LT(from, joined_size) << "the start of the input never played";
    EXPECT_EQ(order.fault, "");
    EXPECT_TRUE(heard_whole) << "the input not heard to its end";
    EXPECT_EQ(order.next, input_.size()) << "the input not played to its end";
    EXPECT_LE(order.dropouts, most_dropouts);
    EXPECT_LE(order.dropped, most_dropped) << "input samples lost in the move";
    EXPECT_LE(order.repeats, 1u);
    EXPECT_LE(order.repeated, cycle) << "samples played twice";
    EXPECT_LE(headphones_from, speakers_end + cycle) << "a gap in the move";
    EXPECT_LE(speakers_end, headphones_from + cycle);
}

// WirePlumber crashes while the program plays. The links it made go with
// it, so the program's streams are left unlinked and quiet, but not dead:
// PipeWire is still there. PipeWire 0.3 answers a new stream at once: the
// program takes its streams for lost once the new one it puts to the device
// stays silent too, says so in one line, and waits with its new streams
// open. PipeWire 1.4 holds the new stream's open until somebody links it:
// the program then waits as for a paused server, and says the device is
// gone once the silence has lasted the long limit (ten seconds). Either
// way the program's new streams are then linked by hand, as with a
// patchbay, each as it appears, a second after the lost line.
// Then the sound comes back, as the program says in one line where it said
// the device was gone: the input in order, nothing lost but what was
// captured while nothing was linked (the stream's start may cost one brief
// silence, flagged by nobody: up to 1024 frames in plain runs, 2048 to 7168
// under the sanitizers, so a quarter of a second is let pass).
//
// WirePlumber 0.4 started again takes over no node that is running, as these
// null sinks are, and stalls the whole graph while it tries: seen here, and
// no matter of the program's. On the PulseAudio route, PortAudio's thread
// spins on the pulse plugin in most runs once the stream is unlinked, and
// the resumed sound repeats a block of the input: that route is left out.
class WirePlumberGone : public WirePlumberDesktop {};

// A patchbay user's hand: each new stream of the program's linked to the
// speakers or the microphone as it appears, each given first the one mono
// port a session manager would give it. Called again and again, it links
// what appeared since; a stream the program is still opening shows its
// second node only once its first is linked (PipeWire 1.4). The streams
// there before are left alone: linked beside the new ones, the old ones
// would sound for a moment before the program puts them aside for good.
struct Hand {
    explicit Hand(const Environment& server) {
        for (const Pipewire_object& node : pipewire_objects(server, "Node")) {
            old.insert(node.id);
        }
    }
    std::set<std::string> old;
    std::set<std::string> ported;
    std::set<std::string> linked;
};

void link_by_hand(const Environment& server, Hand& hand) {
    struct Kind {
        const char* fixed;  // PipeWire 0.3's plugin names its nodes so
        const char* prefix; // 1.x's
        const char* direction;
        const char* port_way;
        const char* other_end;
    };
    const Kind kinds[] = {
        {"ALSA Playback", "alsa_playback.", "Output", "out", "speakers:playback_MONO"},
        {"ALSA Capture", "alsa_capture.", "Input", "in", "microphone:capture_MONO"}};
    const std::vector<Pipewire_object> ports = pipewire_objects(server, "Port");
    for (const Pipewire_object& node : pipewire_objects(server, "Node")) {
        const auto name = node.properties.find("node.name");
        if (name == node.properties.end() || hand.old.count(node.id) > 0 ||
            hand.linked.count(node.id) > 0) {
            continue;
        }
        for (const Kind& kind : kinds) {
            if (name->second != kind.fixed && name->second.rfind(kind.prefix, 0) != 0) {
                continue;
            }
            if (hand.ported.count(node.id) == 0) {
                if (give_mono_ports(server, node.id, kind.direction, 48000)) {
                    hand.ported.insert(node.id);
                }
                continue;
            }
            // Linked by the port's id: an old stream of the same name may
            // have a port of the same name.
            for (const Pipewire_object& port : ports) {
                const auto of = port.properties.find("node.id");
                const auto way = port.properties.find("port.direction");
                if (of == port.properties.end() || of->second != node.id ||
                    way == port.properties.end() || way->second != kind.port_way) {
                    continue;
                }
                const bool playback = std::string(kind.port_way) == "out";
                const std::string output = playback ? port.id : kind.other_end;
                const std::string input = playback ? kind.other_end : port.id;
                if (ask_server(server, "pw-link", {output, input}).has_value()) {
                    hand.linked.insert(node.id);
                }
                break;
            }
        }
    }
}

TEST_P(WirePlumberGone, SaysTheDeviceIsGoneAndPlaysOnOnceLinkedAgain) {
    // The restarted stream may drop a block as it starts again, and a
    // sanitizer's slower program one more.
    const std::size_t most_dropouts = under_sanitizer ? 2 : 1;
    const std::size_t most_dropped = Desktop_server::stock_rate / 4;
    Live_runs runs(std::string(server_name(GetParam())) + " restart");
    // What the last run showed.
    bool going = false;
    bool said = false;
    bool waited = false;
    std::size_t linked = 0;
    std::size_t left = 0;
    std::size_t linked_again = 0;
    bool resumed = false;
    Device_lines lines;
    Resumption found;
    while (runs.another()) {
        ASSERT_NO_FATAL_FAILURE(start_going(runs, {"--fs", "48000"}, 3));
        going = going_;
        if (!going) {
            continue;
        }
        const std::size_t length = input_.size();
        const Environment& server = server_->client_environment();
        const auto links = pipewire_links(server);
        Hand hand(server);
        cpu_wait_.sample_now();
        server_->kill_session_manager();
        said = start_.program->wait_until(
            [&] {
                cpu_wait_.sample();
                return device_lines(start_.program->err()).lost > 0;
            },
            std::chrono::seconds(15));
        start_.program->wait_until(
            [&] {
                cpu_wait_.sample();
                return false;
            },
            std::chrono::seconds(1));
        waited = start_.program->running();
        const auto links_left = pipewire_links(server);
        linked = links.size();
        left = links_left.size();
        // The player's link to the microphone went with WirePlumber too.
        linked_again = 0;
        for (const auto& link : links) {
            if (link.first.rfind("pw-play:", 0) == 0 &&
                std::find(links_left.begin(), links_left.end(), link) == links_left.end()) {
                linked_again +=
                    ask_server(server, "pw-link", {link.first, link.second}).has_value();
            }
        }
        const std::size_t heard_before = count_nonzero(session_->played());
        resumed = start_.program->wait_until(
            [&] {
                cpu_wait_.sample();
                link_by_hand(server, hand);
                return count_nonzero(session_->played()) >= heard_before + length / 4;
            },
            std::chrono::seconds(20));
        linked_again += hand.linked.size();
        const bool ended_well = stop_and_check();
        lines = device_lines(start_.program->err());
        const std::vector<float> played = session_->played();
        found = resumption(played, signal_start(played, expected_), expected_);
        std::cout << "[ unlinked ] " << server_->name() << ": " << linked << " links, " << left
                  << " left once WirePlumber was killed and the program said the device was "
                  << (said ? "gone" : "there") << ", " << linked_again << " made again; "
                  << found.before << " samples before the gap, " << found.gap << " silent, "
                  << found.lost << " of the input lost, " << found.after << " played after, with "
                  << found.dropouts << " dropouts of " << found.dropped << " samples; "
                  << lines.lost << " lost and " << lines.back << " back lines; " << cpu_wait_.text()
                  << "; stderr ends:\n"
                  << last_lines(start_.program->err(), 5);
        // Sound that never came back is no fault of the order of what came.
        const bool in_order = found.fault.empty() || found.fault == nothing_after_the_gap;
        // Told both ways, or, where the server holds the program's question
        // to the device unanswered while its session manager is away
        // (PipeWire 1.4), not at all: the stream then plays on once linked,
        // as a paused server's does.
        const bool told =
            lines.errors == 0 && ((said && lines.lost == 1 && (!resumed || lines.back == 1)) ||
                                  (lines.lost == 0 && lines.back == 0));
        const bool within = resumed && found.after >= length / 4 &&
                            found.dropouts <= most_dropouts && found.dropped <= most_dropped;
        runs.add(!ended_well || !waited || !told || !in_order
                     ? judged(Run_outcome::fault,
                              in_order ? "the program's run or its lines" : found.fault)
                 // A kill that left WirePlumber's links in place tried nothing.
                 : left >= linked ? judged(Run_outcome::spoiled, "WirePlumber's links outlived it")
                 : !within        ? judged(Run_outcome::spoiled, "the restart outside its bounds")
                                  : judged(Run_outcome::clean, ""));
    }
    // Neither is a matter of the machine's load.
    EXPECT_TRUE(!going || waited) << "the program did not wait for its streams to be linked again";
    EXPECT_TRUE(!going || left < linked) << "WirePlumber's links outlived it";
    judge(runs);
    if (IsSkipped()) {
        return;
    }
    ASSERT_EQ(start_.problem, "");
    ASSERT_TRUE(going) << "stderr:\n" << start_.program->err();
    EXPECT_LE(lines.lost, 1u);
    EXPECT_EQ(lines.back, lines.lost) << "a lost line and no back line, or the other way";
    EXPECT_EQ(lines.errors, 0u);
    ASSERT_TRUE(resumed) << "the sound never came back once linked again";
    EXPECT_EQ(lines.back, 1u);
    EXPECT_EQ(found.fault, "");
    EXPECT_GE(found.after, input_.size() / 4);
    EXPECT_LE(found.dropouts, most_dropouts);
    EXPECT_LE(found.dropped, most_dropped);
}

INSTANTIATE_TEST_SUITE_P(WirePlumber, WirePlumberGone,
                         testing::Values(Server_kind::wireplumber_alsa),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(WirePlumber, WirePlumberDesktop,
                         testing::Values(Server_kind::wireplumber_alsa,
                                         Server_kind::wireplumber_pulse),
                         [](const testing::TestParamInfo<Server_kind>& info) {
                             return std::string(server_name(info.param));
                         });

} // namespace
