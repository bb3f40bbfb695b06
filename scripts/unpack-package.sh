#!/usr/bin/env bash
# Unpacks a Debian package into DEST without installing it, for what the
# tests need of a package that must not be installed beside a user's own
# sound stack: pipewire-alsa, installed, makes PipeWire the ALSA default of
# the whole machine, and pulseaudio cannot be installed beside PipeWire's
# pipewire-alsa and pipewire-audio (apt would remove them, and GNOME with
# them). The build tree then runs the unpacked files.
#
# The version is that of LIBRARY, the installed package the unpacked files
# talk to (libpipewire-0.3-0, libpulse0), falling back to the candidate.
# Nothing here needs root: apt-get download writes into a temporary folder.
#
#   scripts/unpack-package.sh PACKAGE DEST [LIBRARY]
set -euo pipefail
if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
  echo "usage: $0 PACKAGE DEST [LIBRARY]" >&2
  exit 2
fi
package="$1"
dest="$2"
version=""
if [ "$#" -eq 3 ]; then
  version="$(dpkg-query -W -f='${Version}' "$3" 2>/dev/null || true)"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download -q "$package${version:+=$version}" >/dev/null 2>&1 ||
  apt-get download -q "$package" >/dev/null
mkdir -p "$dest"
dpkg-deb -x "${package}"_*.deb "$dest"
