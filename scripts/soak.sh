#!/usr/bin/env bash
# Long runs of the whole program on the virtual sound card of tests/e2e, for
# the faults that only time shows: a lost or repeated block, memory that
# creeps, a status line after minutes of clean running. Not part of CI.
#
# 1. Free-running: an hour of sound (SOAK_SAMPLES, 158,760,000 samples at
#    44100 Hz) through amp.so at gain 2 on the unclocked device. The input
#    is generated on the fly into a FIFO and the output streamed into a
#    comparer, so nothing of that size is ever stored: after the device's
#    leading zero samples, every output sample must be exactly twice its
#    input sample, bit for bit, with none lost or repeated.
# 2. Clocked: SOAK_CLOCKED_SECONDS (600) on a JACK dummy server at 44100 Hz.
#    No status line may appear, and the resident memory sampled every
#    SOAK_RSS_INTERVAL seconds must be as flat in the last minute as in the
#    first.
#
# Environment (all optional):
#   ZEPHRA                the program to run; built into SOAK_BUILD_DIR if unset
#   SOAK_BUILD_DIR        where to build it (default build/soak)
#   SOAK_TMPDIR           where the small temporaries go (default /tmp)
#   SOAK_SAMPLES          samples compared in part 1 (default 158760000)
#   SOAK_CLOCKED_SECONDS  length of part 2 (default 600; 0 skips it)
#   SOAK_RSS_INTERVAL     seconds between memory samples (default 5)
#   SOAK_RSS_TOLERANCE_KB growth from the first to the last minute that still
#                         counts as flat (default 512)
set -uo pipefail
# Neither the program nor jack_lsp may start a JACK server of its own.
export JACK_NO_START_SERVER=1

root="$(cd "$(dirname "$0")/.." && pwd)"
samples="${SOAK_SAMPLES:-158760000}"
clocked_seconds="${SOAK_CLOCKED_SECONDS:-600}"
rss_interval="${SOAK_RSS_INTERVAL:-5}"
rss_tolerance_kb="${SOAK_RSS_TOLERANCE_KB:-512}"
asound_conf="$root/tests/e2e/asound.conf"
amp=/usr/lib/ladspa/amp.so
gain=2
fs=44100
# Past the compared samples the input goes on a little longer than the
# device's leading zeros can be, so the comparison never meets the end.
input_margin=$((fs * 10))
# Every file a child writes is bounded (in 1 KiB blocks): the unclocked
# device writes hundreds of MB a second.
file_limit_blocks=65536

say() { printf 'soak: %s\n' "$*"; }
fail() { say "FAILED: $*"; failed=1; }
failed=0

[ -r "$asound_conf" ] || { say "missing $asound_conf"; exit 2; }
[ -r "$amp" ] || { say "missing $amp (package ladspa-sdk)"; exit 2; }

work="$(mktemp -d "${SOAK_TMPDIR:-/tmp}/zephra-soak.XXXXXX")" || exit 2
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

available_kb="$(df -Pk "$work" | awk 'NR == 2 { print $4 }')"
if [ "${available_kb:-0}" -lt 65536 ]; then
  say "less than 64 MB free under $work"
  exit 2
fi

if [ -z "${ZEPHRA:-}" ]; then
  build_dir="${SOAK_BUILD_DIR:-$root/build/soak}"
  say "building the program in $build_dir"
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BUILD_TESTS=OFF \
    >"$work/configure.log" 2>&1 &&
    cmake --build "$build_dir" -j "$(nproc)" --target zephra >"$work/build.log" 2>&1 ||
    { tail -n 30 "$work/configure.log" "$work/build.log"; exit 2; }
  ZEPHRA="$build_dir/src/zephra"
fi

# The sample source and the comparer share one definition of the input, so
# the input never has to be stored.
cat >"$work/soak_tool.cpp" <<'EOF'
// generate N: writes the soak input (N samples and then a margin) into a
//   FIFO, from sample 0 each time a reader opens it (the audio library opens
//   the capture device once to probe it before it opens it for good).
// compare N RESULT: reads the played samples, skips the leading zeros and
//   checks that each of the next N samples is exactly twice its input.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// The input sequence: non-zero, normal floats of both signs over 32
// octaves, so doubling is exact and flushing denormals cannot touch them.
// A sequential generator is cheap enough to stay ahead of the program,
// which reads it as fast as the unclocked device lets it.
class Input_sequence {
  public:
    float next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint32_t high = static_cast<std::uint32_t>(state >> 32);
        const std::uint32_t sign = high & 0x80000000u;
        const std::uint32_t exponent = 112 + ((high >> 23) & 31);
        const std::uint32_t bits = sign | (exponent << 23) | (high & 0x7FFFFF);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

