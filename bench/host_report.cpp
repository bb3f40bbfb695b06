/*
 * Collects each program's figures round by round and prints them as a table, as ratios against
 * goals and as a breakdown of cost. Adding a measurement appends to all four figure lists, with
 * NaN for an unmeasured round, so that one index means the same round for every program and the
 * paired ratios compare runs made side by side. The printers look programs up by fixed names with
 * the map's operator[], which inserts an empty summary for a missing name; that is why they take
 * the map as non-const.
 */
#include "host_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Works on a sorted copy, because unique removes just neighbouring duplicates and the caller's
// round order must stay. Offsets 512, 1024, 512 give "512,1024"; 5, 9, 7, 6 are four distinct
// values and give "5..9"; no offsets give "-".
std::string offsets_text(const std::vector<std::size_t>& offsets) {
    std::vector<std::size_t> seen = offsets;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    // On a sound server nearly every round starts differently.
    if (seen.size() > 3) {
        return std::to_string(seen.front()) + ".." + std::to_string(seen.back());
    }
    std::string text;
    for (std::size_t offset : seen) {
        text += (text.empty() ? "" : ",") + std::to_string(offset);
    }
    return text.empty() ? "-" : text;
}

// at_most tells the direction of the goal: true when the ratio must not exceed it, false when it
// must reach it.
void print_goal(const char* what, double ratio, double goal, bool at_most) {
    std::printf("%s = %.3fx %s\n", what, ratio, goal_verdict(ratio, goal, at_most).c_str());
}

// Picks the better peer of a round by rate. If one peer has NaN the other one stands, so
// higher(NaN, 3) is 3, and just two NaNs give NaN. A bare std::max would give a result that
// depends on the order of its arguments.
double higher(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}
// The counterpart for costs, where the cheaper peer is the better one.
double lower(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}

// The best peer is chosen anew in each round: with sox at 10 and 6 and ecasound at 8 and 9, ZEPHRA
// is held against 10 and 9. The references stay valid while later lookups insert, as std::map does
// not move its elements.
void print_free_goals(Summaries& summaries) {
    const Summary& zephra = summaries["zephra"];
    const Summary& ceiling = summaries["ceiling"];
    const Summary& sox = summaries["sox"];
    const Summary& ecasound = summaries["ecasound"];
    print_goal("frames per wall second, zephra / best peer",
               paired_ratio(zephra.wall, per_round(sox.wall, ecasound.wall, higher)), 1.2, false);
    print_goal("frames per wall second, zephra / ceiling", paired_ratio(zephra.wall, ceiling.wall),
               0.95, false);
    print_goal("frames per CPU second,  zephra / best peer",
               paired_ratio(zephra.cpu, per_round(sox.cpu, ecasound.cpu, higher)), 1.2, false);
    print_goal("frames per CPU second,  zephra / ceiling", paired_ratio(zephra.cpu, ceiling.cpu),
               0.95, false);
}

void print_ratio(const char* what, double ratio) {
    std::printf("%s = %.3fx\n", what, ratio);
}

// A clocked device sets the pace of the frames, so the programs are judged by CPU per second of
// sound. Less is better there, hence lower for the peers and goals that are upper limits.
void print_jack_goals(Summaries& summaries) {
    const Summary& zephra = summaries["zephra"];
    const Summary& sox = summaries["sox"];
    const Summary& ecasound = summaries["ecasound"];
    print_goal("CPU per second of sound, zephra / best peer",
               paired_ratio(zephra.cpu_per_sound,
                            per_round(sox.cpu_per_sound, ecasound.cpu_per_sound, lower)),
               1.0, true);
    print_goal("CPU per second of sound, zephra / ceiling",
               paired_ratio(zephra.cpu_per_sound, summaries["ceiling"].cpu_per_sound), 1.05, true);
}

} // namespace

// Must be called once per program and round, also for a failed run, or the rounds of two programs
// no longer line up. A failed run keeps its default rate of 0 and is stored as NaN; one that was
// measured but whose signal was wrong adds both its figures and its problem.
void Summary::add(const Measurement& measured) {
    if (!measured.problem.empty()) {
        problems.push_back(measured.problem);
    }
    // Once one round was not compared, the whole summary stays marked so.
    signal_compared = signal_compared && measured.signal_compared;
    // A round whose run was not measured holds NaN, which every figure
    // leaves out.
    const bool counted = measured.frames_per_wall_second > 0;
    const double unmeasured = std::nan("");
    wall.push_back(counted ? measured.frames_per_wall_second : unmeasured);
    cpu.push_back(counted ? measured.frames_per_cpu_second : unmeasured);
    cpu_per_sound.push_back(counted ? measured.cpu_seconds_per_sound_second : unmeasured);
    main_per_sound.push_back(counted ? measured.main_thread_cpu_seconds_per_sound_second
                                     : unmeasured);
    // Integers have no NaN, so unmeasured rounds are skipped here; the list may be shorter than
    // the others, and its index is not a round number.
    if (counted) {
        offsets.push_back(measured.leading_zeros);
    }
}

