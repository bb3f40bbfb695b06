// ZEPHRA as a whole program against the least a PortAudio host can do (the
// ceiling program beside this file) and against two hosts people use for the
// same job, sox and ecasound, each running the SDK's mono amplifier at gain 2
// on the virtual sound card. A fifth program, the ceiling with the amplifier
// in its callback (plugin_floor), tells what of the difference to the
// ceiling is the plugin's and what is ZEPHRA's.
//
//   host_bench free [OPTIONS]     no clock: frames per wall second and per
//                                 CPU second of the process
//   host_bench jack [OPTIONS]     a JACK dummy clock at 44100 Hz / 512: CPU
//                                 seconds of the process per second of sound
//   host_bench servers [OPTIONS]  ZEPHRA, sox and ecasound on ALSA's
//                                 "default" going to a private PipeWire and
//                                 then a private PulseAudio server at 44100
//                                 Hz, as on a desktop: the same figure
//
// OPTIONS: --rounds=N, --window=SECONDS measured per run, --each-round to
// print every run's figures as well, --programs=NAME,NAME to run only some
// of them (zephra,ceiling for the main thread's figure alone),
// --zephra=PATH to measure another build of ZEPHRA (one from before a
// change) under the same name.
//
// On the clocked device they also report what the main thread of each took
// (ZEPHRA's device watch lives there), beside the whole process's ratio to
// the ceiling.
//
// All also report how many zero samples lead the played stream for an input
// without a zero sample (the latency the host and the device put between
// input and output), and check that what follows is the input doubled.
//
// The programs run by turns, one after the other, for several rounds, and
// the medians are compared: the machine is shared, and a neighbour's burst
// should hit every program alike rather than one of them.
#include "host_contenders.h"
#include "host_measurement.h"
#include "host_report.h"
#include "scratch_dir.h"
#include "server_measurement.h"
#include "sound_servers/jack_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string mode;
    // Judged by CPU per second of sound rather than frames per second.
    bool clocked = false;
    int rounds = 0;
    double window = 0;
    bool each_round = false;
    std::string programs;
    std::string zephra;
};

// The value of --NAME=VALUE among the words after the mode, or `fallback`.
double option(int argc, char** argv, const char* name, double fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return std::atof(argv[i] + prefix.size());
        }
    }
    return fallback;
}

std::string text_option(int argc, char** argv, const char* name, const std::string& fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return argv[i] + prefix.size();
        }
    }
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == std::string("--") + name) {
            return true;
        }
    }
    return false;
}

Options read_options(int argc, char** argv) {
    Options options;
    options.mode = argv[1];
    options.clocked = options.mode != "free";
    const int rounds = options.mode == "free" ? 21 : options.mode == "jack" ? 11 : 7;
    options.rounds = std::max(1, static_cast<int>(option(argc, argv, "rounds", rounds)));
    options.window = option(argc, argv, "window", options.clocked ? 2.0 : 0.5);
    options.each_round = flag(argc, argv, "each-round");
    options.programs = text_option(argc, argv, "programs", "");
    options.zephra = text_option(argc, argv, "zephra", ZEPHRA_BINARY);
    return options;
}

// Those named in --programs, all without it.
std::vector<Contender> chosen(std::vector<Contender> programs, const Options& options) {
    if (options.programs.empty()) {
        return programs;
    }
    const std::string names = "," + options.programs + ",";
    programs.erase(std::remove_if(programs.begin(), programs.end(),
                                  [&](const Contender& program) {
                                      return names.find("," + program.name + ",") ==
                                             std::string::npos;
                                  }),
                   programs.end());
    return programs;
}

void print_round(int round, const Contender& program, const Measurement& measured) {
    std::printf("round %d %-9s %10.4g frames/wall-s %10.4g frames/CPU-s %s\n", round,
                program.name.c_str(), measured.frames_per_wall_second,
                measured.frames_per_cpu_second, measured.problem.c_str());
}

