// The whole program on a scripted PortAudio (zephra_fakepa): every audio call
// it makes with its arguments, and what becomes of each failure.
#include "program_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

const std::string version_text = "FakePA V19 (scripted)";

const std::string default_open =
    "Pa_OpenStream"
    " input (device 7, channels 1, format 0x1, latency 0.10000000149011612, host info null)"
    " output (device 3, channels 1, format 0x1, latency 0.10000000149011612, host info null)"
    " rate 44100 frames 512 flags 0x1 callback audio_callback user null";

std::vector<std::string> recorder_arguments(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--module", fixture_path("audio_recorder"), "0.5", "2"});
    return options;
}

Process_result run_fake(const Call_log& log, const std::vector<std::string>& arguments,
                        const std::string& failure = "", const std::string& sleeps = "0") {
    Process_options options;
    options.environment["ZEPHRA_CALL_LOG"] = log.path();
    options.environment["FAKEPA_FAIL"] = failure;
    options.environment["FAKEPA_SLEEPS"] = sleeps;
    return run_process(ZEPHRA_FAKEPA, arguments, options);
}

std::vector<std::string> lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> joined;
    for (const std::vector<std::string>& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// The plugin is built at the sampling frequency before audio comes up.
std::vector<std::string> until_initialise(const std::string& fs = "44100") {
    return {"Pa_GetVersionText", "instantiate " + fs, "Pa_Initialize"};
}
const std::vector<std::string> devices_and_open = {"Pa_GetDefaultOutputDevice",
                                                   "Pa_GetDefaultInputDevice", default_open};
const std::vector<std::string> bound_and_active = {"connect_port 0", "connect_port 1",
                                                   "connect_port 2", "connect_port 3", "activate"};

struct Failure_case {
    const char* what;
    std::string script;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> calls;
    // Calls of Pa_Sleep that return before the run ends.
    std::string sleeps = "0";
};

// PortAudio is not terminated once the stream has run: its thread may be
// stuck on the device that is gone. The lost stream is stopped and closed,
// and the default devices are opened and started again with the same
// settings, as the stream of the next generation (user data set).
Failure_case device_lost(const char* what, const std::string& script, const std::string& reason) {
    const std::vector<std::string> reason_text =
        reason.empty() ? std::vector<std::string>{}
                       : std::vector<std::string>{"Pa_GetErrorText " + reason};
    std::string reopen = default_open;
    reopen.replace(reopen.size() - 4, 4, "set");
    return {what,
            script,
            recorder_report() + settings_echo("44100", "512", "0.1", "0.1") + running_notice,
            device_lost_line(reason.empty() ? "" : reason + " Fake error text for " + reason),
            99,
            lines({until_initialise(),
                   devices_and_open,
                   bound_and_active,
                   {"Pa_StartStream opened", "Pa_Sleep 50", "Pa_IsStreamActive opened",
                    "Pa_GetDefaultOutputDevice"},
                   reason_text,
                   {"Pa_AbortStream opened", "Pa_CloseStream opened", "Pa_GetDefaultOutputDevice",
                    "Pa_GetDefaultInputDevice", reopen, "Pa_StartStream opened", "Pa_Sleep 50"}}),
            "1"};
}

TEST(FakeAudio, ReportsEachFailingCallWithItsCodeAndLeavesThePluginAsItWas) {
    const std::string before_audio =
        recorder_report() + settings_echo("44100", "512", "0.1", "0.1");
    const Failure_case cases[] = {
        // PortAudio is terminated although it never came up, and its text is
        // asked for afterwards; no device is looked up.
        {"initialise", "Pa_Initialize -10000", before_audio,
         "Error: -10000 Fake error text for -10000\n", 1,
         lines({until_initialise(), {"Pa_Terminate", "Pa_GetErrorText -10000"}})},
        // The stream is opened before the plugin is bound: a refused device
        // costs no connect_port and no activate.
        {"open", "Pa_OpenStream -9997", before_audio, "Error: -9997 Fake error text for -9997\n", 1,
         lines({until_initialise(), devices_and_open, {"Pa_Terminate", "Pa_GetErrorText -9997"}})},
        // The running notice comes before the start, so it stands.
        {"start", "Pa_StartStream -9985", before_audio + running_notice,
         "Error: -9985 Fake error text for -9985\n", 1,
         lines({until_initialise(),
                devices_and_open,
                bound_and_active,
                {"Pa_StartStream opened", "Pa_Terminate", "Pa_GetErrorText -9985"}})},
        // Everything is printed, and flushed, before the host waits; while
        // the stream is active it goes on waiting.
        {"none", "", before_audio + running_notice, "", 99,
         lines({until_initialise(),
                devices_and_open,
                bound_and_active,
                {"Pa_StartStream opened", "Pa_Sleep 50", "Pa_IsStreamActive opened", "Pa_Sleep 50",
                 "Pa_IsStreamActive opened", "Pa_Sleep 50"}}),
         "2"},
        // A stream that stops by itself, or cannot say whether it runs, has
        // lost its device, and PortAudio's error is its reason.
        device_lost("stream_ends", "Pa_IsStreamActive 0", ""),
        device_lost("stream_check_fails", "Pa_IsStreamActive -9988", "-9988"),
    };
    for (const Failure_case& failure : cases) {
        SCOPED_TRACE(std::string("failing call: ") + failure.what);
        const Call_log log;
        const Process_result result =
            run_fake(log, recorder_arguments(), failure.script, failure.sleeps);
        EXPECT_EQ(failure.out, after_banner(result.out, version_text));
        EXPECT_EQ(failure.err, result.err);
        EXPECT_EQ(failure.status, result.exit_status);
        EXPECT_EQ(failure.calls, log.lines());
    }
}

struct Open_case {
    std::vector<std::string> options;
    std::string fs;
    std::string echo;
    std::string open;
};

void expect_opened(const Open_case& open) {
    SCOPED_TRACE(describe(open.options));
    const Call_log log;
    const Process_result result = run_fake(log, recorder_arguments(open.options));
    EXPECT_EQ(recorder_report() + open.echo + running_notice,
              after_banner(result.out, version_text));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(99, result.exit_status);
    EXPECT_EQ(lines({until_initialise(open.fs),
                     {"Pa_GetDefaultOutputDevice", "Pa_GetDefaultInputDevice", open.open},
                     bound_and_active,
                     {"Pa_StartStream opened", "Pa_Sleep 50"}}),
              log.lines());
}

TEST(FakeAudio, OpensTheStreamWithTheSettingsAsGiven) {
    const Open_case cases[] = {
        // The rate stays positive above 2^31; a buffer size of 0 reaches
        // PortAudio as 0 (unspecified); each latency goes to its own side.
        {{"--fs", "4294967295", "--buffersize", "0", "--ilatency", "0.25", "--olatency", "1.5"},
         "4294967295",
         settings_echo("4294967295", "0", "0.25", "1.5"),
         "Pa_OpenStream"
         " input (device 7, channels 1, format 0x1, latency 0.25, host info null)"
         " output (device 3, channels 1, format 0x1, latency 1.5, host info null)"
         " rate 4294967295 frames 0 flags 0x1 callback audio_callback user null"},
        {{"--fs", "2147483648", "--buffersize", "4096", "--ilatency", "0.01", "--olatency", "2"},
         "2147483648",
         settings_echo("2147483648", "4096", "0.01", "2"),
         "Pa_OpenStream"
         " input (device 7, channels 1, format 0x1, latency 0.0099999997764825821, host info null)"
         " output (device 3, channels 1, format 0x1, latency 2, host info null)"
         " rate 2147483648 frames 4096 flags 0x1 callback audio_callback user null"},
    };
    for (const Open_case& open : cases) {
        expect_opened(open);
    }
}

// Blocks of one frame with a latency under 3 frames would make PortAudio's
// ALSA host divide by zero; both sides get the least it can take, and the
// echo shows it.
TEST(FakeAudio, OpensBlocksOfOneFrameWithTheLeastLatencyPortAudioTakes) {
    const Open_case cases[] = {
        {{"--buffersize", "1", "--ilatency", "0", "--olatency", "0"},
         "44100",
         settings_echo("44100", "1", "6.87144e-05", "6.87144e-05"),
         "Pa_OpenStream"
         " input (device 7, channels 1, format 0x1, latency 6.8714354711119086e-05, host info null)"
         " output (device 3, channels 1, format 0x1, latency 6.8714354711119086e-05, host info "
         "null)"
         " rate 44100 frames 1 flags 0x1 callback audio_callback user null"},
        {{"--buffersize", "1", "--ilatency=-1", "--olatency", "0.5"},
         "44100",
         settings_echo("44100", "1", "6.87144e-05", "0.5"),
         "Pa_OpenStream"
         " input (device 7, channels 1, format 0x1, latency 6.8714354711119086e-05, host info null)"
         " output (device 3, channels 1, format 0x1, latency 0.5, host info null)"
         " rate 44100 frames 1 flags 0x1 callback audio_callback user null"},
    };
    for (const Open_case& open : cases) {
        expect_opened(open);
    }
}

// PortAudio's ALSA host spends one division per multiple of the device's
// buffer in the block, so a block of 4294967295 frames (what -1 wraps to)
// spun in the open for most of a minute. A block beyond the longest, 4194304
// frames, is opened as the longest, and the echo says so; the longest
// itself and those below go through.
TEST(FakeAudio, OpensABlockBeyondTheLongestAsTheLongest) {
    const std::string longest_open =
        "Pa_OpenStream"
        " input (device 7, channels 1, format 0x1, latency 0.10000000149011612, host info null)"
        " output (device 3, channels 1, format 0x1, latency 0.10000000149011612, host info null)"
        " rate 44100 frames 4194304 flags 0x1 callback audio_callback user null";
    for (const char* asked : {"4294967295", "4194305", "4194304"}) {
        expect_opened({{"--buffersize", asked},
                       "44100",
                       settings_echo("44100", "4194304", "0.1", "0.1"),
                       longest_open});
    }
    const Open_case just_below = {{"--buffersize", "4194303"},
                                  "44100",
                                  settings_echo("44100", "4194303", "0.1", "0.1"),
                                  "Pa_OpenStream"
                                  " input (device 7, channels 1, format 0x1, latency "
                                  "0.10000000149011612, host info null)"
                                  " output (device 3, channels 1, format 0x1, latency "
                                  "0.10000000149011612, host info null)"
                                  " rate 44100 frames 4194303 flags 0x1 callback audio_callback "
                                  "user null"};
    expect_opened(just_below);
}

bool any_line_starts_with(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(FakeAudio, ReportsABufferSizeThatCannotBeAllocatedInOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer reserves its shadow memory up front, so it cannot run
    // under an address-space limit, and its own allocator grants 16 GiB
    // buffers without touching them or aborts instead of throwing.
    GTEST_SKIP() << "needs the plain allocator under an address-space limit";
#endif
    const Call_log log;
    Process_options options;
    options.environment["ZEPHRA_CALL_LOG"] = log.path();
    options.environment["FAKEPA_FAIL"] = "";
    // 4294967295 samples are lowered to the longest block, 4194304 samples
    // or 16 MiB per buffer, which cannot fit in an address space of 16 MiB,
    // where the program itself fits with room to spare (it runs in 8 MiB).
    // Without a limit an overcommitting kernel grants such buffers untouched.
    const std::vector<std::string> arguments = {"-c",
                                                "ulimit -v 16384 && exec \"$0\" \"$@\"",
                                                ZEPHRA_FAKEPA,
                                                "--buffersize",
                                                "4294967295",
                                                "--module",
                                                fixture_path("audio_recorder"),
                                                "0.5",
                                                "2"};
    const Process_result result = run_process("/bin/sh", arguments, options);

    EXPECT_EQ(recorder_report() + settings_echo("44100", "4194304", "0.1", "0.1"),
              after_banner(result.out, version_text));
    EXPECT_EQ("Error: Out of memory while setting up the plugin and its buffers\n", result.err);
    EXPECT_EQ(1, result.exit_status);
    const std::vector<std::string> calls = log.lines();
    EXPECT_TRUE(any_line_starts_with(calls, "Pa_OpenStream")) << "the failure came before audio";
    // The opened stream never ran, so its devices are released.
    EXPECT_EQ("Pa_Terminate", calls.back());
    for (const char* never : {"connect_port", "activate", "Pa_StartStream"}) {
        EXPECT_FALSE(any_line_starts_with(calls, never)) << never;
    }
}

// What the real library cannot be made to do on demand: its audio thread
// ends with the stream still reading as active, or it never delivers a
// block at all. Either is a lost device: told in a line, and the devices are
// opened again. A new stream that delivers blocks is the device back (once
// its thread ends too, it is lost and opened again in turn); one that
// delivers none is waited on, without another line. Where
// they are PortAudio's JACK client, which cannot be opened again within the
// process, the run ends with the device-gone error.
TEST(FakeAudio, AStreamWhoseAudioThreadEndedOrThatNeverDeliversABlockIsOpenedAgain) {
    struct Case {
        const char* what;
        const char* blocks;
        bool jack;
        double lost_least, lost_most;
        bool comes_back;
    };
    // Half a second of blocks, then the thread is gone: the watch sees it at
    // once. With no block ever, it asks the device after about two thirds
    // of a second (a quarter and twice the block and latencies), which
    // answers a new stream: the old one is lost.
    const Case cases[] = {{"thread ends", "50", false, 0.4, 1.5, true},
                          {"no block", "0", false, 0.6, 2.0, false},
                          {"thread ends on JACK", "50", true, 0.4, 1.5, false}};
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        Spawn_options options;
        options.environment["FAKEPA_BLOCKS"] = run.blocks;
        if (run.jack) {
            options.environment["FAKEPA_JACK"] = "1";
        }
        const auto start = std::chrono::steady_clock::now();
        Child program(ZEPHRA_FAKEPA, {"--module", ZEPHRA_LADSPA_DIR "/amp.so", "2"}, options);
        const bool told = program.wait_until(
            [&] {
                return program.err().find(run.jack ? "Error: " : device_lost_start) !=
                       std::string::npos;
            },
            std::chrono::seconds(15));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(told) << "stderr:\n" << program.err();
        EXPECT_GE(seconds, run.lost_least);
        EXPECT_LE(seconds, run.lost_most);
        if (run.jack) {
            EXPECT_TRUE(program.finish(std::chrono::seconds(5)));
            EXPECT_EQ(1, program.exit_status());
            EXPECT_EQ("Error: -9985 Fake error text for -9985\n", program.err());
            continue;
        }
        const std::string back_then_lost_again = device_lost_line() + device_back_start;
        if (run.comes_back) {
            EXPECT_TRUE(program.wait_until(
                [&] {
                    return program.err().rfind(back_then_lost_again, 0) == 0 || !program.running();
                },
                std::chrono::seconds(5)))
                << "stderr:\n"
                << program.err();
        } else {
            program.wait_until([&] { return !program.running(); }, std::chrono::seconds(4));
            EXPECT_EQ(device_lost_line(), program.err());
        }
        EXPECT_TRUE(program.running()) << "status " << program.exit_status();
        program.stop(SIGINT, std::chrono::seconds(5));
        EXPECT_EQ(SIGINT, program.signal());
    }
}

// How many calls of the log are of `call`.
long calls_of(const Call_log& log, const std::string& call) {
    const std::vector<std::string> calls = log.lines();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& line) {
        return line.rfind(call + " ", 0) == 0 || line == call;
    });
}

