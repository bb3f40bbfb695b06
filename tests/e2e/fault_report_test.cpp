// Runs that the audio libraries themselves end or hold up, as a user meets
// them with a slip on the command line or in the environment: whatever
// happens says why, and happens within seconds. The built program on the
// real PortAudio and the virtual card, free-running or paced by a private
// JACK server.
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

// `cd /tmp && ALSA_CONFIG_PATH=support/virtual_card/asound.conf zephra ...`:
// a configuration path relative to another directory. ALSA cannot read it,
// says so, and PortAudio's ALSA host then fails an assertion of its own
// while it lists the devices, which ends the process by SIGABRT. Both lines
// must reach standard error, which the program otherwise holds until it
// reports an error itself.
TEST(LiveLibraryAbort, LeavesWhatTheLibrariesWroteOnStandardError) {
    Process_options options;
    options.environment = Virtual_card().environment();
    options.environment["ALSA_CONFIG_PATH"] = "support/virtual_card/asound.conf";
    options.timeout = 20s;
    const Process_result result = run_process(
        "/bin/sh", {"-c", "cd / && exec \"$0\" \"$@\"", ZEPHRA_BINARY, "--module", amp, "2"},
        options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_NE(result.err.find("Cannot access file support/virtual_card/asound.conf\n"),
              std::string::npos)
        << "stderr: [" << result.err << "]";
    if (result.signal == SIGABRT) {
        EXPECT_NE(result.err.find("Assertion"), std::string::npos) << result.err;
    } else {
        // A PortAudio without that assertion fails the set-up instead.
        EXPECT_EQ(1, result.exit_status) << "signal " << result.signal;
        EXPECT_NE(result.err.find("Error: "), std::string::npos) << result.err;
    }
}

// `--buffersize -1` wraps around to 4294967295 frames, and PortAudio's ALSA
// host spent most of a minute in the open fitting the device buffer to a
// block that long, silently. A block beyond the longest is opened as the
// longest, at once, and the echo says so, on either clock.
TEST(LiveBufferSizeEdges, AVastBlockOpensAtOnceAsTheLongestAndTheEchoShowsIt) {
    Scratch_dir dir;
    Jack_server server(dir.file("jackd.log"));
    ASSERT_TRUE(server.ready()) << server.problem();
    int number = 0;
    for (const char* clock : {"free", "jack"}) {
        for (const char* asked : {"-1", "4294967295", "1000000000"}) {
            SCOPED_TRACE(std::string(clock) + " card, --buffersize " + asked);
            Virtual_device device;
            device.input_file = "/dev/zero";
            device.played_file = dir.file("played-" + std::to_string(++number) + ".raw");
            device.played_limit = 65536;
            device.clock = clock;
            device.jack_server = std::string(clock) == "jack" ? server.name() : "";

            // The running notice is all that is waited for: the first block
            // of 95 s takes that long to play on the clocked card.
            const Program_run run = play(device, {"--buffersize", asked, "--module", amp, "2"}, 0,
                                         Console::pipe, nullptr, 10s);

            EXPECT_TRUE(run.reached) << "stdout:\n" << run.out << "stderr:\n" << run.err;
            EXPECT_EQ(SIGINT, run.signal) << "exit status " << run.exit_status << "\n" << run.err;
            EXPECT_TRUE(no_sanitizer_report(run.err));
            EXPECT_NE(std::string::npos,
                      run.out.find(settings_echo("44100", "4194304", "0.1", "0.1")))
                << run.out;
        }
    }
}

// `ulimit -v` on the JACK card: a process short of address space cannot
// start every thread it wants. At these limits PortAudio fails the open, or
// the stream runs while a console writer's thread cannot start (at 140000
// KiB the second one could not, and the run died of SIGSEGV right after the
// running notice). Whichever it is, the run plays, or ends with status 1
// and its error line; it never crashes.
TEST(LiveAddressSpaceLimit, ARunPlaysOrEndsWithItsErrorLineButNeverCrashes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves its shadow memory up front and cannot run under an "
                    "address-space limit";
#endif
    Scratch_dir dir;
    Jack_server server(dir.file("jackd.log"));
    ASSERT_TRUE(server.ready()) << server.problem();
    int number = 0;
    for (const char* limit : {"140000", "170000", "200000"}) {
        SCOPED_TRACE(std::string("ulimit -v ") + limit);
        Virtual_device device;
        device.input_file = "/dev/zero";
        device.played_file = dir.file("played-" + std::to_string(++number) + ".raw");
        device.played_limit = 65536;
        device.clock = "jack";
        device.jack_server = server.name();
        Spawn_options options;
        options.environment = device.environment();
        Child child("/bin/sh",
                    {"-c", std::string("ulimit -v ") + limit + " && exec \"$0\" \"$@\"",
                     ZEPHRA_BINARY, "--module", amp, "2"},
                    options);

        const bool noticed = child.wait_until(
            [&] { return child.out().find(running_notice) != std::string::npos; }, 20s);
        // The writers start as the watch begins, at once after the notice.
        child.wait_until([] { return false; }, noticed ? 1s : 0s);
        if (child.running()) {
            child.stop(SIGINT, 5s);
            EXPECT_EQ(SIGINT, child.signal()) << child.err();
        } else {
            child.finish(5s);
            EXPECT_EQ(0, child.signal()) << child.err();
            EXPECT_EQ(1, child.exit_status()) << child.err();
            EXPECT_NE(child.err().find("Error: "), std::string::npos) << child.err();
        }
    }
}

} // namespace
