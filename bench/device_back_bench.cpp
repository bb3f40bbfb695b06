// How soon ZEPHRA's sound is back once its sound server has come back: on
// each route the tests run a server killed under it and started again (the
// desktop stack with PipeWire and WirePlumber both restarted, PulseAudio,
// the JACK-clocked card, WirePlumber alone), the time from the moment the
// restarted server answered to the moment the first sample ZEPHRA played
// after it was in the session's recording, which includes the server's own
// latency and the new session's start (support/device_return.h). Routes by
// turns, round after round, then one line per route side by side.
//
//   bench_device_back [--rounds=N] [--down=SECONDS] [--zephra=PATH]
#include "device_return.h"
#include "program_texts.h"
#include "rounds.h"
#include "text_lines.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

const char* option(int argc, char** argv, const char* name) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return argv[i] + prefix.size();
        }
    }
    return nullptr;
}

struct Route_figures {
    Round_values seconds;
    // What the program's own back line said: from the loss, not the return.
    Round_values said;
    std::vector<std::string> problems;
};

// The seconds of the program's last back line, NaN without one.
double said_back_after(const std::string& err) {
    double said = NAN;
    for (const std::string& line : lines_without_newlines(err)) {
        if (const double seconds = device_back_seconds(line); seconds >= 0) {
            said = seconds;
        }
    }
    return said;
}

// One round on one route: the seconds to the first sample, NaN where the
// sound did not come back.
void measure(Return_route route, const std::string& zephra, milliseconds down,
             Route_figures& figures) {
    Return_run_settings settings;
    settings.program = zephra;
    if (route == Return_route::pipewire_with_wireplumber ||
        route == Return_route::wireplumber_alone) {
        settings.arguments = {"--fs", "48000"};
    }
    settings.arguments.insert(settings.arguments.end(),
                              {"--module", ZEPHRA_LADSPA_DIR "/amp.so", "2"});
    Device_return run(route, settings);
    double seconds = NAN;
    std::string problem;
    if (!run.start(run.rate() / 2) || !run.restart(down)) {
        problem = run.problem();
    } else if (run.await_sound(run.rate() / 10, std::chrono::seconds(20))) {
        seconds = run.seconds_to_sound();
    } else {
        problem = run.feeding() ? "no sound in 20 s" : "no sound in 20 s, the feed not linked";
    }
    double said = NAN;
    if (Child* program = run.program()) {
        program->stop(SIGINT, std::chrono::seconds(5));
        said = said_back_after(program->err());
    }
    figures.seconds.push_back(seconds);
    figures.said.push_back(said);
    if (!problem.empty()) {
        figures.problems.push_back(problem);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = option(argc, argv, "rounds") ? std::atoi(option(argc, argv, "rounds")) : 5;
    const milliseconds down(static_cast<long>(
        1000 * (option(argc, argv, "down") ? std::atof(option(argc, argv, "down")) : 0.3)));
    const std::string zephra =
        option(argc, argv, "zephra") ? option(argc, argv, "zephra") : std::string(ZEPHRA_BINARY);
    const Return_route routes[] = {Return_route::pipewire_with_wireplumber,
                                   Return_route::pulseaudio, Return_route::jack_card,
                                   Return_route::wireplumber_alone};
    std::map<Return_route, Route_figures> figures;
    for (int round = 0; round < rounds; ++round) {
        for (const Return_route route : routes) {
            measure(route, zephra, down, figures[route]);
        }
    }
    std::printf("device back: the server killed and started again %.1f s later under ZEPHRA "
                "(amp.so at gain 2), %d rounds; seconds from the server's answer to the first "
                "sample played after it, median / min / max (the program's back line, from "
                "the loss, median)\n",
                static_cast<double>(down.count()) / 1000, rounds);
    for (const Return_route route : routes) {
        Route_figures& route_figures = figures[route];
        const std::size_t back =
            static_cast<std::size_t>(rounds - static_cast<int>(route_figures.problems.size()));
        std::printf("  %-24s back in %zu of %d: %6.3f / %6.3f / %6.3f s (said %.1f s)%s%s\n",
                    route_name(route), back, rounds, median(route_figures.seconds),
                    lowest(route_figures.seconds), highest(route_figures.seconds),
                    median(route_figures.said), route_figures.problems.empty() ? "" : "; ",
                    route_figures.problems.empty() ? "" : route_figures.problems.front().c_str());
    }
    return 0;
}
