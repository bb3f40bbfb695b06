// The one retry policy: how many times a case starts the program, and what
// its runs add up to. A policy that tried a fault again, or took a spoiled
// run on an idle machine for a starved one, would let a fault pass.
#include "live_runs.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Beside the type, for GoogleTest to find it.
void PrintTo(Verdict verdict, std::ostream* out) {
    *out << (verdict == Verdict::passed   ? "passed"
             : verdict == Verdict::failed ? "failed"
                                          : "starved");
}

namespace {

const Judged_run clean{Run_outcome::clean, "", 0.05, 0.1, false};
const Judged_run fault{Run_outcome::fault, "a changed value", 0.05, 0.1, false};
const Judged_run starved_fault{Run_outcome::fault, "a changed value", 1.5, 2.5, true};
const Judged_run spoiled{Run_outcome::spoiled, "ran dry", 0.05, 0.2, false};
const Judged_run starved{Run_outcome::spoiled, "ran dry", 1.5, 2.5, true};
const Judged_run late{Run_outcome::late, "ended 20 s after the kill", 0.05, 0.2, false};
const Judged_run starved_late{Run_outcome::late, "ended 20 s after the kill", 2.3, 3.5, true};

TEST(LiveRuns, TriesOnlyASpoiledRunAgainAndTheLastRunDecides) {
    const struct {
        const char* name;
        // What each run the case makes shows, in turn; runs the policy does
        // not ask for are never made.
        std::vector<Judged_run> offered;
        int made;
        Verdict verdict;
    } cases[] = {
        {"clean", {clean, clean}, 1, Verdict::passed},
        {"a fault is never tried again", {fault, clean}, 1, Verdict::failed},
        {"nor on a starved machine", {starved_fault, clean}, 1, Verdict::failed},
        {"spoiled, then clean", {spoiled, clean}, 2, Verdict::passed},
        {"starved, then clean", {starved, clean}, 2, Verdict::passed},
        {"spoiled twice on an idle machine", {spoiled, spoiled, clean}, 2, Verdict::failed},
        {"starved at the last", {spoiled, starved, clean}, 2, Verdict::starved},
        {"starved twice", {starved, starved, clean}, 2, Verdict::starved},
        {"spoiled at the last, not starved", {starved, spoiled, clean}, 2, Verdict::failed},
        {"a fault after a starved run", {starved, starved_fault}, 2, Verdict::failed},
        {"clean on a starved machine",
         {{Run_outcome::clean, "", 2.3, 3.5, true}},
         1,
         Verdict::passed},
        // A bound on time that a starved run missed holds nothing against
        // the program; on a machine that was not starved it is a fault.
        {"late on a starved machine, then in time", {starved_late, clean}, 2, Verdict::passed},
        {"late twice on a starved machine",
         {starved_late, starved_late, clean},
         2,
         Verdict::starved},
        {"late, not starved", {late, clean}, 1, Verdict::failed},
        {"late at the last, not starved", {starved_late, late, clean}, 2, Verdict::failed},
        {"late after a spoiled run, starved", {spoiled, starved_late}, 2, Verdict::starved},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        Live_runs runs(test_case.name);
        std::size_t next = 0;
        while (runs.another() && next < test_case.offered.size()) {
            runs.add(test_case.offered[next++]);
        }
        EXPECT_EQ(test_case.made, runs.runs());
        EXPECT_LE(runs.runs(), Live_runs::most_runs);
        EXPECT_EQ(test_case.verdict, runs.verdict());
        // The test command counts a starved skip by its first words.
        EXPECT_EQ(test_case.verdict == Verdict::starved, runs.text().rfind(starved_skip, 0) == 0)
            << runs.text();
    }
}

TEST(LiveRuns, TellsEveryRunWithItsFigures) {
    Live_runs runs("case");
    runs.add(spoiled);
    runs.add(starved);
    EXPECT_EQ(std::string(starved_skip) +
                  " 1 of 2 runs of a CPU, the last among them: run 1 spoiled (ran dry), its "
                  "processes waited for a CPU 0.05 s a second, 0.2 in the worst second; run 2 "
                  "spoiled (ran dry), its processes waited for a CPU 1.5 s a second, 2.5 in the "
                  "worst second, starved",
              runs.text());
    EXPECT_EQ(Verdict::failed, Live_runs("none").verdict()) << "no run made judges nothing";
    // A skip's reason is read from one line.
    Live_runs one_line("case");
    one_line.add({Run_outcome::spoiled, "it never got going\nstderr:\n...", 1.5, 2.5, true});
    EXPECT_EQ(std::string::npos, one_line.text().find('\n')) << one_line.text();
}

} // namespace