// A server that holds its clients for a while (two seconds here) also holds
// the new stream the watch asks it for meanwhile, for longer (four seconds).
// The watch goes on while it waits for the answer: the old stream that
// sounds again is kept, its status lines come as they come, and the answer,
// once it comes, is closed unstarted. Nothing is said of a loss.
TEST(FakeAudio, AQuestionTheServerHoldsLeavesTheWatchAtWork) {
    const Call_log log;
    Spawn_options options;
    options.environment["ZEPHRA_CALL_LOG"] = log.path();
    options.environment["FAKEPA_BLOCKS"] = "1000";
    options.environment["FAKEPA_PAUSE"] = "50 2000";
    // A second after the pause, two seconds before the answer.
    options.environment["FAKEPA_XRUN_AT"] = "150";
    options.environment["FAKEPA_HOLD_OPEN"] = "4000";
    Child program(ZEPHRA_FAKEPA, {"--module", ZEPHRA_LADSPA_DIR "/amp.so", "2"}, options);
    const auto count = [&](const char* call) { return calls_of(log, call); };
    const bool told =
        program.wait_until([&] { return program.out().find("I-OVERFLOW!") != std::string::npos; },
                           std::chrono::seconds(5));
    const auto opens_while_told = count("Pa_OpenStream");
    const auto closes_while_told = count("Pa_CloseStream");
    const bool closed =
        program.wait_until([&] { return count("Pa_CloseStream") > 0; }, std::chrono::seconds(5));
    const bool running = program.running();
    program.stop(SIGINT, std::chrono::seconds(5));
    ASSERT_TRUE(told) << "no status line while the question was out; stdout:\n" << program.out();
    EXPECT_EQ(2, opens_while_told) << "the question was not asked";
    EXPECT_EQ(0, closes_while_told) << "the answer came before the status line";
    EXPECT_TRUE(closed) << "the answer was never closed";
    EXPECT_EQ(1, count("Pa_StartStream")) << "the old stream was replaced";
    EXPECT_EQ(0, count("Pa_AbortStream"));
    EXPECT_TRUE(running) << "status " << program.exit_status();
    EXPECT_EQ("", program.err());
    EXPECT_EQ(SIGINT, program.signal());
}

