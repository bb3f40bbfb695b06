// What host_bench prints once every round is in: the table of the
// programs' medians and spreads, and the comparisons with their goals.
#pragma once

#include "host_contenders.h"
#include "host_measurement.h"
#include "rounds.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One program's figures, one value per round in the order of the rounds.
struct Summary {
    Round_values wall, cpu, cpu_per_sound, main_per_sound;
    std::vector<std::size_t> offsets;
    std::vector<std::string> problems;
    bool signal_compared = true;

    void add(const Measurement& measured);
};

using Summaries = std::map<std::string, Summary>;

// Returns whether every program's signal came back exact in every round.
// `device` heads the table.
bool print_table(const std::string& device, const std::vector<Contender>& programs,
                 Summaries& summaries, int rounds, bool clocked);
void print_goals(Summaries& summaries, bool clocked);
// On a clocked device: ZEPHRA's main thread beside the whole process's
// ratio to the ceiling, from the same rounds. The watch on the main thread
// should cost next to nothing while sound flows, and the two figures tell
// whether what the process costs beyond the ceiling is the watch's.
void print_main_thread(Summaries& summaries);
// No goal yet: ZEPHRA's CPU per second of sound on a sound server next to
// each peer's and the best peer's.
void print_server_ratios(Summaries& summaries);
// No goal: where the difference between ZEPHRA and the ceiling lies, and
// what ZEPHRA adds to the latency.
void print_split(Summaries& summaries, bool clocked);
