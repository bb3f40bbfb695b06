#!/usr/bin/env bash
# Installs what the benchmarks need beyond the project's own dependencies:
# the two hosts ZEPHRA is compared with (sox with its ALSA driver, and
# ecasound). Everything else comes from scripts/install-deps.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" test

packages=(sox libsox-fmt-alsa ecasound)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # As on any user's machine: apt refuses rather than removes a package to
  # settle a conflict, and nothing asks (sudo does not pass the caller's
  # environment on, so the variable goes on its command line).
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends --no-remove \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}" </dev/null
fi
