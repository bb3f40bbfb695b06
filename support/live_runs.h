// The one retry policy of the cases that play live sound through a server
// or a clocked device. Live sound can be spoiled on the way by what no host
// can help (a server's stream that ran dry, a start PortAudio gave up on, a
// machine too busy to give the servers their turn), and a case cannot judge
// the program on such a run; but every run more hides a fault a little
// better, so a case starts the program at most `most_runs` times, says so
// for each run, and ends with one verdict:
// - passed: its last run was clean;
// - failed: a run showed a fault, what the case holds against the program
//   whatever the machine did (a changed value, samples out of order, an
//   error of the program's), or was late on a machine that was not starved,
//   which is never tried again; or its last run was spoiled on a machine
//   that was not starved;
// - starved: its last run was spoiled, or late, while the machine kept the
//   run's processes waiting for a CPU (Cpu_wait_watch::starved); the case
//   could not judge and says so with the figures, as a skip. A late run is
//   the machine's pace as much as the program's, and a starved machine's
//   pace says nothing of the program: such a run is tried again as a
//   spoiled one is.
// Nothing else tries a case again: not the test command, not the harness.
#pragma once

#include <string>
#include <vector>

// How a case saw one run of the program. `late`: the run missed a bound on
// time (it ended, or its sound came, later than the case allows), a verdict
// in which the machine's pace has its part.
enum class Run_outcome { clean, spoiled, late, fault };

struct Judged_run {
    Run_outcome outcome = Run_outcome::clean;
    // What spoiled the run, or the fault; its first line is kept.
    std::string why;
    // How long the run's processes waited for a CPU (Cpu_wait_watch).
    double cpu_wait_share = 0;
    double cpu_wait_worst = 0;
    bool starved = false;
};

enum class Verdict { passed, failed, starved };

class Live_runs {
  public:
    // A spoiled first run is tried once more; a second spoiled one decides.
    static constexpr int most_runs = 2;

    // `what` names the case in the notes.
    explicit Live_runs(std::string what);

    // Whether the case is to start the program (again): no run yet, or only
    // spoiled ones (or late and starved), fewer than `most_runs`.
    bool another() const;
    // Records a run and writes its note: "[ live run ] what: run 1 of at
    // most 2: spoiled (why), its processes waited ...; tried again".
    void add(Judged_run run);

    Verdict verdict() const;
    int runs() const { return static_cast<int>(runs_.size()); }
    // The verdict with every run's outcome and figures, for a skip or a
    // failure: "the machine starved 2 of 2 runs: ...".
    std::string text() const;

  private:
    std::string what_;
    std::vector<Judged_run> runs_;
};

// The words a starved case's skip begins with, which the test command
// counts apart from other skips.
extern const char* const starved_skip;
