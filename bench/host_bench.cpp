// ZEPHRA as a whole program against the least a PortAudio host can do (the
// ceiling program beside this file) and against two hosts people use for the
// same job, sox and ecasound, each running the SDK's mono amplifier at gain 2
// on the virtual sound card of the end-to-end tests. A fifth program, the
// ceiling with the amplifier in its callback (plugin_floor), tells what of
// the difference to the ceiling is the plugin's and what is ZEPHRA's.
//
//   host_bench free [OPTIONS]   no clock: frames per wall second and per CPU
//                               second of the process
//   host_bench jack [OPTIONS]   a JACK dummy clock at 44100 Hz / 512: CPU
//                               seconds of the process per second of sound
//
// OPTIONS: --rounds=N, --window=SECONDS measured per run, --each-round to
// print every run's figures as well.
//
// Both also report how many zero samples lead the played stream for an input
// without a zero sample (the latency the host and the device put between
// input and output), and check that what follows is the input doubled.
//
// The programs run by turns, one after the other, for several rounds, and
// the medians are compared: the machine is shared, and a neighbour's burst
// should hit every program alike rather than one of them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr double sound_rate = 44100.0;
constexpr std::size_t sample_bytes = 4;
// Room for the leading silence of every program measured here.
constexpr std::size_t priming_room = 65536;
// A runaway writer is stopped by the kernel before it fills the disk.
constexpr rlim_t file_size_limit = 64 << 20;
constexpr int pipe_bytes = 1 << 20;

enum class Domain { float32, int32 };

struct Contender {
    std::string name;
    std::vector<std::string> command;
    Domain domain;
    Environment environment;
};

struct Mode {
    std::string clock;              // for the float programs
    std::string clock_for_integers; // for the integer ones
    std::size_t signal_samples;     // checked after the leading silence
    double warm_up_seconds;         // after the first byte, before the window
    double window_seconds;          // what is measured
    double patience_seconds;        // for the first byte
};

struct Measurement {
    std::string problem; // empty when the run was measured and its signal checked
    double frames_per_wall_second = 0;
    double frames_per_cpu_second = 0;
    double cpu_seconds_per_sound_second = 0;
    std::size_t leading_zeros = 0;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The child's own CPU clock, all its threads, read from outside with
// nanosecond resolution.
double cpu_seconds_of(pid_t pid) {
    clockid_t clock;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return std::nan("");
    }
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Non-zero multiples of 2^-20 below 0.5 in magnitude, pseudo-random: doubling
// is exact in float and in 32-bit integers, and a zero can only be silence.
std::vector<float> test_signal(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 0x2545f491u;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        const int step = static_cast<int>(state >> 13) % 524287 + 1; // 1 .. 2^19 - 1
        sample = static_cast<float>((state & 1u) != 0 ? step : -step) / 1048576.0f;
    }
    return samples;
}

std::vector<std::int32_t> as_integers(const std::vector<float>& samples) {
    std::vector<std::int32_t> integers(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        integers[i] = static_cast<std::int32_t>(std::lround(samples[i] * 2147483648.0));
    }
    return integers;
}

template <typename Sample>
bool write_file(const std::string& path, const std::vector<Sample>& samples) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        std::fwrite(samples.data(), sizeof(Sample), samples.size(), file) == samples.size();
    return std::fclose(file) == 0 && written;
}

std::string tail_of_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
        if (text.size() > 2048) {
            text.erase(0, text.size() - 2048);
        }
    }
    std::fclose(file);
    return text;
}