// The result depends on the problems alone: a signal that was played but not compared does not
// make it false. A row shows the program's first problem, however many there were.
bool print_table(const std::string& device, const std::vector<Contender>& programs,
                 Summaries& summaries, int rounds, bool clocked) {
    std::printf("%s: amp.so at gain 2, %d rounds, medians; spread: lowest..highest %s of the "
                "rounds\n",
                device.c_str(), rounds, clocked ? "CPU-ms/sound-s" : "Mframes/CPU-s");
    std::printf("%-9s %14s %14s %15s %17s %10s %14s  %s\n", "program", "Mframes/wall-s",
                "Mframes/CPU-s", "CPU-ms/sound-s", "spread", "main-ms/s", "leading zeros",
                "signal");
    bool all_checked = true;
    for (const Contender& program : programs) {
        const Summary& summary = summaries[program.name];
        // The spread of the figure each mode is judged by.
        const Round_values& judged = clocked ? summary.cpu_per_sound : summary.cpu;
        // Turns seconds into milliseconds or frames into millions, to match the unit named in the
        // heading: 0.005 s is shown as 5, 8820000 frames as 8.82.
        const double scale = clocked ? 1e3 : 1e-6;
        char spread[64];
        // Formatted on its own first, so that both ends of the spread can be padded as one column.
        std::snprintf(spread, sizeof spread, "%.4g..%.4g", lowest(judged) * scale,
                      highest(judged) * scale);
        std::printf("%-9s %14.4g %14.4g %15.3f %17s %10.3f %14s  %s\n", program.name.c_str(),
                    median(summary.wall) / 1e6, median(summary.cpu) / 1e6,
                    median(summary.cpu_per_sound) * 1e3, spread,
                    median(summary.main_per_sound) * 1e3, offsets_text(summary.offsets).c_str(),
                    !summary.problems.empty() ? summary.problems.front().c_str()
                    : summary.signal_compared ? "doubled, exact"
                                              : "played, not compared");
        all_checked = all_checked && summary.problems.empty();
    }
    return all_checked;
}

void print_goals(Summaries& summaries, bool clocked) {
    if (clocked) {
        print_jack_goals(summaries);
    } else {
        print_free_goals(summaries);
    }
}

void print_main_thread(Summaries& summaries) {
    // The goals: what a main thread that only sleeps between wakes costs,
    // and the ceiling's whole process.
    constexpr double main_goal_ms = 0.1;
    constexpr double process_goal = 1.05;
    const Summary& zephra = summaries["zephra"];
    const double main_ms = median(zephra.main_per_sound) * 1e3;
    const double process = paired_ratio(zephra.cpu_per_sound, summaries["ceiling"].cpu_per_sound);
    std::printf("zephra, main thread = %.3f ms CPU per s of sound (goal <= %.2f): %s; "
                "whole process / ceiling = %.3fx %s (spread of the main thread %.3f..%.3f)\n",
                main_ms, main_goal_ms, main_ms <= main_goal_ms ? "met" : "NOT met", process,
                goal_verdict(process, process_goal, true).c_str(),
                lowest(zephra.main_per_sound) * 1e3, highest(zephra.main_per_sound) * 1e3);
}

// Both modes are brought to a cost, so a ratio above 1 means the first program is dearer. The
// clocked figure serves as it is, because a second of sound is a fixed number of frames; the free
// one is a rate and is inverted. At 8 against 10 million frames per CPU second the ratio is 1.25.
void print_split(Summaries& summaries, bool clocked) {
    const auto cost = [&](const char* name) {
        // per_round takes two lists, so the same one is passed twice and the second value ignored.
        return clocked ? summaries[name].cpu_per_sound
                       : per_round(summaries[name].cpu, summaries[name].cpu,
                                   [](double a, double) { return 1.0 / a; });
    };
    std::printf("CPU per frame, amp-floor / ceiling (the plugin and its two copies) = %.3fx\n",
                paired_ratio(cost("amp-floor"), cost("ceiling")));
    std::printf("CPU per frame, zephra / amp-floor (ZEPHRA's own code)             = %.3fx\n",
                paired_ratio(cost("zephra"), cost("amp-floor")));
    // Takes the first measured round, or 0 if there was none. The value is signed because the
    // difference printed below may be negative, which an unsigned type would wrap to a huge
    // number.
    const auto offset = [&](const char* name) {
        const std::vector<std::size_t>& offsets = summaries[name].offsets;
        return offsets.empty() ? 0L : static_cast<long>(offsets.front());
    };
    std::printf("leading zeros, zephra - ceiling = %ld samples (what ZEPHRA adds to the "
                "device's own priming)\n",
                offset("zephra") - offset("ceiling"));
}

// Ratios below 1 mean that ZEPHRA needs less CPU than the peer. The last line takes the cheaper
// peer of each round, so it need not equal either of the two ratios above it.
void print_server_ratios(Summaries& summaries) {
    const Summary& zephra = summaries["zephra"];
    const Summary& sox = summaries["sox"];
    const Summary& ecasound = summaries["ecasound"];
    print_ratio("CPU per second of sound, zephra / sox      ",
                paired_ratio(zephra.cpu_per_sound, sox.cpu_per_sound));
    print_ratio("CPU per second of sound, zephra / ecasound ",
                paired_ratio(zephra.cpu_per_sound, ecasound.cpu_per_sound));
    print_ratio("CPU per second of sound, zephra / best peer",
                paired_ratio(zephra.cpu_per_sound,
                             per_round(sox.cpu_per_sound, ecasound.cpu_per_sound, lower)));
}
