#!/usr/bin/env bash
# Unpacks PipeWire's ALSA plugin (Debian's pipewire-alsa), or another
# PipeWire package that must not be installed on this machine, into DEST:
# installed, pipewire-alsa would make PipeWire the ALSA default of the whole
# machine, pipewire-pulse would take PulseAudio's place, and apt will have
# neither beside pulseaudio. WirePlumber, installed, would become the session
# manager of every user's PipeWire, so it comes this way too, with the two
# libraries it loads. The version is the one of the installed PipeWire
# library, which they talk to, where the package has it. FILE is what the
# package must hold.
#
#   scripts/fetch-pipewire-alsa.sh DEST [PACKAGE FILE]
set -euo pipefail
dest="$1"
package="${2:-pipewire-alsa}"
wanted="${3:-libasound_module_pcm_pipewire.so}"
version="$(dpkg-query -W -f='${Version}' libpipewire-0.3-0 2>/dev/null || true)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download -q "$package${version:+=$version}" >/dev/null 2>&1 ||
  apt-get download -q "$package" >/dev/null
mkdir -p "$dest"
dpkg-deb -x "${package}"_*.deb "$dest"
find "$dest" -name "$wanted" -print -quit | grep -q . ||
  { echo "no $wanted in $package" >&2; exit 1; }
