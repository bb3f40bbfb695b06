#!/usr/bin/env bash
# Unpacks a Debian package into DEST without installing it, for what the
# tests need of a package that must not be installed beside a user's own
# sound stack: pipewire-alsa, installed, makes PipeWire the ALSA default of
# the whole machine, and pulseaudio cannot be installed beside PipeWire's
# pipewire-alsa and pipewire-audio (apt would remove them, and GNOME with
# them). The build tree then runs the unpacked files.
#
# The version is the installed one, if the package is installed; else that
# of the installed library the unpacked files talk to, which is the
# dependency the package names at its own version (libpipewire-0.3-0 or
# libpipewire-0.3-0t64 for pipewire-alsa, libpulse0 for pulseaudio); else
# the candidate. Nothing here needs root: apt-get download writes into a
# temporary folder.
#
#   scripts/unpack-package.sh PACKAGE DEST
#
# A package whose name carries the version of its library differs from
# release to release (WirePlumber's library is named for 0.4 or 0.5), and is
# found as the dependency of a package whose name does not:
#
#   scripts/unpack-package.sh --dependency PACKAGE PATTERN
#
# prints the name of PACKAGE's first dependency that matches the shell
# PATTERN ('libwireplumber-*' of wireplumber), or fails.
set -euo pipefail

usage() {
  echo "usage: $0 PACKAGE DEST | --dependency PACKAGE PATTERN" >&2
  exit 2
}

# The candidate's dependencies, one a line: "name" or "name (= version)",
# alternatives and architectures left out.
dependencies() { # package
  apt-cache show --no-all-versions "$1" 2>/dev/null |
    sed -n -e 's/^Depends: //p' -e 's/^Pre-Depends: //p' | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e 's/^\([^ (]*\):[a-z0-9]*/\1/' |
    grep -v '^$' || true
}

installed_version() { # package
  { dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$1" 2>/dev/null || true; } | sed -n 's/^ii *//p'
}

if [ "${1:-}" = --dependency ]; then
  [ "$#" -eq 3 ] || usage
  package="$2" pattern="$3"
  while read -r name _; do
    # shellcheck disable=SC2053 # the pattern is meant to match
    if [[ "$name" == $pattern ]]; then
      echo "$name"
      exit 0
    fi
  done < <(dependencies "$package")
  echo "$0: $package has no dependency named like $pattern (apt-cache show $package)" >&2
  exit 1
fi

[ "$#" -eq 2 ] || usage
package="$1"
dest="$2"
version="$(installed_version "$package")"
if [ -z "$version" ]; then
  # A dependency at the package's own version comes from the same source,
  # so the installed one's version is the one the unpacked files match.
  while read -r name rest; do
    if [[ "$rest" == "(= "* ]]; then
      version="$(installed_version "$name")"
      [ -n "$version" ] && break
    fi
  done < <(dependencies "$package")
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
apt-get download -q "$package${version:+=$version}" >/dev/null 2>&1 ||
  apt-get download -q "$package" >/dev/null
mkdir -p "$dest"
dpkg-deb -x "${package}"_*.deb "$dest"
