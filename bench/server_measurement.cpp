/*
 * Runs one program against a sound server session and turns its recording into a Measurement. The
 * constructor prepares one input for all runs; run opens a session, starts the program in the
 * session's environment, waits for the connection, measures the window and finally checks the
 * recorded samples.
 */
#include "server_measurement.h"

#include "samples.h"

#include <signal.h>

#include <cstring>
#include <thread>

namespace {

// More than any program here takes to start and to be connected.
constexpr double start_seconds = 5;

// check_doubled takes raw bytes, four per float here. The empty case is skipped because data() may
// then be null, which memcpy does not allow even for zero bytes.
std::vector<unsigned char> bytes_of(const std::vector<float>& samples) {
    std::vector<unsigned char> bytes(samples.size() * sizeof(float));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    }
    return bytes;
}

} // namespace

Server_measurement::Server_measurement(Sound_server& server_, std::string scratch_, Mode mode_)
    : server(server_), scratch(std::move(scratch_)), mode(std::move(mode_)) {
    // Reads the member, since mode_ has been moved from. With 1 s of warm-up and a 4 s window this
    // makes 10 s, or 480000 samples at 48000 Hz.
    const double seconds = start_seconds + mode.warm_up_seconds + mode.window_seconds;
    input = test_signal(static_cast<std::size_t>(seconds * server.rate()));
}

Measurement Server_measurement::run(const Contender& contender) const {
    const std::unique_ptr<Server_session> session =
        server.open_session(input, Capture_source::feed);
    Spawn_options options;
    options.environment = contender.environment;
    options.environment.merge(session->client_environment());
    options.environment.merge(Environment(server.client_environment()));
    options.log_file = scratch + "/" + contender.name + ".log";
    Child child(contender.command.front(),
                std::vector<std::string>(contender.command.begin() + 1, contender.command.end()),
                options);
    // On failure the program is stopped before its log is read. The figures stay 0, which
    // Summary::add takes as an unmeasured round.
    if (!session->connect(child, std::chrono::seconds(20))) {
        child.stop(SIGINT, std::chrono::seconds(3));
        Measurement failed;
        failed.problem = session->problem() + "; log ends: " + file_tail(options.log_file);
        return failed;
    }
    // The recording holds zeros from its start, before the program's sound.
    const Played_watch watch{
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
        [&] { return count_nonzero(session->played()) > 0; },
        [&] { return session->played().size(); }};
    Measurement result = measure_window(child, mode, watch, options.log_file);
    // Returning here keeps the problem from being overwritten by the result of the signal check
    // below.
    if (!result.problem.empty()) {
        return result;
    }
    const std::vector<float> played = session->played();
    result.leading_zeros = leading_zeros(played);
    // The server converts integers to float with a scale of 2^31 - 1, so
    // ecasound's samples come back close, not exact.
    result.signal_compared = contender.domain == Domain::float32;
    if (result.signal_compared) {
        // Capped at the input's length so that the end iterator stays inside it.
        const std::vector<float> checked(
            input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(input.size(), mode.signal_samples)));
        result.problem =
            check_doubled(bytes_of(played), result.leading_zeros, Domain::float32, checked);
    }
    return result;
}
