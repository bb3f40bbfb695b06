// What the end-to-end tests add to the test support to run the built program
// on the virtual sound card or on a private sound server: a device whose
// played samples land in a file, and one run of the program on it, watched
// with deadlines and stopped the way a user stops it.
//
// Without a clock the card plays hundreds of MB a second, so every run writes
// its played samples through a bounded pipe and under a file size limit.
#pragma once

#include "child_process.h"
#include "cpu_wait.h"
#include "live_runs.h"
#include "program_texts.h"
#include "samples.h"
#include "scratch_dir.h"
#include "sound_servers/jack_server.h"
#include "sound_servers/sound_server.h"
#include "testing/expectations.h"
#include "virtual_card/virtual_card.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// What the program needs under a sanitizer build to leave alone what the
// sanitizer cannot see inside ALSA and the servers' client libraries; empty
// in a plain build.
Environment sanitizer_environment();

// The virtual card for one run.
struct Virtual_device {
    std::string input_file;
    std::string played_file;
    // The pipe keeps this many samples and throws the rest away.
    std::size_t played_limit = 0;
    // The played samples go straight into the file instead, with no process
    // between the device and the file for a busy machine to hold up. Only
    // for a clocked device: its pace and the file-size limit bound the file.
    bool played_direct = false;
    // "free" (no clock) or "jack" (the clock of the server named below).
    std::string clock = "free";
    std::string jack_server;
    // More variables for the program, such as a fixture plugin's settings.
    Environment extra;

    Environment environment() const;
};

// How far the recording had come when the program had printed so many
// status lines; a run keeps one whenever either grew.
struct Progress {
    std::size_t recorded = 0;
    std::size_t status_lines = 0;
};

// What one run of the program on the virtual card left behind.
struct Program_run {
    std::string out;
    std::string err;
    int signal = 0;
    int exit_status = -1;
    bool killed_by_test = false;
    // Whether everything waited for was there before the deadline (or the
    // pipe was full, which the comparison of the samples then shows), and
    // how long it took from the running notice on.
    bool reached = false;
    double seconds_after_notice = 0;
    std::vector<float> played;
    std::vector<Progress> progress;
    // How long the processes of the run waited for a CPU, per second.
    double cpu_wait_share = 0;
    double cpu_wait_worst = 0;
    bool starved = false;
};

// Whether the program reported a dropout near sample `at` of the recording,
// in words: the status lines it printed while the recording went from
// `margin` samples before `at` to `margin` samples after it. The margin
// covers the way between the program and the recording, and the time the
// main thread takes to print a line.
std::string reported_near(const Program_run& run, std::size_t at, std::size_t margin);

// One block as the block witness (block_witness.c), preloaded into the
// program, saw PortAudio hand it over.
struct Witnessed_block {
    // CLOCK_MONOTONIC when the callback was called.
    std::int64_t at_ns = 0;
    unsigned long frames = 0;
    unsigned long flags = 0;
    // PortAudio's clock: inputBufferAdcTime and outputBufferDacTime.
    double adc_time = 0;
    double dac_time = 0;
};

// The variables that preload the witness into the program, its record
// going to the file `record`. Under AddressSanitizer the witness comes
// before the runtime in the list, which the runtime must be told to allow.
Environment block_witness(const std::string& record);
// What the witness recorded, block by block, so far.
std::vector<Witnessed_block> witnessed_blocks(const std::string& record);

// Starts zephra on `device`, waits until it has printed the running notice
// (which must reach a pipe while it runs), has played `wanted` non-zero
// samples or filled the pipe, and, if given, `printed` holds for its
// standard output; then stops it the way a user does, with SIGINT.
Program_run play(const Virtual_device& device, const std::vector<std::string>& arguments,
                 std::size_t wanted, Console console = Console::pipe,
                 const std::function<bool(const std::string&)>& printed = nullptr,
                 std::chrono::milliseconds patience = std::chrono::seconds(20));

// Whether a run ended because PortAudio's ALSA host gave up on the device
// (its poll failed, and the program said the device is gone), by its
// standard error.
bool portaudio_gave_up(const std::string& err);

// What one run of the program on a sound server left behind: as on the
// virtual card, and the standard output as it was half a second after the
// first sound was recorded, which tells the status lines of the start from
// later ones.
struct Server_run : Program_run {
    std::string out_at_start;
    std::string problem;
    bool gave_up_at_start = false;
};

// The program started on `server`, connected in a new session that feeds
// `input`, and heard: the recording holds its first sound. It runs with the
// variables of both, on a terminal, as on a desktop; the server clocks the
// stream, so the program may take real-time priority as it would there.
struct Server_start {
    std::unique_ptr<Server_session> session;
    std::unique_ptr<Child> program;
    // Empty once the program is heard.
    std::string problem;
    // On PulseAudio, PortAudio now and then gives up on the device as the
    // stream starts (seen on a busy machine under ThreadSanitizer): the
    // server's first timing report has not come, the pulse ALSA plugin
    // fails the delay that PortAudio asks for, and the program ends at once
    // with the error line of a device that is gone. Such a start spoils the
    // run (Live_runs); every other failure to start is the problem.
    bool gave_up_at_start = false;
    // How long the start's processes waited for a CPU.
    double cpu_wait_share = 0;
    double cpu_wait_worst = 0;
    bool starved = false;
};

// One start, with the program on the one processor `cpu` where one is named.
Server_start start_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                      const std::vector<std::string>& arguments,
                      std::chrono::milliseconds patience = std::chrono::seconds(20), int cpu = -1);

// The verdict of a case's runs (Live_runs) in GoogleTest's terms: a
// starved case is skipped with the runs' figures (the caller returns when
// IsSkipped()), a failed one fails with them.
void judge(const Live_runs& runs);

// The start, judged: spoiled where PortAudio gave up on the device as the
// stream started or the machine starved a start that never got going, a
// fault where it never got going otherwise.
Judged_run judged_start(const Server_start& start);

// Starts zephra on `server`, connects it in a session that feeds `input`,
// waits until what was recorded is `enough`, then stops it with SIGINT.
Server_run play_on(Sound_server& server, Capture_source source, const std::vector<float>& input,
                   const std::vector<std::string>& arguments,
                   const std::function<bool(const std::vector<float>& played)>& enough,
                   std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace e2e

// How GoogleTest names a server in a parameterised case; beside the type,
// which is not in a namespace, for GoogleTest to find it.
inline void PrintTo(Server_kind kind, std::ostream* out) {
    *out << server_name(kind);
}