// Standard input from /dev/null, both outputs to `log`; the child dies with
// this program, and the files it writes are bounded, except for a `server`:
// the JACK server sizes its shared memory as a file.
pid_t spawn(const std::vector<std::string>& command, const Environment& environment,
            const std::string& log, bool server = false) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // A JACK server killed outright keeps its slot in JACK's registry of at
    // most eight servers until one of the same name starts; asked to stop, it
    // gives the slot back.
    prctl(PR_SET_PDEATHSIG, server ? SIGTERM : SIGKILL);
    if (!server) {
        const rlimit limit{file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    signal(SIGINT, SIG_DFL);
    for (const auto& [name, value] : environment) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    const int null_input = open("/dev/null", O_RDONLY);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_input, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    std::vector<char*> arguments;
    for (const std::string& word : command) {
        arguments.push_back(const_cast<char*>(word.c_str()));
    }
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    _exit(127);
}

// Also true for a child that an earlier call has already reaped.
bool has_exited(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) != 0;
}

// SIGINT, as a user stops any of these programs, then SIGKILL after a grace.
void stop(pid_t pid) {
    kill(pid, SIGINT);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
    int status;
    while (!has_exited(pid)) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs a short command and returns what it printed.
std::string output_of(const std::vector<std::string>& command, const Environment& environment,
                      const std::string& scratch) {
    const std::string log = scratch + "/command.log";
    const pid_t pid = spawn(command, environment, log);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!has_exited(pid)) {
        if (Clock::now() > deadline) {
            stop(pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return tail_of_file(log);
}

struct Played {
    std::vector<unsigned char> kept; // the first bytes, for the checks
    std::size_t total = 0;
};

// Reads what the device played from the FIFO that the device's file PCM
// writes into; only the first bytes are kept, the rest is counted.
class Fifo_reader {
  public:
    Fifo_reader(int fd, std::size_t keep)
        : fd(fd), sink(open("/dev/null", O_WRONLY)), keep(keep), buffer(pipe_bytes) {}

    // Reads what is there, waiting at most `wait_ms` for it.
    void pump(int wait_ms) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, wait_ms) <= 0) {
            return;
        }
        const std::size_t room = keep - std::min(keep, played.kept.size());
        // Once the checks have their bytes, the rest goes to /dev/null inside
        // the kernel: a copy out to this process would make the reader, not
        // the program, the limit of a free-running stream.
        const ssize_t got = room > 0 ? read(fd, buffer.data(), std::min(room, buffer.size()))
                                     : splice(fd, nullptr, sink, nullptr, pipe_bytes,
                                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got <= 0) {
            return;
        }
        const std::size_t bytes = static_cast<std::size_t>(got);
        if (room > 0) {
            played.kept.insert(played.kept.end(), buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(bytes));
        }
        played.total += bytes;
    }
    ~Fifo_reader() { close(sink); }
    Fifo_reader(const Fifo_reader&) = delete;
    Fifo_reader& operator=(const Fifo_reader&) = delete;

    Played played;

  private:
    int fd;
    int sink;
    std::size_t keep;
    std::vector<unsigned char> buffer;
};

std::size_t leading_zero_samples(const std::vector<unsigned char>& bytes) {
    std::size_t samples = 0;
    // +0 and -0 alike for float; integers have only one zero.
    while ((samples + 1) * sample_bytes <= bytes.size()) {
        std::uint32_t bits;
        std::memcpy(&bits, &bytes[samples * sample_bytes], sample_bytes);
        if ((bits & 0x7fffffffu) != 0) {
            break;
        }
        ++samples;
    }
    return samples;
}

// After the leading silence the input must follow, doubled, sample for
// sample; the first difference is named.
std::string check_doubled(const Played& played, std::size_t offset, Domain domain,
                          const std::vector<float>& input) {
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::size_t at = (offset + i) * sample_bytes;
        if (at + sample_bytes > played.kept.size()) {
            return "only " + std::to_string(i) + " samples of the signal came back";
        }
        bool same;
        if (domain == Domain::float32) {
            float sample;
            std::memcpy(&sample, &played.kept[at], sample_bytes);
            same = sample == 2.0f * input[i];
        } else {
            std::int32_t sample;
            std::memcpy(&sample, &played.kept[at], sample_bytes);
            same = sample == 2 * static_cast<std::int32_t>(std::lround(input[i] * 2147483648.0));
        }
        if (!same) {
            return "sample " + std::to_string(i) + " after the leading silence is not doubled";
        }
    }
    return "";
}