  private:
    std::uint64_t state = 0x5A17C0DEull;
};

constexpr std::size_t chunk = 16384;
// A deep pipe rides out the moments when this process does not get a core;
// a root shell may go past the system's usual maximum of 1 MiB.
constexpr int deep_pipe_bytes = 32 << 20;
constexpr int pipe_bytes = 1 << 20;
constexpr int low_water = 64 * 1024;

// Writes until the reader goes away; returns true when everything went out.
bool feed(int fd, std::uint64_t total, unsigned long& low_water_events) {
    const std::uint64_t depth = static_cast<std::uint64_t>(fcntl(fd, F_GETPIPE_SZ));
    std::vector<float> block(chunk);
    Input_sequence input;
    bool filled = false;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t count = total - done < chunk ? total - done : chunk;
        for (std::size_t k = 0; k < count; ++k) {
            block[k] = input.next();
        }
        // A reader that finds the pipe short gets stale samples for the
        // rest of its period, which the comparison would blame on the host.
        int queued = 0;
        if (filled && ioctl(fd, FIONREAD, &queued) == 0 && queued < low_water) {
            ++low_water_events;
        }
        const char* bytes = reinterpret_cast<const char*>(block.data());
        std::size_t left = count * sizeof(float);
        while (left > 0) {
            const ssize_t written = write(fd, bytes, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        done += count;
        filled = filled || done * sizeof(float) >= depth;
    }
    return true;
}

int generate(const char* fifo, std::uint64_t total, const char* report) {
    std::signal(SIGPIPE, SIG_IGN);
    unsigned long sessions = 0;
    unsigned long low_water_events = 0;
    int pipe_depth = 0;
    for (;;) {
        const int fd = open(fifo, O_WRONLY);
        if (fd < 0) {
            std::perror("open fifo");
            return 1;
        }
        if (fcntl(fd, F_SETPIPE_SZ, deep_pipe_bytes) < 0) {
            fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
        }
        pipe_depth = fcntl(fd, F_GETPIPE_SZ);
        ++sessions;
        low_water_events = 0;
        const bool complete = feed(fd, total, low_water_events);
        close(fd);
        if (complete) {
            break;
        }
    }
    FILE* out = std::fopen(report, "w");
    if (out == nullptr) {
        return 1;
    }
    std::fprintf(out, "reader_sessions %lu low_water_events %lu pipe_bytes %d\n", sessions,
                 low_water_events, pipe_depth);
    std::fclose(out);
    return 0;
}

int compare(std::uint64_t total, const char* result) {
    std::vector<float> block(chunk);
    Input_sequence input;
    std::uint64_t leading_zeros = 0;
    std::uint64_t compared = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t first_mismatch = 0;
    bool started = false;
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = read(0, reinterpret_cast<char*>(block.data()) + have,
                                 chunk * sizeof(float) - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
        const std::size_t whole = have / sizeof(float);
        for (std::size_t k = 0; k < whole && compared < total; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &block[k], sizeof bits);
            if (!started && bits == 0) {
                ++leading_zeros;
                continue;
            }
            started = true;
            const float expected = input.next() * 2.0f;
            if (std::memcmp(&expected, &block[k], sizeof expected) != 0) {
                if (mismatches == 0) {
                    first_mismatch = compared;
                }
                ++mismatches;
            }
            ++compared;
        }
        std::memmove(block.data(), block.data() + whole, have - whole * sizeof(float));
        have -= whole * sizeof(float);
        if (compared == total) {
            break;
        }
    }
    FILE* out = std::fopen(result, "w");
    if (out == nullptr) {
        return 1;
    }
    std::fprintf(out, "compared %llu mismatches %llu first_mismatch %llu leading_zeros %llu\n",
                 static_cast<unsigned long long>(compared),
                 static_cast<unsigned long long>(mismatches),
                 static_cast<unsigned long long>(first_mismatch),
                 static_cast<unsigned long long>(leading_zeros));
    std::fclose(out);
    // The device keeps playing until the program is stopped.
    while (read(0, block.data(), chunk * sizeof(float)) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "generate") == 0) {
        return generate(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
    }
    if (argc == 4 && std::strcmp(argv[1], "compare") == 0) {
        return compare(std::strtoull(argv[2], nullptr, 10), argv[3]);
    }
    std::fprintf(stderr, "usage: soak_tool generate FIFO N REPORT | compare N RESULT\n");
    return 2;
}
EOF
g++ -std=c++17 -O2 -Wall -Wextra -Werror -o "$work/soak_tool" "$work/soak_tool.cpp" ||
  { say "cannot build the soak tool"; exit 2; }

