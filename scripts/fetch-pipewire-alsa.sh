#!/usr/bin/env bash
# Unpacks PipeWire's ALSA plugin (Debian's pipewire-alsa) into DEST without
# installing it: installed, it would make PipeWire the ALSA default of the
# whole machine, and apt will not have it beside pulseaudio. The version is
# the one of the installed PipeWire library, which the plugin talks to.
#
#   scripts/fetch-pipewire-alsa.sh DEST
set -euo pipefail
dest="$1"
version="$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download -q "pipewire-alsa${version:+=$version}" >/dev/null 2>&1 ||
  apt-get download -q pipewire-alsa >/dev/null
mkdir -p "$dest"
dpkg-deb -x pipewire-alsa_*.deb "$dest"
find "$dest" -name libasound_module_pcm_pipewire.so -print -quit | grep -q . ||
  { echo "no libasound_module_pcm_pipewire.so in pipewire-alsa" >&2; exit 1; }
