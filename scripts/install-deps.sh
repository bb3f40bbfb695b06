#!/usr/bin/env bash
# Installs everything ZEPHRA and its tests need on Debian 12, from Debian's
# own packages. Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  portaudio19-dev libboost-program-options-dev ladspa-sdk
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64
  # the Debian package build and its check
  debhelper lintian
  # real plugins the tests load
  swh-plugins cmt tap-plugins
  # virtual audio devices for the end-to-end tests
  libasound2-plugins alsa-utils jackd2
  # the sound servers of Debian's desktops, which the end-to-end tests start
  # privately (PipeWire's ALSA plugin is unpacked into the build tree
  # instead, see scripts/fetch-pipewire-alsa.sh)
  pipewire pipewire-bin pulseaudio pulseaudio-utils
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The build fetches pipewire-alsa with apt-get download, which needs the
# package lists.
candidate="$(apt-cache policy pipewire-alsa 2>/dev/null || true)"
if [[ "$candidate" != *"Candidate: "[0-9]* ]]; then
  as_root apt-get update -q
fi