# Status lines are whatever the program writes after its running notice.
status_lines() { # stdout file
  awk 'seen { n++ } /^Running\.\.\. Press <CTL-C> to stop$/ { seen = 1 } END { print n + 0 }' "$1"
}

# ---------------------------------------------------------------- part 1
free_running() {
  local fifo="$work/input.fifo" result="$work/compare.result" report="$work/generate.report"
  mkfifo "$fifo" || return 1
  # The program drains the FIFO as fast as the source fills it; a source
  # that loses its core for a moment would let a read come back short. Real-
  # time priority keeps it ahead; it sleeps whenever the pipe is full.
  local priority=()
  chrt -f 10 true 2>/dev/null && priority=(chrt -f 10)
  "${priority[@]}" "$work/soak_tool" generate "$fifo" $((samples + input_margin)) "$report" &
  pids+=($!)
  local started=$SECONDS
  (
    ulimit -f "$file_limit_blocks"
    export ALSA_CONFIG_PATH="$asound_conf" ZEPHRA_E2E_CLOCK=free ZEPHRA_E2E_INPUT="$fifo"
    export ZEPHRA_E2E_OUTPUT="|trap '' INT TERM; exec '$work/soak_tool' compare $samples '$result'"
    exec "$ZEPHRA" --fs "$fs" --module "$amp" "$gain" >"$work/free.out" 2>"$work/free.err"
  ) &
  local zephra=$!
  pids+=("$zephra")
  # At the device's free-running pace an hour of sound takes seconds; the
  # bound only stops a stalled run.
  local deadline=$((SECONDS + 1800))
  while [ ! -s "$result" ] && kill -0 "$zephra" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 1
  done
  local elapsed=$((SECONDS - started))
  kill -TERM "$zephra" 2>/dev/null
  wait "$zephra" 2>/dev/null
  if [ ! -s "$result" ]; then
    fail "free-running: no comparison result (program ended or stalled); stderr:"
    tail -n 20 "$work/free.err"
    return 1
  fi
  local compared mismatches first leading
  read -r _ compared _ mismatches _ first _ leading <"$result"
  local lines
  lines="$(status_lines "$work/free.out")"
  say "free-running: $compared samples compared, $mismatches mismatches, $leading leading zero samples, $lines status lines, ${elapsed}s"
  [ -s "$report" ] && say "free-running input: $(cat "$report")"
  [ "$compared" -eq "$samples" ] || fail "free-running: only $compared of $samples samples arrived"
  if [ "$mismatches" -ne 0 ]; then
    fail "free-running: $mismatches mismatches, the first at input sample $first"
    grep -q 'low_water_events [1-9]' "$report" 2>/dev/null &&
      say "  (the input source fell behind at times, so a short read may be the cause; run again on a quieter machine)"
  fi
}