// The same held question, while the old stream's thread ends: the device is
// lost, and said so at once, but nothing is opened or closed until the
// answer comes (PortAudio keeps its streams in one unguarded list). The
// answer is then the new stream.
TEST(FakeAudio, ALossDuringAHeldQuestionWaitsForTheAnswerAndPlaysIt) {
    const Call_log log;
    Spawn_options options;
    options.environment["ZEPHRA_CALL_LOG"] = log.path();
    // Half a second of blocks, a second and a half of silence, and the end.
    options.environment["FAKEPA_BLOCKS"] = "50";
    options.environment["FAKEPA_PAUSE"] = "50 1500";
    options.environment["FAKEPA_HOLD_OPEN"] = "3000";
    Child program(ZEPHRA_FAKEPA, {"--module", ZEPHRA_LADSPA_DIR "/amp.so", "2"}, options);
    const bool lost = program.wait_until(
        [&] { return program.err().find(device_lost_start) != std::string::npos; },
        std::chrono::seconds(5));
    // A second on, the answer still a second away.
    program.wait_until([] { return false; }, std::chrono::seconds(1));
    const auto calls_meanwhile =
        std::make_pair(calls_of(log, "Pa_OpenStream"), calls_of(log, "Pa_AbortStream"));
    const bool back = program.wait_until(
        [&] { return program.err().find(device_back_start) != std::string::npos; },
        std::chrono::seconds(6));
    program.stop(SIGINT, std::chrono::seconds(5));
    ASSERT_TRUE(lost) << "stderr:\n" << program.err();
    EXPECT_EQ(std::make_pair(2L, 0L), calls_meanwhile) << "a call while the question was out";
    ASSERT_TRUE(back) << "stderr:\n" << program.err();
    EXPECT_EQ(0u, program.err().find(device_lost_line() + device_back_start)) << program.err();
    EXPECT_EQ(2, calls_of(log, "Pa_StartStream")) << "the answer was not the new stream";
    EXPECT_EQ(SIGINT, program.signal());
}

