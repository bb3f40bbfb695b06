// What the audio libraries write to standard error, held by the process
// itself. Each case runs in a process of its own (ctest runs them apart), so
// each holds the messages afresh.
#include "console/library_messages.h"
#include "watch/setup_bound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// As much as the descriptor takes; a non-blocking pipe drops the rest.
void write_all(int descriptor, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(descriptor, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// What a library does: a plain write on descriptor 2, with no idea where it
// goes.
void library_writes(const std::string& text) {
    write_all(STDERR_FILENO, text);
}

// Standard error moved to a file first, so a case can see what reached the
// real one.
class LibraryMessages : public ::testing::Test {
  protected:
    void SetUp() override {
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        real_error = dup(fileno(file));
        std::fclose(file);
        ASSERT_GE(dup2(real_error, STDERR_FILENO), 0);
        hold_library_messages();
    }

    std::string reached_real_error() const {
        std::string text;
        char chunk[4096];
        ssize_t got;
        lseek(real_error, 0, SEEK_SET);
        while ((got = read(real_error, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    }

    int real_error = -1;
};

TEST_F(LibraryMessages, ReachTheProgramOnlyWhenTakenWhileItsOwnLinesGoStraightOut) {
    library_writes("ALSA lib pcm.c: unable to open slave\n");
    const std::string own = "Error: -9996 Invalid device\n";
    ASSERT_EQ(write(error_descriptor(), own.data(), own.size()), static_cast<ssize_t>(own.size()));

    EXPECT_EQ(reached_real_error(), own);
    EXPECT_EQ(take_library_messages(), "ALSA lib pcm.c: unable to open slave\n");
    EXPECT_EQ(take_library_messages(), "");
}

TEST_F(LibraryMessages, RepeatsAreToldOnceWithTheirCountAndALineSaidTwiceStaysTwice) {
    const std::string spin = "Expression 'self->capture.ready' failed, line: 3958\n";
    std::string flood;
    for (int i = 0; i < 5000; ++i) {
        flood += spin;
    }
    library_writes(flood + "xrun\nxrun\nunfinished");

    EXPECT_EQ(take_library_messages(), spin + "... repeated 4999 times\nxrun\n");
    // Every line counts for the device watch, told or not.
    EXPECT_EQ(library_lines_seen(), 5002u);
    // The run's end also tells a count still running and a line without
    // its end.
    EXPECT_EQ(take_library_messages(true), "xrun\nunfinished\n");
}

TEST_F(LibraryMessages, AFloodOfDistinctLinesIsCutAtTheBudgetWithOneNotice) {
    std::string told;
    for (int block = 0; block < 64; ++block) {
        std::string text;
        for (int i = 0; i < 1000; ++i) {
            text += "message " + std::to_string(block * 1000 + i) + " of a dying device\n";
        }
        library_writes(text);
        told += take_library_messages();
    }
    told += take_library_messages(true);

    const std::string notice = "... further messages of the audio libraries dropped\n";
    ASSERT_GE(told.size(), notice.size());
    EXPECT_LE(told.size(), 1024u * 1024u + notice.size());
    EXPECT_EQ(told.find(notice), told.size() - notice.size()) << "one notice, at the end";
    EXPECT_EQ(told.rfind("message 0 of a dying device\n", 0), 0u) << "the beginning is kept";
}

// The watch's calm wait: a library's line ends it at once; without one it
// lasts its time, also once nothing can write to the pipe any more (a
// plugin that closed descriptor 2), where the pipe would read as ready for
// ever.
TEST_F(LibraryMessages, AWaitEndsForALineAndOtherwiseLastsItsTime) {
    using std::chrono::steady_clock;
    constexpr auto patience = std::chrono::milliseconds(300);
    const auto waited = [&](bool& may_wait) {
        const auto start = steady_clock::now();
        may_wait = wait_for_library_messages(patience);
        return steady_clock::now() - start;
    };
    bool may_wait = false;
    EXPECT_GE(waited(may_wait), patience);
    EXPECT_FALSE(may_wait);

    library_writes("ALSA lib pcm.c: underrun occurred\n");
    EXPECT_LT(waited(may_wait), patience / 2);
    EXPECT_TRUE(may_wait);
    EXPECT_EQ(take_library_messages(), "ALSA lib pcm.c: underrun occurred\n");

    library_writes("the last line\n");
    ASSERT_EQ(0, close(STDERR_FILENO));
    EXPECT_LT(waited(may_wait), patience / 2) << "what was written before is still there";
    EXPECT_EQ(take_library_messages(), "the last line\n");
    EXPECT_GE(waited(may_wait), patience);
    EXPECT_FALSE(may_wait);
}

TEST_F(LibraryMessages, StartUpProbingIsShownOnlyIfTheSetUpFails) {
    library_writes("ALSA lib confmisc.c: cannot find card '0'\n");
    set_probe_messages_aside();
    library_writes("PortAudio: stream could not start\n");
    EXPECT_EQ(take_library_messages(true),
              "ALSA lib confmisc.c: cannot find card '0'\nPortAudio: stream could not start\n");

    library_writes("jack server is not running\n");
    set_probe_messages_aside();
    forget_probe_messages();
    library_writes("xrun\n");
    EXPECT_EQ(take_library_messages(true), "xrun\n");
}

// A library that gives up on the process: what it wrote before, the lines
// that tell why, reach the real standard error, collapsed as ever, and the
// process still dies of its own signal. Each case runs in a child of its
// own (a death test), whose standard error is the one the case reads.
enum class Death { abort, fault, raised };

// A page that may not be touched, rather than a null pointer, which the
// undefined-behaviour checks would report and exit on first.
void raise_fault() {
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

struct Fatal_case {
    const char* name;
    int signal;
    Death death;
    bool probe_aside;
};

const std::string spin = "Expression 'err' failed in 'src/hostapi/alsa/pa_linux_alsa.c'\n";

void library_text_then_death(const Fatal_case& test_case) {
    hold_library_messages();
    library_writes("ALSA lib conf.c:4555:(snd_config_update_r) Cannot access file x.conf\n");
    if (test_case.probe_aside) {
        set_probe_messages_aside();
    }
    std::string flood;
    for (int i = 0; i < 1000; ++i) {
        flood += spin;
    }
    library_writes(flood + "zephra: BuildDeviceList: Assertion `devIdx < numDeviceNames' failed.");
    switch (test_case.death) {
    case Death::abort:
        std::abort();
    case Death::fault:
        raise_fault();
        break;
    case Death::raised:
        raise(test_case.signal);
        break;
    }
    std::_Exit(0);
}

bool died_of(int status, int signal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer and ThreadSanitizer handle these signals themselves,
    // after ours: they report them and exit with a status of their own.
    // SIGABRT they leave alone.
    if (signal != SIGABRT && WIFEXITED(status)) {
        return WEXITSTATUS(status) != 0;
    }
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(LibraryMessagesAtAFatalSignal, ReachTheRealStandardErrorAndTheSignalStillEndsTheProcess) {
    const Fatal_case cases[] = {
        {"abort", SIGABRT, Death::abort, false},
        {"abort with the probe set aside", SIGABRT, Death::abort, true},
        {"fault", SIGSEGV, Death::fault, false},
        {"bus error", SIGBUS, Death::raised, true},
        {"arithmetic", SIGFPE, Death::raised, false},
        {"illegal instruction", SIGILL, Death::raised, false},
    };
    const std::string told =
        "ALSA lib conf.c:4555:(snd_config_update_r) Cannot access file x.conf\n" + spin +
        "... repeated 999 times\n"
        "zephra: BuildDeviceList: Assertion `devIdx < numDeviceNames' failed.\n";
    for (const Fatal_case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        const int signal = test_case.signal;
        EXPECT_EXIT(
            library_text_then_death(test_case),
            [signal](int status) { return died_of(status, signal); }, testing::StartsWith(told));
    }
}

// The handler waits for a standard error that takes nothing for a second
// at most: a crash must not turn into a hang.
void death_on_a_full_standard_error() {
    int ends[2];
    if (pipe(ends) != 0) {
        std::_Exit(3);
    }
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string fill(65536, 'x');
    while (write(ends[1], fill.data(), fill.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], STDERR_FILENO);
    hold_library_messages();
    library_writes("ALSA lib: nobody reads this\n");
    std::abort();
}

TEST(LibraryMessagesAtAFatalSignal, AStandardErrorThatTakesNothingDelaysTheEndByASecondAtMost) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(death_on_a_full_standard_error(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Ctrl-C, and the signals that stop the program from outside, keep the
// action they had.
TEST(LibraryMessagesAtAFatalSignal, LeaveTheInterruptAndTheTerminationSignalsAsTheyWere) {
    const int untouched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction before[std::size(untouched)] = {};
    for (std::size_t i = 0; i < std::size(untouched); ++i) {
        ASSERT_EQ(sigaction(untouched[i], nullptr, &before[i]), 0);
    }
    struct sigaction abort_before = {};
    ASSERT_EQ(sigaction(SIGABRT, nullptr, &abort_before), 0);
    hold_library_messages();
    for (std::size_t i = 0; i < std::size(untouched); ++i) {
        struct sigaction after = {};
        ASSERT_EQ(sigaction(untouched[i], nullptr, &after), 0);
        EXPECT_EQ(before[i].sa_handler, after.sa_handler) << "signal " << untouched[i];
    }
    struct sigaction abort_after = {};
    ASSERT_EQ(sigaction(SIGABRT, nullptr, &abort_after), 0);
    EXPECT_NE(abort_before.sa_handler, abort_after.sa_handler) << "SIGABRT gets its handler";
}

// A call under the fault net (the loader's): a fault inside it ends the
// process with status 1, and the held messages come out before the net's
// line, as the entry writes its last error. Once the net is gone, a fault
// is met as before it.
void fault(bool under_net) {
    hold_library_messages();
    library_writes("ALSA lib: before the load\n");
    library_writes("ALSA lib: before the load\n");
    library_writes("ALSA lib: before the load\n");
    {
        const Fault_net net("Error: Unable to load x.so\n");
        if (under_net) {
            raise_fault();
        }
    }
    raise_fault();
    std::_Exit(0);
}

TEST(FaultNet, EndsWithTheHeldMessagesThenItsLineAndLeavesLaterFaultsAsBefore) {
    const std::string held = "ALSA lib: before the load\n... repeated 2 times\n";
    EXPECT_EXIT(fault(true), testing::ExitedWithCode(1),
                testing::StrEq(held + "Error: Unable to load x.so\n"));
    EXPECT_EXIT(
        fault(false), [](int status) { return died_of(status, SIGSEGV); },
        testing::AllOf(testing::StartsWith(held), testing::Not(testing::HasSubstr("x.so"))));
}

// The three ways the held text leaves the process tell the same lines:
// taken by the main thread at the run's end, written at a fatal signal, and
// written as a thread ends the run with a line of its own. The probe is set
// aside amid a repeat and an unfinished line, which the writers that end the
// process carry on from; a runaway line is cut at 4096 bytes.
enum class Way { taken_at_the_end, fatal_signal, ended_with_a_line };

void probe_then_held_text_leaves(Way way) {
    hold_library_messages();
    library_writes("A\nA\nA\npart");
    set_probe_messages_aside();
    library_writes("ial\nA\n" + std::string(4097, 'x') + "\nB\nB\n");
    switch (way) {
    case Way::taken_at_the_end: {
        const std::string text = take_library_messages(true);
        write_all(error_descriptor(), text);
        std::_Exit(0);
    }
    case Way::fatal_signal:
        std::abort();
    case Way::ended_with_a_line:
        end_after_held_messages("Error: the line\n");
    }
}

TEST(LibraryMessagesAtAFatalSignal, AreToldAsTheMainThreadTellsThem) {
    const std::string told =
        "A\n... repeated 2 times\npartial\nA\n" + std::string(4096, 'x') + "\nx\nB\nB\n";
    EXPECT_EXIT(probe_then_held_text_leaves(Way::taken_at_the_end), testing::ExitedWithCode(0),
                testing::StrEq(told));
    EXPECT_EXIT(probe_then_held_text_leaves(Way::fatal_signal), testing::KilledBySignal(SIGABRT),
                testing::StartsWith(told));
    EXPECT_EXIT(probe_then_held_text_leaves(Way::ended_with_a_line), testing::ExitedWithCode(1),
                testing::StrEq(told + "Error: the line\n"));
}

// The set-up bound ends the run while the main thread is still inside the
// call, and there it may be taking the libraries' messages itself (as
// PortAudio's restart does): the run still ends with status 1 and the
// bound's line last, and the two threads share no line state (a
// ThreadSanitizer build sees any they do).
void taking_while_the_bound_ends() {
    hold_library_messages();
    Setup_bound bound(std::chrono::seconds(1));
    bound.arm("Pa_Initialize");
    // Far past the bound: a bound that never ends the run fails the case
    // with its own status, rather than holding it until ctest's timeout.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        library_writes("ALSA lib: probing\n");
        take_library_messages();
    }
    std::_Exit(2);
}

TEST(SetUpBound, EndsTheRunAfterTheHeldMessagesWhileTheMainThreadTakesThem) {
    EXPECT_EXIT(taking_while_the_bound_ends(), testing::ExitedWithCode(1),
                testing::EndsWith("Error: No answer from the audio devices: Pa_Initialize did not "
                                  "return in 1 s\n"));
}

// A sanitizer's report ends the process without a signal; held with the
// libraries' messages, it would die with them, and the run would look like
// one that failed with status 1.
#if defined(__SANITIZE_ADDRESS__)
void heap_overflow_while_held() {
    hold_library_messages();
    library_writes("ALSA lib: before the overflow\n");
    volatile char* const block = new char[4];
    block[4] = 1;
    delete[] block;
    std::_Exit(0);
}
#endif

TEST(LibraryMessagesAtAFatalSignal, ASanitizersReportReachesTheRealStandardError) {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EXIT(heap_overflow_while_held(), testing::ExitedWithCode(1),
                testing::HasSubstr("ERROR: AddressSanitizer: heap-buffer-overflow"));
#else
    GTEST_SKIP() << "only a build with AddressSanitizer reports the overflow";
#endif
}

} // namespace