# ---------------------------------------------------------------- part 2
clocked() {
  # One fixed name: JACK keeps a machine-wide table of a few servers and
  # reclaims a dead server's place only when a server of the same name
  # starts, so a new name for every run would use the table up. When other
  # servers fill it, this one waits for a free place.
  local server="zephra-soak" rss_log="$work/rss.log" played="$work/clocked.played"
  local jackd="" attempt
  for attempt in $(seq 60); do
    jackd -n "$server" --no-realtime -d dummy -r "$fs" -p 512 -C 1 -P 1 >"$work/jackd.log" 2>&1 &
    jackd=$!
    pids+=("$jackd")
    local tries=0
    while kill -0 "$jackd" 2>/dev/null && [ $tries -lt 50 ] &&
      ! JACK_DEFAULT_SERVER="$server" jack_lsp >/dev/null 2>&1; do
      tries=$((tries + 1))
      sleep 0.2
    done
    JACK_DEFAULT_SERVER="$server" jack_lsp >/dev/null 2>&1 && break
    kill -TERM "$jackd" 2>/dev/null
    wait "$jackd" 2>/dev/null
    jackd=""
    grep -q "Too many servers" "$work/jackd.log" || break
    sleep 2
  done
  if [ -z "$jackd" ]; then
    fail "clocked: the JACK server did not start"
    cat "$work/jackd.log"
    return 1
  fi
  (
    ulimit -f "$file_limit_blocks"
    export ALSA_CONFIG_PATH="$asound_conf" ZEPHRA_E2E_CLOCK=jack JACK_DEFAULT_SERVER="$server"
    export ZEPHRA_E2E_OUTPUT="|trap '' INT TERM; exec wc -c > '$played'"
    exec "$ZEPHRA" --fs "$fs" --module "$amp" "$gain" >"$work/clocked.out" 2>"$work/clocked.err"
  ) &
  local zephra=$!
  pids+=("$zephra")
  local start=$SECONDS
  : >"$rss_log"
  while [ $((SECONDS - start)) -lt "$clocked_seconds" ]; do
    if ! kill -0 "$zephra" 2>/dev/null; then
      fail "clocked: the program ended after $((SECONDS - start))s; stderr:"
      tail -n 20 "$work/clocked.err"
      return 1
    fi
    local rss
    rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$zephra/status" 2>/dev/null)"
    [ -n "$rss" ] && echo "$((SECONDS - start)) $rss" >>"$rss_log"
    sleep "$rss_interval"
  done
  kill -TERM "$zephra" 2>/dev/null
  wait "$zephra" 2>/dev/null
  kill -TERM "$jackd" 2>/dev/null
  wait "$jackd" 2>/dev/null

  # The byte counter writes its figure once the program is gone.
  local waited=0
  while [ ! -s "$played" ] && [ $waited -lt 50 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  local played_samples=$(($(cat "$played" 2>/dev/null || echo 0) / 4))
  local expected_samples=$((fs * clocked_seconds))

  local lines
  lines="$(status_lines "$work/clocked.out")"
  grep -q '^Running\.\.\. Press <CTL-C> to stop$' "$work/clocked.out" ||
    { fail "clocked: the program never ran; stderr:"; tail -n 20 "$work/clocked.err"; return 1; }
  # Samples from the first and the last minute of the run; the first few
  # seconds are left out, while the stream is still starting.
  local figures
  figures="$(awk -v end="$clocked_seconds" '
    $1 >= 10 && $1 < 60 { if ($2 > first) first = $2 }
    $1 >= end - 60 { if ($2 > last) last = $2 }
    { if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2; n++ }
    END { print first + 0, last + 0, min + 0, max + 0, n + 0 }' "$rss_log")"
  local first last min max count
  read -r first last min max count <<<"$figures"
  say "clocked: ${clocked_seconds}s, $played_samples samples played (the clock gives $expected_samples), $lines status lines, VmRSS first minute ${first} kB, last minute ${last} kB (min ${min}, max ${max} kB over $count samples)"
  # The device plays at the server's pace: a stalled stream falls short.
  [ $((played_samples * 100)) -ge $((expected_samples * 95)) ] ||
    fail "clocked: only $played_samples samples played"
  [ "$lines" -eq 0 ] || { fail "clocked: status lines:"; sed -n '/^Running/,$p' "$work/clocked.out" | head -n 10; }
  [ "$count" -gt 0 ] && [ "$first" -gt 0 ] && [ "$last" -gt 0 ] ||
    { fail "clocked: too few memory samples"; return 1; }
  [ $((last - first)) -le "$rss_tolerance_kb" ] ||
    fail "clocked: resident memory grew by $((last - first)) kB"
}

free_running
if [ "$clocked_seconds" -gt 0 ]; then
  clocked
fi
if [ "$failed" -eq 0 ]; then
  say "passed"
fi
exit "$failed"
