#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: under AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end tests once more under
# ThreadSanitizer, the fuzzers' smoke runs, the Windows build
# (scripts/build-windows.sh), and last the plain build, whose suite also runs
# the Windows tests under Wine. Each suite's ctest summary stays in the
# output; the last two lines are the verdict: the totals ("all: N passed, N
# skipped (M starved), N failed") and one line naming every suite and how it
# did. A skipped case is one that could not judge the program here (no such
# tool, or a machine that starved live sound of a CPU: those are counted
# apart) and says why in its output. The exit status is 1 if anything
# failed.
#
# Each suite's counts and skip reasons are read from ctest's own summary and
# LastTest.log, not from its JUnit file (--output-junit): that holds the same
# counts, but a skip's reason only inside the case's XML-escaped output, which
# bash cannot take apart without an XML reader the test list does not install.
set -uo pipefail
# An argument would be ignored, and a filter meant for ctest would start the
# whole run instead.
if [ "$#" -ne 0 ]; then
  echo "usage: $0 (no arguments; to run some tests: ctest --test-dir build/test -R NAME)" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh" test || exit 1

failed=0
verdicts=()
total_passed=0
total_skipped=0
total_starved=0
total_failed=0
# Each tree is a preset of CMakePresets.json (build/PRESET), so that one
# suite can be run by hand as it runs here: cmake --workflow --preset NAME.
build() { # preset, cmake options...
  local preset="$1" dir="$root/build/$1"; shift
  (cd "$root" && cmake --preset "$preset" "$@") >"$dir.configure.log" 2>&1 &&
    (cd "$root" && cmake --build --preset "$preset" -j "$jobs") >"$dir.build.log" 2>&1 ||
    { echo "build of $dir failed:"; tail -n 40 "$dir.build.log" "$dir.configure.log" 2>/dev/null; return 1; }
}
# The suite's result, from ctest's closing summary ("95% tests passed, 2
# tests failed out of 35"); a suite that ran nothing, or whose ctest ended
# without a summary, counts as failed.
suite() { # name, preset
  local name="$1" preset="$2" dir="$root/build/$2"
  local log="$dir.ctest.log" status summary
  # Every case runs once. The end-to-end cases that play live sound judge
  # their own runs under one policy (support/live_runs.h): a run spoiled on
  # the way is tried once more, each run is told in the case's output, and
  # one the machine starved is skipped with its figures.
  (cd "$root" && ctest --preset "$preset" -j "$jobs") 2>&1 | tee "$log"
  status="${PIPESTATUS[0]}"
  summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)"
  if [[ "$summary" =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    local bad="${BASH_REMATCH[1]}" all="${BASH_REMATCH[2]}" skipped starved=0 why=""
    # ctest counts a skipped case as passed; its list of those that did not
    # run names them.
    skipped="$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")"
    # ctest shows no output of a skipped case; its reason is in ctest's own
    # log (GoogleTest's line after "Skipped", a script's "skipped: ..."), and
    # a starved one's begins with the words Live_runs gives it.
    if [ "$skipped" -gt 0 ]; then
      why="$(awk '/^[0-9]+\/[0-9]+ Testing: /{name=$0; sub(/^[0-9]+\/[0-9]+ Testing: /,"",name)}
        /: Skipped$/{getline reason; print "  " name ": " reason}
        /^skipped: /{print "  " name ": " substr($0, 10)}' \
        "$dir/Testing/Temporary/LastTest.log")"
      starved="$(grep -c ': the machine starved' <<<"$why")"
    fi
    local good=$((all - bad - skipped)) skipped_text=""
    [ "$skipped" -gt 0 ] && skipped_text=", $skipped skipped ($starved starved)"
    total_passed=$((total_passed + good))
    total_skipped=$((total_skipped + skipped))
    total_starved=$((total_starved + starved))
    total_failed=$((total_failed + bad))
    if [ "$skipped" -gt 0 ]; then
      echo "Why they did not run:"
      echo "$why"
    fi
    if [ "$bad" -eq 0 ] && [ "$all" -gt 0 ] && [ "$status" -eq 0 ]; then
      verdicts+=("$name: $good/$all passed$skipped_text")
    else
      verdicts+=("$name: FAILED, $good/$all passed$skipped_text, $bad failed")
      failed=1
    fi
  else
    verdicts+=("$name: FAILED, no tests ran (ctest status $status)")
    total_failed=$((total_failed + 1))
    failed=1
  fi
}
broken() { # name: its build failed
  verdicts+=("$1: FAILED to build")
  total_failed=$((total_failed + 1))
  failed=1
}

mkdir -p "$root/build"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
if build sanitize; then suite sanitize sanitize; else broken sanitize; fi

echo "== ThreadSanitizer, end to end"
if build tsan; then suite "tsan e2e" tsan; else broken "tsan e2e"; fi

echo "== fuzzers, smoke runs"
if build fuzz; then suite fuzz fuzz; else broken fuzz; fi

echo "== Windows build"
windows=()
if ZEPHRA_JOBS="$jobs" bash "$root/scripts/build-windows.sh"; then
  windows=(-DZEPHRA_WINDOWS_BUILD_DIR="$root/build/windows/cross")
  # Its tests run in the plain suite; the build is named here either way.
  verdicts+=("windows: built")
else
  broken windows
fi

echo "== plain build"
if build test "${windows[@]}"; then suite plain test; else broken plain; fi

echo
echo "all: $total_passed passed, $total_skipped skipped ($total_starved starved), $total_failed failed"
line="${verdicts[0]}"
for verdict in "${verdicts[@]:1}"; do line+="; $verdict"; done
echo "$line"
exit "$failed"