// Every program once a round, for all the rounds; `between` runs after each.
Summaries by_turns(const std::vector<Contender>& programs, const Options& options,
                   const std::function<Measurement(const Contender&)>& measure,
                   const std::function<void()>& between) {
    Summaries summaries;
    for (int round = 0; round < options.rounds; ++round) {
        for (const Contender& program : programs) {
            const Measurement measured = measure(program);
            summaries[program.name].add(measured);
            if (options.each_round) {
                print_round(round, program, measured);
            }
            between();
        }
    }
    return summaries;
}

int bench_card(const Options& options) {
    const Mode mode = options.clocked
                          ? Mode{"jack", "jack_from_integers", 20000, 1.0, options.window, 20.0}
                          : Mode{"free", "free", 100000, 0.3, options.window, 20.0};
    // Declared first, so it goes last, after the JACK server has stopped.
    const Scratch_dir scratch("", "zephra-bench");
    std::unique_ptr<Jack_server> server;
    if (options.clocked) {
        server = std::make_unique<Jack_server>(scratch.file("jackd.log"));
        if (!server->ready()) {
            std::printf("the JACK server did not come up: %s\n", server->problem().c_str());
            return 1;
        }
    }
    const Host_measurement measurement(scratch.path(), mode, server ? server->name() : "");
    const std::vector<Contender> programs = chosen(contenders(options.zephra), options);
    Summaries summaries = by_turns(
        programs, options, [&](const Contender& program) { return measurement.run(program); },
        [&] {
            if (server) {
                server->wait_for_own_ports_only(std::chrono::seconds(10));
            }
        });
    const bool all_checked = print_table(options.clocked ? "clocked, JACK dummy 44100 Hz / 512"
                                                         : "free-running, no clock",
                                         programs, summaries, options.rounds, options.clocked);
    print_goals(summaries, options.clocked);
    if (options.clocked && summaries.count("ceiling") != 0) {
        print_main_thread(summaries);
    }
    print_split(summaries, options.clocked);
    return all_checked ? 0 : 1;
}

bool bench_server(Server_kind kind, const Options& options) {
    const Scratch_dir scratch("", "zephra-bench");
    const std::unique_ptr<Sound_server> server = start_sound_server(kind, 44100);
    if (!server->ready()) {
        std::printf("%s did not come up: %s\n", server_name(kind), server->problem().c_str());
        return false;
    }
    // Checked: all that is played before the window ends, but for the
    // leading zeros (a few tenths of a second at most).
    constexpr double warm_up = 1.0;
    const auto checked = static_cast<std::size_t>((warm_up + options.window - 0.5) * 44100);
    const Mode mode{"", "", checked, warm_up, options.window, 20.0};
    const Server_measurement measurement(*server, scratch.path(), mode);
    const std::vector<Contender> programs = chosen(server_contenders(options.zephra), options);
    Summaries summaries = by_turns(
        programs, options, [&](const Contender& program) { return measurement.run(program); },
        [] {});
    const bool all_checked =
        print_table(std::string(server_name(kind)) + ", private server at 44100 Hz, ALSA default",
                    programs, summaries, options.rounds, options.clocked);
    print_server_ratios(summaries);
    std::printf("\n");
    return all_checked;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode_name = argc > 1 ? argv[1] : "";
    if (mode_name != "jack" && mode_name != "free" && mode_name != "servers") {
        std::fprintf(stderr, "usage: host_bench free|jack|servers [--rounds=N] [--window=SECONDS] "
                             "[--each-round] [--programs=NAME,...] [--zephra=PATH]\n");
        return 2;
    }
    const Options options = read_options(argc, argv);
    if (options.mode != "servers") {
        return bench_card(options);
    }
    bool all_checked = true;
    for (const Server_kind kind : {Server_kind::pipewire, Server_kind::pulseaudio}) {
        all_checked = bench_server(kind, options) && all_checked;
    }
    return all_checked ? 0 : 1;
}