// A device that never comes back is waited for until the user ends the run,
// with a reminder a minute, and nothing else.
TEST(FakeAudio, ADeviceThatNeverComesBackIsWaitedForWithAReminderAMinute) {
    Spawn_options options;
    options.environment["FAKEPA_BLOCKS"] = "50";
    options.environment["FAKEPA_OPENS"] = "1";
    Child program(ZEPHRA_FAKEPA, {"--module", ZEPHRA_LADSPA_DIR "/amp.so", "2"}, options);
    ASSERT_TRUE(program.wait_until(
        [&] { return program.err().find(device_lost_start) != std::string::npos; },
        std::chrono::seconds(10)));
    const double cpu_at_loss = program.cpu_seconds();
    program.wait_until([&] { return !program.running(); }, std::chrono::seconds(63));
    ASSERT_TRUE(program.running()) << "status " << program.exit_status();
    EXPECT_EQ(device_lost_line() + still_waiting_start + "60 s; Ctrl-C ends the run\n",
              program.err());
    // Two tries a second after the first seconds, each a call that fails
    // at once.
    EXPECT_LT(program.cpu_seconds() - cpu_at_loss, 0.6) << "more than 1 % of a processor";
    program.stop(SIGINT, std::chrono::seconds(5));
    EXPECT_EQ(SIGINT, program.signal());
}

} // namespace
