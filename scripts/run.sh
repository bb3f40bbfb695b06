#!/usr/bin/env bash
# Sets up, builds and runs ZEPHRA with the arguments given, for example:
#   bash scripts/run.sh --module /usr/lib/ladspa/amp.so 2
# On a machine without a sound device it runs on the project's virtual card
# and says so first (scripts/start-zephra.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" run >&2
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target zephra zephra_default_devices -j "$(nproc)" >/dev/null
exec "$root/scripts/start-zephra.sh" "$root/build/release" "$@"
