// What a test shows when a private server does not come: which daemon, how
// it ended or that it never answered, and the end of its log. A daemon that
// died reported as one that was slow would send the reader the wrong way.
#include "scratch_dir.h"
#include "sound_servers/server_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

struct Daemon_case {
    const char* script;
    bool answers;
    bool ready;
    std::string problem_start;
};

TEST(ServerDaemon, TellsADaemonThatEndedFromOneThatNeverAnswered) {
    const Daemon_case cases[] = {
        {"echo starting; exec sleep 30", true, true, ""},
        {"echo no config >&2; exit 3", false, false,
         "sh ended (exit status 3, signal 0): no config\n"},
        {"kill -SEGV $$", false, false, "sh ended (exit status -1, signal 11): "},
        {"echo starting; exec sleep 30", false, false, "sh did not answer in 2 s: starting\n"},
    };
    for (const Daemon_case& daemon_case : cases) {
        Scratch_dir dir;
        Spawn_options options;
        options.log_file = dir.file("daemon.log");
        Server_daemon daemon("sh", "/bin/sh", {"-c", daemon_case.script}, options);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        EXPECT_EQ(daemon_case.ready,
                  daemon.await([&] { return daemon_case.answers; }, deadline, 5ms))
            << daemon_case.script;
        EXPECT_EQ(daemon_case.problem_start,
                  daemon.problem().substr(0, daemon_case.problem_start.size()))
            << daemon_case.script;
        daemon.stop();
        EXPECT_FALSE(daemon.running()) << daemon_case.script;
    }
}

} // namespace
