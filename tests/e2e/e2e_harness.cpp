#include "e2e_harness.h"

#include <signal.h>

#include <cstdlib>
#include <optional>

namespace e2e {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Environment Virtual_device::environment() const {
    Virtual_card card;
    card.input = input_file;
    card.output =
        played_direct ? played_file : bounded_output(played_file, played_limit * sizeof(float));
    card.clock = clock;
    card.jack_server = jack_server;
    Environment result = extra;
    result.merge(card.environment());
#if defined(__SANITIZE_THREAD__)
    // The program is built with ThreadSanitizer too; what it cannot see
    // inside ALSA is listed there.
    const char* options = std::getenv("TSAN_OPTIONS");
    result["TSAN_OPTIONS"] = std::string(options != nullptr ? options : "") +
                             " suppressions=" ZEPHRA_SOURCE_DIR "/tests/e2e/tsan.supp";
#endif
    return result;
}

Session play(const Virtual_device& device, const std::vector<std::string>& arguments,
             std::size_t wanted, Console console,
             const std::function<bool(const std::string&)>& printed, milliseconds patience) {
    Spawn_options options;
    options.environment = device.environment();
    options.console = console;
    // Flat out at real-time priority, a run without a clock would starve the
    // clocked runs beside it.
    options.realtime_allowed = device.clock != "free";
    Child child(ZEPHRA_BINARY, arguments, options);
    std::optional<steady_clock::time_point> notice_seen;
    Session run;
    run.reached = child.wait_until(
        [&] {
            if (!notice_seen && child.out().find(running_notice) != std::string::npos) {
                notice_seen = steady_clock::now();
            }
            if (!notice_seen || (printed && !printed(child.out()))) {
                return false;
            }
            // A full pipe means the samples wanted will not come any more.
            const std::vector<float> played = read_samples(device.played_file);
            return count_nonzero(played) >= wanted || played.size() >= device.played_limit;
        },
        patience);
    if (notice_seen) {
        run.seconds_after_notice =
            std::chrono::duration<double>(steady_clock::now() - *notice_seen).count();
    }
    // Only once everything wanted is written: an interrupted program loses
    // whatever the device had not passed on yet.
    child.stop(SIGINT, std::chrono::seconds(5));
    run.out = child.out();
    run.err = child.err();
    run.signal = child.signal();
    run.exit_status = child.exit_status();
    run.killed_by_test = child.killed_by_us();
    run.played = read_samples(device.played_file);
    return run;
}

} // namespace e2e
