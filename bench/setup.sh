#!/usr/bin/env bash
# Installs what the benchmarks need: the test list, and the two hosts ZEPHRA
# is compared with (sox with its ALSA driver, and ecasound), all through the
# project's one apt caller and its promises.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