class Bench {
  public:
    Bench(std::string scratch, Mode mode, std::vector<float> input)
        : scratch(std::move(scratch)), mode(std::move(mode)), input(std::move(input)) {}

    Measurement run(const Contender& contender, const Environment& common) const;

  private:
    std::string scratch;
    Mode mode;
    std::vector<float> input;
};

Measurement Bench::run(const Contender& contender, const Environment& common) const {
    Measurement result;
    const std::string fifo = scratch + "/played.fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        result.problem = "cannot make the FIFO";
        return result;
    }
    // Held open for both ends, so the device's file PCM can open and close it
    // as often as PortAudio's probing makes it, and this end never sees EOF.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    fcntl(fd, F_SETPIPE_SZ, pipe_bytes);

    Environment environment = common;
    const bool integers = contender.domain == Domain::int32;
    environment.push_back({"ZEPHRA_E2E_INPUT", scratch + (integers ? "/input.s32" : "/input.f32")});
    environment.push_back({"ZEPHRA_E2E_OUTPUT", fifo});
    environment.push_back({"ZEPHRA_E2E_CLOCK", integers ? mode.clock_for_integers : mode.clock});
    environment.insert(environment.end(), contender.environment.begin(),
                       contender.environment.end());
    const std::string log = scratch + "/" + contender.name + ".log";

    Fifo_reader reader(fd, (priming_room + input.size()) * sample_bytes);
    const Clock::time_point started = Clock::now();
    const pid_t pid = spawn(contender.command, environment, log);
    while (reader.played.total == 0 && !has_exited(pid) &&
           seconds_between(started, Clock::now()) < mode.patience_seconds) {
        reader.pump(10);
    }
    if (reader.played.total == 0) {
        result.problem = "nothing played; log ends: " + tail_of_file(log);
        stop(pid);
        close(fd);
        return result;
    }
    const Clock::time_point first_byte = Clock::now();
    while (seconds_between(first_byte, Clock::now()) < mode.warm_up_seconds) {
        reader.pump(10);
    }
    const Clock::time_point window_start = Clock::now();
    const double cpu_start = cpu_seconds_of(pid);
    const std::size_t bytes_start = reader.played.total;
    while (seconds_between(window_start, Clock::now()) < mode.window_seconds) {
        reader.pump(10);
    }
    const Clock::time_point window_end = Clock::now();
    const double cpu_end = cpu_seconds_of(pid);
    const std::size_t bytes_end = reader.played.total;
    const bool died = has_exited(pid);
    stop(pid);
    close(fd);
    unlink(fifo.c_str());

    if (died) {
        result.problem = "it stopped by itself; log ends: " + tail_of_file(log);
        return result;
    }
    const double frames = static_cast<double>(bytes_end - bytes_start) / sample_bytes;
    const double cpu = cpu_end - cpu_start;
    result.frames_per_wall_second = frames / seconds_between(window_start, window_end);
    result.frames_per_cpu_second = frames / cpu;
    result.cpu_seconds_per_sound_second = cpu / (frames / sound_rate);
    result.leading_zeros = leading_zero_samples(reader.played.kept);
    result.problem = check_doubled(reader.played, result.leading_zeros, contender.domain, input);
    return result;
}

// A round whose run failed holds NaN, which every figure leaves out.
std::vector<double> measured_only(std::vector<double> values) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    return values;
}

double median(const std::vector<double>& values) {
    const std::vector<double> kept = measured_only(values);
    return kept.empty() ? std::nan("") : kept[kept.size() / 2];
}

// One value per round, in the order of the rounds.
struct Summary {
    std::vector<double> wall, cpu, cpu_per_sound;
    std::vector<std::size_t> offsets;
    std::vector<std::string> problems;
};

