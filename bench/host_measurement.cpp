/*
 * Plays one program against the virtual card and turns what it plays into rates, CPU costs and a
 * pass or a problem text. The constructor writes the input files that later runs read; a run then
 * starts the program, lets a shared window routine time it, and compares the kept bytes with the
 * doubled input. The window routine reaches the played sound through three callbacks, so it needs
 * to know nothing of the card. Its waits also do the reading, so they have to go on for as long as
 * the program plays.
 */
#include "host_measurement.h"

#include "cpu_wait.h"
#include "samples.h"
#include "scratch_dir.h"
#include "virtual_card/virtual_card.h"

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double sound_rate = 44100.0;
// Both domains use four-byte samples, so one constant turns bytes into samples for either.
constexpr std::size_t sample_bytes = 4;
// Room for the leading silence of every program measured here.
constexpr std::size_t priming_room = 65536;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. A trailing part of a sample is dropped: 10 bytes give 2 samples. Empty input skips the
// copy, since data() may then be null.
template <typename Sample> std::vector<Sample> as_samples(const std::vector<unsigned char>& bytes) {
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    if (!samples.empty()) {
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    }
    return samples;
}

// +0 and -0 alike for float; integers have only one zero.
std::size_t leading_zero_samples(const std::vector<unsigned char>& bytes, Domain domain) {
    if (domain == Domain::float32) {
        const std::vector<float> samples = as_samples<float>(bytes);
        return leading_zeros(samples.data(), samples.size());
    }
    const std::vector<std::int32_t> samples = as_samples<std::int32_t>(bytes);
    return leading_zeros(samples.data(), samples.size());
}

} // namespace

// The signal is sized from the member mode, which is initialised before input because the class
// declares it first; mode_ has been moved from by then.
Host_measurement::Host_measurement(std::string scratch_, Mode mode_, std::string jack_server_)
    : scratch(std::move(scratch_)), mode(std::move(mode_)), jack_server(std::move(jack_server_)),
      input(test_signal(mode.signal_samples)) {
    write_samples(scratch + "/input.f32", input);
    write_samples(scratch + "/input.s32", as_integers(input));
}

Measurement Host_measurement::run(const Contender& contender) const {
    const bool integers = contender.domain == Domain::int32;
    // The size is in bytes: a signal of 1000 samples gives (65536 + 1000) * 4 = 266144.
    Played_fifo played(scratch + "/played.fifo", (priming_room + input.size()) * sample_bytes);
    Virtual_card card;
    card.input = scratch + (integers ? "/input.s32" : "/input.f32");
    card.output = played.path();
    card.clock = integers ? mode.integer_clock : mode.clock;
    card.jack_server = jack_server;
    card.integer_samples = integers;
    Spawn_options options;
    options.environment = contender.environment;
    options.environment.merge(card.environment());
    options.log_file = scratch + "/" + contender.name + ".log";

    // The command must hold at least the program's path, as front() of an empty vector is
    // undefined. The fifo is declared earlier and so outlives the child.
    Child child(contender.command.front(),
                std::vector<std::string>(contender.command.begin() + 1, contender.command.end()),
                options);
    // Sounding means that a first byte has arrived, even if it belongs to the leading silence. The
    // signal is mono, so a frame is one sample: 4096 bytes are 1024 frames.
    const Played_watch watch{[&](std::chrono::milliseconds wait) { played.pump(wait); },
                             [&] { return played.total() > 0; },
                             [&] { return played.total() / sample_bytes; }};
    Measurement result = measure_window(child, mode, watch, options.log_file);
    // A signal that fails the check sets the problem but leaves the figures in place, so the round
    // still counts in the medians.
    if (result.problem.empty()) {
        result.leading_zeros = leading_zero_samples(played.kept(), contender.domain);
        result.problem =
            check_doubled(played.kept(), result.leading_zeros, contender.domain, input);
    }
    return result;
}

Measurement measure_window(Child& child, const Mode& mode, const Played_watch& played,
                           const std::string& log_file) {
    Measurement result;
    const Clock::time_point started = Clock::now();
    // Ends on the first sound, on the program's exit or when patience runs out. A program that
    // played and then exited goes on from here and is caught by the check after the window.
    while (!played.sounding() && child.running() &&
           seconds_between(started, Clock::now()) < mode.patience_seconds) {
        played.wait(std::chrono::milliseconds(10));
    }
    if (!played.sounding()) {
        child.stop(SIGINT, std::chrono::seconds(3));
        result.problem = "nothing played; log ends: " + file_tail(log_file);
        return result;
    }
    const Clock::time_point first_sound = Clock::now();
    // Waiting through the watch keeps the played data drained; a plain sleep would let a pipe fill
    // up and hold the program back.
    while (seconds_between(first_sound, Clock::now()) < mode.warm_up_seconds) {
        played.wait(std::chrono::milliseconds(10));
    }
    const Clock::time_point window_start = Clock::now();
    // The readings are taken in the same order at both ends of the window, so the small delays
    // between them largely cancel out.
    const double cpu_start = child.cpu_seconds();
    // On Linux the main thread's id equals the process id, hence the pid given twice.
    const auto main_start = cpu_run_of(child.pid(), child.pid());
    const std::size_t frames_start = played.frames();
    while (seconds_between(window_start, Clock::now()) < mode.window_seconds) {
        played.wait(std::chrono::milliseconds(10));
    }
    const Clock::time_point window_end = Clock::now();
    const double cpu_end = child.cpu_seconds();
    const auto main_end = cpu_run_of(child.pid(), child.pid());
    const std::size_t frames_end = played.frames();
    // Has to be read before the stop below, after which a healthy program would look dead too.
    const bool died = !child.running();
    // As a user stops any of these programs.
    child.stop(SIGINT, std::chrono::seconds(3));

    if (died) {
        result.problem = "it stopped by itself; log ends: " + file_tail(log_file);
        return result;
    }
    const double frames = static_cast<double>(frames_end - frames_start);
    const double cpu = cpu_end - cpu_start;
    result.frames_per_wall_second = frames / seconds_between(window_start, window_end);
    result.frames_per_cpu_second = frames / cpu;
    // With 441000 frames, which are 10 s of sound, and 0.05 s of CPU, this is 0.005 s per second
    // of sound, and the rate above is 8.82 million frames per CPU second.
    result.cpu_seconds_per_sound_second = cpu / (frames / sound_rate);
    result.main_thread_cpu_seconds_per_sound_second =
        std::chrono::duration<double>(main_end - main_start).count() / (frames / sound_rate);
    return result;
}

// Equality can be exact because doubling a float within range changes just its exponent. The bytes
// are read in both domains, but the comparison uses the one asked for. Samples after the end of
// the signal are not looked at.
std::string check_doubled(const std::vector<unsigned char>& played, std::size_t offset,
                          Domain domain, const std::vector<float>& input) {
    const std::vector<float> floats = as_samples<float>(played);
    const std::vector<std::int32_t> integers = as_samples<std::int32_t>(played);
    const std::vector<std::int32_t> input_integers = as_integers(input);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The float count serves both domains, as the sample sizes match. With offset 100, 1100
        // samples played and an input of 2000, this stops at i = 1000 and reports 1000 samples.
        if (offset + i >= floats.size()) {
            return "only " + std::to_string(i) + " samples of the signal came back";
        }
        const bool same = domain == Domain::float32 ? floats[offset + i] == 2.0f * input[i]
                                                    : integers[offset + i] == 2 * input_integers[i];
        if (!same) {
            return "sample " + std::to_string(i) + " after the leading silence is not doubled";
        }
    }
    return "";
}
