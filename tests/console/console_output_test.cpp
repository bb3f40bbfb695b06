// The program's own text once the stream runs, on a standard output that
// nobody reads, and in a process that cannot start the writers' threads.
// Each case runs in a process of its own, since the writers start once.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// Bit i set: the i-th thread this process starts from now on is refused, as
// a process at its limit of address space (`ulimit -v`) or of threads sees.
unsigned refused_starts = 0;
unsigned starts_seen = 0;
unsigned starts_refused = 0;

} // namespace

// Every thread of the program is started through here: the test program
// exports this definition, which comes before the C library's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const unsigned start = starts_seen++;
    if (start < 32 && (refused_starts >> start & 1u) != 0) {
        ++starts_refused;
        return EAGAIN;
    }
    return next(thread, attributes, routine, argument);
}

namespace {

// Standard output, or standard error, becomes a pipe that the case reads
// only when it wants.
int stream_to_pipe(int stream) {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], stream) < 0) {
        return -1;
    }
    close(ends[1]);
    return ends[0];
}

int output_to_pipe() {
    return stream_to_pipe(STDOUT_FILENO);
}

std::string drain(int pipe_end) {
    fcntl(pipe_end, F_SETFL, O_NONBLOCK);
    std::string text;
    char chunk[65536];
    for (int idle = 0; idle < 20;) {
        const ssize_t got = read(pipe_end, chunk, sizeof chunk);
        if (got > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
            idle = 0;
        } else {
            ++idle;
            usleep(10000);
        }
    }
    return text;
}

TEST(ConsoleOutput, AReaderThatTakesNothingNeverHoldsUpTheWriterAndLinesStayWholeAndInOrder) {
    const int reader = output_to_pipe();
    ASSERT_GE(reader, 0);
    start_console_writers();

    // Far more than the pipe and the writer hold together.
    const auto start = std::chrono::steady_clock::now();
    int taken = 0;
    int dropped = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string line = "status line " + std::to_string(i) + " I-OVERFLOW!\n";
        (write_output(line) ? taken : dropped)++;
    }
    finish_console_output(std::chrono::milliseconds(100));
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::seconds(5)) << "handing over must never wait on the reader";
    EXPECT_GT(dropped, 0);
    EXPECT_GT(taken, 0);

    const std::string arrived = drain(reader);
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back(), '\n');
    // Every line arrives whole, and their numbers only grow.
    long previous = -1;
    std::size_t from = 0;
    int lines = 0;
    while (from < arrived.size()) {
        const std::size_t end = arrived.find('\n', from);
        const std::string line = arrived.substr(from, end - from);
        ASSERT_EQ(line.rfind("status line ", 0), 0u) << line;
        ASSERT_NE(line.find(" I-OVERFLOW!"), std::string::npos) << line;
        const long number = std::stol(line.substr(12));
        ASSERT_GT(number, previous);
        previous = number;
        ++lines;
        from = end + 1;
    }
    EXPECT_EQ(lines, taken) << "what was taken is what arrives, once the reader reads";
}

TEST(ConsoleOutput, WhatWasPrintedBeforeTheWritersStartComesFirst) {
    const int reader = output_to_pipe();
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_output("Running... Press <CTL-C> to stop\n"));
    start_console_writers();
    ASSERT_TRUE(write_output("I-OVERFLOW!\n"));
    finish_console_output(std::chrono::seconds(5));
    EXPECT_EQ(drain(reader), "Running... Press <CTL-C> to stop\nI-OVERFLOW!\n");
}

struct Refused_start {
    const char* name;
    // Bit 0: the first writer's thread (standard output's), bit 1: the
    // second (standard error's).
    unsigned refused;
};

void PrintTo(const Refused_start& test_case, std::ostream* out) {
    *out << test_case.name;
}

class ConsoleWithoutAWriterThread : public testing::TestWithParam<Refused_start> {};

// The text of a writer that could not start is written without it: all of
// it, in order, and the end of the run still waits for the writer that did.
TEST_P(ConsoleWithoutAWriterThread, WritesEverythingInOrderAndTheRunEnds) {
    const int output = output_to_pipe();
    const int error = stream_to_pipe(STDERR_FILENO);
    ASSERT_GE(output, 0);
    ASSERT_GE(error, 0);
    ASSERT_TRUE(write_output("Running... Press <CTL-C> to stop\n"));

    refused_starts = GetParam().refused;
    starts_seen = 0;
    start_console_writers();
    refused_starts = 0;
    ASSERT_EQ(std::bitset<32>(GetParam().refused).count(), starts_refused)
        << "the refusal must reach the writers";

    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(write_output("I-OVERFLOW! " + std::to_string(i) + "\n"));
    }
    EXPECT_TRUE(write_error("ALSA lib pcm.c: device gone\n"));
    EXPECT_TRUE(write_error("Error: -9985 Device unavailable\n"));
    finish_console_output(std::chrono::seconds(5));

    EXPECT_EQ(drain(output),
              "Running... Press <CTL-C> to stop\nI-OVERFLOW! 0\nI-OVERFLOW! 1\nI-OVERFLOW! 2\n");
    EXPECT_EQ(drain(error), "ALSA lib pcm.c: device gone\nError: -9985 Device unavailable\n");
}

const Refused_start refused_starts_cases[] = {
    {"StandardOutputs", 0b01},
    {"StandardErrors", 0b10},
    {"Both", 0b11},
};

INSTANTIATE_TEST_SUITE_P(Refused, ConsoleWithoutAWriterThread,
                         testing::ValuesIn(refused_starts_cases),
                         [](const testing::TestParamInfo<Refused_start>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
