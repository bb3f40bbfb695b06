#!/usr/bin/env bash
# Long runs of the whole program on the virtual sound card, for the faults
# that only time shows: an hour of sound compared bit for bit on the card
# without a clock (free-running), then ten minutes on a private JACK clock
# watching for status lines and resident memory (clocked). Not part of CI.
# The soak itself is a program (soak/); this builds it and runs it.
#
# Environment (all optional):
#   ZEPHRA                the program to run (default: the one built here)
#   SOAK_BUILD_DIR        where to build (default build/soak)
#   SOAK_TMPDIR           where the small temporaries go (default /tmp)
#   SOAK_SAMPLES          samples compared free-running (default 158760000)
#   SOAK_CLOCKED_SECONDS  length of the clocked phase (default 600; 0 skips it)
#   SOAK_RSS_INTERVAL     seconds between memory samples (default 5)
#   SOAK_RSS_TOLERANCE_KB growth from the first to the last minute that still
#                         counts as flat (default 512)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${SOAK_BUILD_DIR:-$root/build/soak}"
mkdir -p "$build_dir"

echo "soak: building in $build_dir"
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BUILD_TESTS=OFF \
  -DZEPHRA_BUILD_SOAK=ON >"$build_dir/configure.log" 2>&1 &&
  cmake --build "$build_dir" -j "$(nproc)" --target zephra_soak >"$build_dir/build.log" 2>&1 ||
  { tail -n 30 "$build_dir/configure.log" "$build_dir/build.log"; exit 2; }
exec "$build_dir/soak/zephra_soak"
