// The real program, run as a user runs it, on command lines that end before
// any audio device is touched: what it prints where, and its exit status.
#include "program_output.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>

namespace {

using namespace std::chrono_literals;

std::string copy_report() {
    return "Module      : " + fixture_path("audio_copy") +
           "\n"
           "UniqueID    : 7700\n"
           "Name        : Audio path fixture\n"
           "Description : audio_copy\n"
           "Maker       : ZEPHRA tests\n"
           "Copyright   : None\n"
           "I-SND ports : 0-Input \n"
           "O-SND ports : 1-Output \n"
           "I-CTL ports : \n"
           "O-CTL ports : \n"
           "\n";
}

struct Entry_case {
    std::vector<std::string> arguments;
    // Standard output after the banner, standard error, exit status.
    std::string out;
    std::string err;
    int status;
};

TEST(Entry, ReportsEachWayOutWithItsTextsAndStatus) {
    const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
    const std::string missing = "/nonexistent/zephra/missing.so";
    const std::string not_a_plugin = fixture_path("audio_not_a_plugin");
    const std::string recorder = fixture_path("audio_recorder");
    const std::string copy = fixture_path("audio_copy");
    const Entry_case cases[] = {
        {{}, "", syntax_error, 1},
        {{"--help"}, help_text, "", 0},
        {{"--rate", "1", "--module", amp}, "", "unknown_option\n" + syntax_error, 1},
        {{"--module", amp, "--module", amp}, "", "multiple_occurrences\n" + syntax_error, 1},
        {{"--fs", "44.1k", "--module", amp}, "", "validation_error\n" + syntax_error, 1},
        {{"--module"}, "", "invalid_syntax\n" + syntax_error, 1},
        {{"--module", missing}, "", "Error: Unable to load " + missing + "\n", 1},
        {{"--module", not_a_plugin}, "", "Error: Unable to load " + not_a_plugin + "\n", 1},
        // The report stands, the settings echo does not: the count is
        // checked before anything about audio.
        {{"--module", amp}, amp_report(), wrong_count(amp, 1), 1},
        {{"--module", amp, "1", "2"}, amp_report(), wrong_count(amp, 1), 1},
        {{"--module", recorder, "1", "2", "3"}, recorder_report(), wrong_count(recorder, 2), 1},
        {{"--module", copy, "1"}, copy_report(), wrong_count(copy, 0), 1},
    };
    for (const Entry_case& entry : cases) {
        SCOPED_TRACE(describe(entry.arguments));
        const Process_result result = run_process(ZEPHRA_BINARY, entry.arguments);
        // None of these lines gets as far as initialising PortAudio, so no
        // audio library adds its own lines to standard error.
        EXPECT_EQ(entry.out, after_banner(result.out, Pa_GetVersionText()));
        EXPECT_EQ(entry.err, result.err);
        EXPECT_EQ(entry.status, result.exit_status);
    }
}

// Files the loader cannot load, each refused at once with the load error
// line: a FIFO that nobody writes held the loader's open for ever, a
// library cut short (Debian's amplifier cut inside its segments) killed the
// process by SIGBUS inside the loader, and a library whose initialiser
// faults died of its fault, all without a word.
TEST(Entry, RefusesAtOnceEachFileTheLoaderCannotLoad) {
    struct Bad_file {
        std::string module;
        Environment environment;
    };
    Scratch_dir dir;
    const std::string fifo = dir.file("x.so");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::vector<Bad_file> files = {
        {fifo, {}},
        {dir.path(), {}},
        {"/dev/zero", {}},
        {fixture_path("plugin_fault_on_load"), {}},
        {fixture_path("plugin_fault_on_load"), {{"ZEPHRA_FAULT_ON_LOAD", "bus"}}},
    };
    const std::string amp = file_text(ZEPHRA_LADSPA_DIR "/amp.so");
    for (const std::size_t size : {1000, 4096, 7256}) {
        ASSERT_LT(size, amp.size());
        const std::string cut = dir.file("amp-" + std::to_string(size) + ".so");
        std::ofstream(cut, std::ios::binary).write(amp.data(), static_cast<std::streamsize>(size));
        files.push_back({cut, {}});
    }
    for (const Bad_file& file : files) {
        SCOPED_TRACE(file.module + (file.environment.empty() ? "" : ", a bus error"));
        Process_options options;
        options.environment = file.environment;
        options.timeout = 5s;
        const Process_result result =
            run_process(ZEPHRA_BINARY, {"--module", file.module}, options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(0, result.signal);
        EXPECT_EQ(1, result.exit_status);
        EXPECT_EQ("Error: Unable to load " + file.module + "\n", result.err);
        EXPECT_EQ("", after_banner(result.out, Pa_GetVersionText()));
    }
}

// A plugin whose instantiate() does not return: ten seconds into the call
// one line says what the run waits on and how to end it, and the run goes
// on waiting, until Ctrl-C ends it as ever.
TEST(Entry, SaysOnceWhatItWaitsOnWhenAPluginsInstantiateDoesNotReturn) {
    const std::string sleepy = fixture_path("e2e_sleepy");
    Spawn_options options;
    options.environment = {{"ZEPHRA_SLEEPY_INSTANTIATE_MS", "600000"}};
    const auto start = std::chrono::steady_clock::now();
    Child child(ZEPHRA_BINARY, {"--module", sleepy}, options);
    const std::string notice = plugin_call_notice("instantiate", "Sleepy copy", sleepy);

    ASSERT_TRUE(child.wait_until([&] { return child.err() == notice; }, 20s))
        << "stderr: [" << child.err() << "]";
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited.count(), 10.0);
    // Once: a second later the line stands alone, and the run still waits.
    child.wait_until([] { return false; }, 1s);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(notice, child.err());
    child.stop(SIGINT, 5s);
    EXPECT_EQ(SIGINT, child.signal()) << "exit status " << child.exit_status();
    EXPECT_EQ("", after_banner(child.out(), Pa_GetVersionText()));
}

} // namespace
