// Google Benchmark's benchmarks run by turns (see rounds.h in the support):
// each registered benchmark of a comparison once per round, in order, for
// many short rounds, with each round's CPU time per iteration kept.
#pragma once

#include "rounds.h"

#include <map>
#include <string>
#include <vector>

// Runs each registered benchmark named in `names` once per round, in the
// given order, for `rounds` rounds; nanoseconds of CPU per iteration, keyed
// by name.
std::map<std::string, Round_values> run_by_turns(const std::vector<std::string>& names, int rounds);

// Takes --rounds=N out of the command line (default `fallback`) and hands the
// rest to Google Benchmark. Each run is short unless --benchmark_min_time
// says otherwise: many short turns cancel a changing load better than a few
// long ones.
int take_rounds(int& argc, char**& argv, int fallback);

// "<what>: <a> ns / <b> ns, ratio <paired ratio>x (goal <op> <goal>x): met|NOT met",
// then the spread of both sides.
void print_ratio(const char* what, const Round_values& a, const Round_values& b, double goal,
                 bool at_most);
