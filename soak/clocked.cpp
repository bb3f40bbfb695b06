// The clocked phase: minutes on a private JACK server's clock, with no
// status line, the card playing at the clock's pace and the resident memory
// flat.
#include "program_texts.h"
#include "soak.h"
#include "sound_servers/jack_server.h"
#include "text_lines.h"
#include "virtual_card/virtual_card.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using std::chrono::steady_clock;

// The first few seconds are left out of the first minute, while the stream
// is still starting.
constexpr long settle_seconds = 10;
constexpr long minute = 60;
constexpr std::size_t shown_lines = 10;

// The second counts from the program's start; kb is never 0 in a stored sample, because failed
// readings are dropped.
struct Memory_sample {
    long second;
    long kb;
};

// VmRSS of a running process, 0 when it cannot be read.
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; stol passes over the blanks and stops at the
            // unit, so "VmRSS:   5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The two minute figures are peaks, and 0 in either means that no sample fell into that window.
struct Memory_figures {
    long first_minute = 0;
    long last_minute = 0;
    long least = 0;
    long most = 0;
};

// With an end of 600 the windows are seconds 10 to 59 and 540 onwards. Below 120 they overlap, and
// at 60 or less the last one takes in the settling seconds too.
Memory_figures memory_figures(const std::vector<Memory_sample>& samples, long end) {
    Memory_figures figures;
    for (const Memory_sample& sample : samples) {
        if (sample.second >= settle_seconds && sample.second < minute) {
            figures.first_minute = std::max(figures.first_minute, sample.kb);
        }
        if (sample.second >= end - minute) {
            figures.last_minute = std::max(figures.last_minute, sample.kb);
        }
        // Zero stands for "none yet", so the first sample sets the minimum instead of losing to
        // the initial 0.
        figures.least = figures.least == 0 ? sample.kb : std::min(figures.least, sample.kb);
        figures.most = std::max(figures.most, sample.kb);
    }
    return figures;
}

// Each line brings its own leading newline, so the list starts below the message it is appended
// to.
std::string joined(const std::vector<std::string>& lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
        text += "\n" + lines[i];
    }
    return text;
}

} // namespace

// The server has to be up before the card is given its name, and the card's environment complete
// before the program starts. The child is declared after the FIFO and the server, so it is
// destroyed before them.
bool clocked(const Soak_settings& settings, const Scratch_dir& scratch) {
    Verdict verdict;
    Jack_server server(scratch.file("jackd.log"));
    if (!server.ready()) {
        verdict.fail("clocked: the JACK server did not start: " + server.problem());
        return false;
    }
    Played_fifo played(scratch.file("clocked.fifo"), 0);
    Virtual_card card;
    card.output = played.path();
    card.clock = "jack";
    card.jack_server = server.name();
    Spawn_options options;
    options.environment = card.environment();

    Child zephra(settings.program, amp_at_gain_2(), options);
    const auto start = steady_clock::now();
    const auto elapsed = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start).count());
    };
    const long end = static_cast<long>(settings.clocked_seconds);
    std::vector<Memory_sample> memory;
    for (long next_sample = 0; elapsed() < end;) {
        if (!zephra.running()) {
            zephra.stop(SIGKILL, std::chrono::seconds(0));
            verdict.fail("clocked: the program ended after " + std::to_string(elapsed()) +
                         "s; stderr:\n" + last_lines(zephra.err(), 20));
            return false;
        }
        if (elapsed() >= next_sample) {
            const long kb = resident_kb(zephra.pid());
            if (kb > 0) {
                memory.push_back({elapsed(), kb});
            }
            // Steps from the planned time, not from now, so one late sample does not shift the
            // rest: 0, 5, 10 and so on.
            next_sample += settings.rss_interval_seconds;
        }
        played.pump(std::chrono::milliseconds(10));
        zephra.pump(std::chrono::milliseconds(0));
    }
    zephra.stop(SIGTERM, std::chrono::seconds(5));
    // Takes in what the program left in the FIFO, before the total is read.
    played.pump(std::chrono::milliseconds(0));

    const std::vector<std::string> lines = lines_after_notice(zephra.out());
    // A program that never got going has no status lines either, so the empty list alone proves
    // nothing.
    if (zephra.out().find(running_notice) == std::string::npos) {
        verdict.fail("clocked: the program never ran; stderr:\n" + last_lines(zephra.err(), 20));
        return false;
    }
    const std::size_t played_samples = played.total() / sizeof(float);
    // Widened before multiplying: in 32 bits the product would wrap beyond 97391 seconds.
    const std::size_t expected_samples = std::size_t{soak_rate} * settings.clocked_seconds;
    const Memory_figures figures = memory_figures(memory, end);
    say("clocked: " + std::to_string(end) + "s, " + std::to_string(played_samples) +
        " samples played (the clock gives " + std::to_string(expected_samples) + "), " +
        std::to_string(lines.size()) + " status lines, VmRSS first minute " +
        std::to_string(figures.first_minute) + " kB, last minute " +
        std::to_string(figures.last_minute) + " kB (min " + std::to_string(figures.least) +
        ", max " + std::to_string(figures.most) + " kB over " + std::to_string(memory.size()) +
        " samples)");
    // The card plays at the server's pace: a stalled stream falls short.
    if (played_samples * 100 < expected_samples * 95) {
        // For 600 seconds the bound is 25137000 of 26460000 samples. A failure here does not
        // return, so the remaining checks still report.
        verdict.fail("clocked: only " + std::to_string(played_samples) + " samples played");
    }
    if (!lines.empty()) {
        verdict.fail("clocked: status lines:" + joined(lines, shown_lines));
    }
    // Without this, a run of a few seconds, with no sample past the settling time, would compare
    // against 0.
    if (memory.empty() || figures.first_minute == 0 || figures.last_minute == 0) {
        verdict.fail("clocked: too few memory samples");
    } else if (figures.last_minute - figures.first_minute > settings.rss_tolerance_kb) {
        // The difference is signed, so shrinking memory passes; at a tolerance of 512, growth from
        // 8000 to 8512 kB passes and 8513 fails.
        verdict.fail("clocked: resident memory grew by " +
                     std::to_string(figures.last_minute - figures.first_minute) + " kB");
    }
    return verdict.passed();
}