std::string offsets_text(const std::vector<std::size_t>& offsets) {
    std::vector<std::size_t> seen = offsets;
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::string text;
    for (std::size_t offset : seen) {
        text += (text.empty() ? "" : ",") + std::to_string(offset);
    }
    return text.empty() ? "-" : text;
}

void print_goal(const char* what, double ratio, double goal, bool at_most) {
    const bool met = at_most ? ratio <= goal : ratio >= goal;
    std::printf("%s = %.3fx (goal %s %.2fx): %s\n", what, ratio, at_most ? "<=" : ">=", goal,
                met ? "met" : "NOT met");
}

std::string program_path(const char* name) {
    for (const char* directory : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(directory) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

std::vector<Contender> contenders() {
    const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
    const std::vector<std::string> alsa_s32 = {"-t", "alsa", "-e", "signed-integer", "-b",     "32",
                                               "-c", "1",    "-r", "44100",          "default"};
    std::vector<std::string> sox = {program_path("sox"), "-q", "--buffer", "512"};
    sox.insert(sox.end(), alsa_s32.begin(), alsa_s32.end());
    sox.insert(sox.end(), alsa_s32.begin(), alsa_s32.end());
    sox.insert(sox.end(), {"ladspa", amp, "amp_mono", "2"});
    return {
        {"zephra", {ZEPHRA_BINARY, "--module", amp, "2"}, Domain::float32, {}},
        {"ceiling", {CEILING_BINARY}, Domain::float32, {}},
        {"amp-floor", {PLUGIN_FLOOR_BINARY}, Domain::float32, {}},
        {"sox", sox, Domain::int32, {}},
        // By unique ID: cmt has another amp_mono.
        {"ecasound",
         {program_path("ecasound"), "-q", "-f:s32_le,1,44100", "-b:512", "-i:alsa,default",
          "-o:alsa,default", "-eli:1048,2"},
         Domain::int32,
         {{"LADSPA_PATH", ZEPHRA_LADSPA_DIR}}},
    };
}

// A JACK server of the benchmark's own, ended by its PID once only its own
// ports are left.
class Jack_server {
  public:
    // One name for every run: should a server of an earlier run have been
    // killed before it could leave JACK's registry, this one takes its slot.
    explicit Jack_server(const std::string& scratch) : scratch(scratch), name("zephra-bench") {
        pid = spawn({program_path("jackd"), "-n", name, "--no-realtime", "-d", "dummy", "-r",
                     "44100", "-p", "512", "-C", "1", "-P", "1"},
                    environment(), scratch + "/jackd.log", true);
    }
    ~Jack_server() {
        wait_for_own_ports_only();
        stop(pid);
    }

    Environment environment() const {
        return {{"JACK_DEFAULT_SERVER", name}, {"JACK_NO_START_SERVER", "1"}};
    }

    bool wait_for_own_ports_only() const {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && !has_exited(pid)) {
            const std::string ports = output_of({program_path("jack_lsp")}, environment(), scratch);
            bool own_only = ports.find("system:playback_1") != std::string::npos;
            std::size_t start = 0;
            while (own_only && start < ports.size()) {
                const std::size_t end = ports.find('\n', start);
                const std::string line = ports.substr(start, end - start);
                own_only = line.empty() || line.rfind("system:", 0) == 0;
                start = end == std::string::npos ? ports.size() : end + 1;
            }
            if (own_only) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    std::string scratch;
    std::string name;
    pid_t pid;
};

struct Scratch_remover {
    std::string path;
    ~Scratch_remover() { std::filesystem::remove_all(path); }
};

// The value of --NAME=VALUE among the words after the mode, or `fallback`.
double option(int argc, char** argv, const char* name, double fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 2; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return std::atof(argv[i] + prefix.size());
        }
    }
    return fallback;
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == std::string("--") + name) {
            return true;
        }
    }
    return false;
}

// Of each round, `pick` of two programs' figures: the programs of one round
// ran seconds apart, so a load that changes more slowly cancels out.
template <typename Pick>
std::vector<double> per_round(const std::vector<double>& a, const std::vector<double>& b,
                              Pick pick) {
    std::vector<double> picked;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        picked.push_back(pick(a[i], b[i]));
    }
    return picked;
}

