#!/usr/bin/env bash
# Sets up, builds and runs ZEPHRA with the arguments given, for example:
#   bash scripts/run.sh --module /usr/lib/ladspa/amp.so 2
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" run >&2
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target zephra -j "$(nproc)" >/dev/null
exec "$root/build/release/src/zephra" "$@"
