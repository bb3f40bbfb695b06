// The program's own text once the stream runs, on a standard output that
// nobody reads. Each case runs in a process of its own, since the writers
// start once.
#include "console/console_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Standard output becomes a pipe that the case reads only when it wants.
int output_to_pipe() {
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
        return -1;
    }
    close(ends[1]);
    return ends[0];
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

} // namespace
