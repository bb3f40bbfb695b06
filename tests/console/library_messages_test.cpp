// What the audio libraries write to standard error, held by the process
// itself. Each case runs in a process of its own (ctest runs them apart), so
// each holds the messages afresh.
#include "console/library_messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// What a library does: a plain write on descriptor 2, with no idea where it
// goes. The pipe is non-blocking, so a write it cannot take is dropped.
void library_writes(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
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

} // namespace