double divide(double a, double b) {
    return a / b;
}
double higher(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}
double lower(double a, double b) {
    return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}

double paired_ratio(const std::vector<double>& a, const std::vector<double>& b) {
    return median(per_round(a, b, divide));
}

// No goal: where the difference between ZEPHRA and the ceiling lies, and
// what ZEPHRA adds to the latency.
void report_split(std::map<std::string, Summary>& summaries, bool clocked) {
    const auto cost = [&](const char* name) {
        return clocked ? summaries[name].cpu_per_sound
                       : per_round(summaries[name].cpu, summaries[name].cpu,
                                   [](double a, double) { return 1.0 / a; });
    };
    std::printf("CPU per frame, amp-floor / ceiling (the plugin and its two copies) = %.3fx\n",
                paired_ratio(cost("amp-floor"), cost("ceiling")));
    std::printf("CPU per frame, zephra / amp-floor (ZEPHRA's own code)             = %.3fx\n",
                paired_ratio(cost("zephra"), cost("amp-floor")));
    const auto offset = [&](const char* name) {
        const std::vector<std::size_t>& offsets = summaries[name].offsets;
        return offsets.empty() ? 0L : static_cast<long>(offsets.front());
    };
    std::printf("leading zeros, zephra - ceiling = %ld samples (what ZEPHRA adds to the "
                "device's own priming)\n",
                offset("zephra") - offset("ceiling"));
}

void report_free(std::map<std::string, Summary>& summaries) {
    const Summary& zephra = summaries["zephra"];
    const Summary& ceiling = summaries["ceiling"];
    const Summary& sox = summaries["sox"];
    const Summary& ecasound = summaries["ecasound"];
    print_goal("frames per wall second, zephra / best peer",
               paired_ratio(zephra.wall, per_round(sox.wall, ecasound.wall, higher)), 1.2, false);
    print_goal("frames per wall second, zephra / ceiling", paired_ratio(zephra.wall, ceiling.wall),
               0.95, false);
    print_goal("frames per CPU second,  zephra / best peer",
               paired_ratio(zephra.cpu, per_round(sox.cpu, ecasound.cpu, higher)), 1.2, false);
    print_goal("frames per CPU second,  zephra / ceiling", paired_ratio(zephra.cpu, ceiling.cpu),
               0.95, false);
}

