#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: under AddressSanitizer and
# UndefinedBehaviorSanitizer, the end-to-end tests once more under
# ThreadSanitizer, the fuzzers' smoke runs, and last the plain build, whose
# ctest summary closes the output. The plain build's suite also runs the
# Windows build (scripts/build-windows.sh) under Wine.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh" || exit 1

failed=0
build() { # dir, cmake options...
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" "$@" >"$dir.configure.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1 ||
    { echo "build of $dir failed:"; tail -n 40 "$dir.build.log" "$dir.configure.log" 2>/dev/null; return 1; }
}
suite() { # dir, ctest options...
  local dir="$1"; shift
  (cd "$dir" && ctest --output-on-failure --timeout 300 -j "$jobs" "$@") || failed=1
}

mkdir -p "$root/build"

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
if build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEPHRA_SANITIZE=ON; then
  suite "$root/build/sanitize"
else
  failed=1
fi

echo "== ThreadSanitizer, end to end"
if build "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHRA_TSAN=ON; then
  TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/e2e/tsan.supp" suite "$root/build/tsan" -L e2e
else
  failed=1
fi

echo "== fuzzers, smoke runs"
if CC=clang CXX=clang++ build "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHRA_BUILD_FUZZERS=ON -DZEPHRA_BUILD_TESTS=OFF; then
  suite "$root/build/fuzz" -L fuzz
else
  failed=1
fi

echo "== Windows build"
windows=()
if ZEPHRA_JOBS="$jobs" bash "$root/scripts/build-windows.sh"; then
  windows=(-DZEPHRA_WINDOWS_BUILD_DIR="$root/build/windows/cross")
else
  failed=1
fi

echo "== plain build"
if build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${windows[@]}"; then
  suite "$root/build/test"
else
  failed=1
fi
exit "$failed"