void report_jack(std::map<std::string, Summary>& summaries) {
    const Summary& zephra = summaries["zephra"];
    const Summary& sox = summaries["sox"];
    const Summary& ecasound = summaries["ecasound"];
    print_goal("CPU per second of sound, zephra / best peer",
               paired_ratio(zephra.cpu_per_sound,
                            per_round(sox.cpu_per_sound, ecasound.cpu_per_sound, lower)),
               1.0, true);
    print_goal("CPU per second of sound, zephra / ceiling",
               paired_ratio(zephra.cpu_per_sound, summaries["ceiling"].cpu_per_sound), 1.05, true);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode_name = argc > 1 ? argv[1] : "";
    const bool clocked = mode_name == "jack";
    if (!clocked && mode_name != "free") {
        std::fprintf(
            stderr, "usage: host_bench free|jack [--rounds=N] [--window=SECONDS] [--each-round]\n");
        return 2;
    }
    const int rounds =
        std::max(1, static_cast<int>(option(argc, argv, "rounds", clocked ? 11 : 21)));
    const double window = option(argc, argv, "window", clocked ? 2.0 : 0.5);
    const bool each_round = flag(argc, argv, "each-round");
    const Mode mode = clocked ? Mode{"jack", "jack_from_integers", 20000, 1.0, window, 20.0}
                              : Mode{"free", "free", 100000, 0.3, window, 20.0};

    char scratch_template[] = "/tmp/zephra-bench-XXXXXX";
    const std::string scratch = mkdtemp(scratch_template);
    // Declared first, so it goes last, after the JACK server has stopped.
    const Scratch_remover remover{scratch};
    const std::vector<float> input = test_signal(mode.signal_samples);
    write_file(scratch + "/input.f32", input);
    write_file(scratch + "/input.s32", as_integers(input));

    Environment common = {{"ALSA_CONFIG_PATH", ZEPHRA_ALSA_CONFIG}, {"JACK_NO_START_SERVER", "1"}};
    std::unique_ptr<Jack_server> server;
    if (clocked) {
        server = std::make_unique<Jack_server>(scratch);
        if (!server->wait_for_own_ports_only()) {
            std::printf("the JACK server did not come up; its log ends:\n%s\n",
                        tail_of_file(scratch + "/jackd.log").c_str());
            return 1;
        }
        const Environment jack = server->environment();
        common.insert(common.end(), jack.begin(), jack.end());
    }

    const Bench bench(scratch, mode, input);
    std::map<std::string, Summary> summaries;
    for (int round = 0; round < rounds; ++round) {
        for (const Contender& contender : contenders()) {
            const Measurement measured = bench.run(contender, common);
            Summary& summary = summaries[contender.name];
            if (!measured.problem.empty()) {
                summary.problems.push_back(measured.problem);
            }
            const bool counted = measured.frames_per_wall_second > 0;
            const double unmeasured = std::nan("");
            summary.wall.push_back(counted ? measured.frames_per_wall_second : unmeasured);
            summary.cpu.push_back(counted ? measured.frames_per_cpu_second : unmeasured);
            summary.cpu_per_sound.push_back(counted ? measured.cpu_seconds_per_sound_second
                                                    : unmeasured);
            if (counted) {
                summary.offsets.push_back(measured.leading_zeros);
            }
            if (each_round) {
                std::printf("round %d %-9s %10.4g frames/wall-s %10.4g frames/CPU-s %s\n", round,
                            contender.name.c_str(), measured.frames_per_wall_second,
                            measured.frames_per_cpu_second, measured.problem.c_str());
            }
            if (clocked) {
                server->wait_for_own_ports_only();
            }
        }
    }

    std::printf("%s: amp.so at gain 2, %d rounds, medians; spread: lowest..highest %s of the "
                "rounds\n",
                clocked ? "clocked, JACK dummy 44100 Hz / 512" : "free-running, no clock", rounds,
                clocked ? "CPU-ms/sound-s" : "Mframes/CPU-s");
    std::printf("%-9s %14s %14s %15s %17s %14s  %s\n", "program", "Mframes/wall-s", "Mframes/CPU-s",
                "CPU-ms/sound-s", "spread", "leading zeros", "signal");
    bool all_checked = true;
    for (const Contender& contender : contenders()) {
        Summary& summary = summaries[contender.name];
        // The spread of the figure each mode is judged by.
        const std::vector<double> judged =
            measured_only(clocked ? summary.cpu_per_sound : summary.cpu);
        const double scale = clocked ? 1e3 : 1e-6;
        const double low = judged.empty() ? 0 : judged.front();
        const double high = judged.empty() ? 0 : judged.back();
        char spread[64];
        std::snprintf(spread, sizeof spread, "%.4g..%.4g", low * scale, high * scale);
        std::printf("%-9s %14.4g %14.4g %15.3f %17s %14s  %s\n", contender.name.c_str(),
                    median(summary.wall) / 1e6, median(summary.cpu) / 1e6,
                    median(summary.cpu_per_sound) * 1e3, spread,
                    offsets_text(summary.offsets).c_str(),
                    summary.problems.empty() ? "doubled, exact" : summary.problems.front().c_str());
        all_checked = all_checked && summary.problems.empty();
    }
    if (clocked) {
        report_jack(summaries);
    } else {
        report_free(summaries);
    }
    report_split(summaries, clocked);
    return all_checked ? 0 : 1;
}
