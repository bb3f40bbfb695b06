#!/usr/bin/env bash
# Installs what ZEPHRA needs on Debian 12, from Debian's own packages:
#
#   scripts/install-deps.sh run    building and running ZEPHRA (scripts/run.sh)
#   scripts/install-deps.sh test   that and the test tool-chain (scripts/test.sh)
#
# A user's desktop is not ours: nothing installed is ever removed, replaced,
# downgraded or reconfigured, nothing comes from another release, and nothing
# asks; the only upgrades are those a new package needs from the system's own
# release, listed first. apt refuses rather
# than removes (--no-remove), keeps every configuration file as it is, and takes
# debconf's defaults (DEBIAN_FRONTEND passed through sudo, since sudo does
# not keep the caller's environment). Only missing packages are named, so a
# second run installs nothing and needs no root.
set -euo pipefail

usage() {
  echo "usage: $0 run|test" >&2
  exit 2
}
# Without an argument, everything, as before the two lists were split.
[ "$#" -le 1 ] || usage
case "${1:-test}" in
  run | test) what="${1:-test}" ;;
  *) usage ;;
esac

# Building and running ZEPHRA, and the plugin of the README's example
# (ladspa-sdk ships amp.so).
run_packages=(
  cmake g++ make pkg-config
  portaudio19-dev libboost-program-options-dev ladspa-sdk
)

# The rest of the test tool-chain.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  g++-mingw-w64-x86-64
  # zephra.exe under Wine, see scripts/build-windows.sh; the rest of what
  # that script builds with is here too, so that it finds it all installed
  # and installs nothing itself
  wine64 zip unzip xz-utils libboost-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  # the Debian package build and its check
  debhelper lintian
  # real plugins the tests load
  swh-plugins cmt tap-plugins
  # virtual audio devices for the end-to-end tests
  libasound2-plugins alsa-utils jackd2
  # the sound servers of Debian's desktops, which the end-to-end tests start
  # privately; pipewire-alsa and the pulseaudio daemon are unpacked into the
  # build tree instead (scripts/unpack-package.sh), and what the daemon needs
  # is added below
  pipewire pipewire-bin pulseaudio-utils
  # the private session bus of the desktop stack's WirePlumber (a desktop
  # has it; a bare system does not)
  dbus-daemon
)

# Packages that must never be installed, however a list above grows:
# pulseaudio conflicts with PipeWire's pipewire-alsa and pipewire-audio, and
# the others make their server ALSA's default for every user of the machine.
never_install=(pulseaudio pipewire-alsa pipewire-audio pipewire-pulse)

apt_get() {
  local options=(-q -y -o DPkg::Lock::Timeout=900
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get "${options[@]}" "$@" </dev/null
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get "${options[@]}" "$@" </dev/null
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

lists_ready() { # true once apt knows a candidate for the package
  [[ "$(apt-cache policy "$1" 2>/dev/null)" == *"Candidate: "[0-9]* ]]
}

# The names in a Depends-like field: the first of each set of alternatives,
# without versions or architectures.
field_names() {
  tr ',' '\n' <<<"$1" | sed -e 's/|.*//' -e 's/(.*)//' -e 's/:.*//' -e 's/[[:space:]]//g' |
    grep -v '^$' || true
}

# What the unpacked pulseaudio daemon needs installed: the package's own
# dependencies, less any that an installed package conflicts with or
# breaks, or that conflicts with or breaks an installed package.
pulseaudio_dependencies() {
  local depends conflicting provided name
  depends="$(apt-cache show --no-all-versions pulseaudio |
    sed -n -e 's/^Depends: //p' -e 's/^Pre-Depends: //p' | paste -sd, -)"
  conflicting="$(field_names "$(dpkg-query -W -f='${db:Status-Abbrev} ${Conflicts}, ${Breaks},\n' |
    sed -n 's/^ii *//p' | paste -sd' ' -)")"
  provided="$(field_names "$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides},\n' |
    sed -n 's/^ii *//p' | paste -sd' ' -)")"
  for name in $(field_names "$depends"); do
    installed "$name" && continue
    grep -qxF "$name" <<<"$provided" && continue
    grep -qxF "$name" <<<"$conflicting" && continue
    local theirs
    theirs="$(field_names "$(apt-cache show --no-all-versions "$name" 2>/dev/null |
      sed -n -e 's/^Conflicts: //p' -e 's/^Breaks: //p' | paste -sd, -)")"
    local clash=0 other
    for other in $theirs; do
      if installed "$other"; then clash=1; fi
    done
    [ "$clash" -eq 0 ] && echo "$name"
  done
}

packages=("${run_packages[@]}")
if [ "$what" = test ]; then
  packages+=("${test_packages[@]}")
fi

# A fresh machine may have no package lists yet; the unpacked packages are
# fetched with apt-get download, which needs them too.
missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ] || { [ "$what" = test ] && ! lists_ready pulseaudio; }; then
  apt_get update
fi
if [ "$what" = test ]; then
  while read -r package; do
    [ -n "$package" ] && missing+=("$package")
  done < <(pulseaudio_dependencies)
fi

for package in "${missing[@]}"; do
  for forbidden in "${never_install[@]}"; do
    if [ "$package" = "$forbidden" ]; then
      echo "install-deps.sh: $package must not be installed (see never_install)" >&2
      exit 1
    fi
  done
done

# apt upgrades an installed package when a new one needs a later version of
# it (perl for lintian on a system behind its security updates). A Debian
# user expects that much of `apt-get install`, so it is allowed, and listed
# before anything is installed, when the later version comes from the
# system's own release. Anything else that would touch an installed package
# (a downgrade, a version from another release) stops the set-up before
# anything is installed; removals are refused by --no-remove.
release="$(. /etc/os-release && echo "${VERSION_ID:-}")"
refuse_changes() {
  local simulation line name old new origin upgrades=() refused=()
  if ! simulation="$(apt-get -s -q install --no-install-recommends --no-remove "$@" 2>&1)"; then
    tail -n 15 <<<"$simulation" >&2
    echo "install-deps.sh: apt cannot install $* as it stands; nothing was installed" >&2
    exit 1
  fi
  # "Inst perl [5.36.0-7+deb12u2] (5.36.0-7+deb12u4 Debian-Security:12/oldstable-security [amd64])"
  local inst='^Inst ([^ ]+) \[([^]]+)\] \(([^ ]+) ([^ ]+)'
  while read -r line; do
    [[ "$line" =~ $inst ]] || continue
    name="${BASH_REMATCH[1]}" old="${BASH_REMATCH[2]}" new="${BASH_REMATCH[3]}" origin="${BASH_REMATCH[4]}"
    origin="${origin#*:}"
    origin="${origin%%/*}"
    if dpkg --compare-versions "$new" gt "$old" && [ -n "$release" ] &&
      [ "${origin%%.*}" = "$release" ]; then
      upgrades+=("  $name $old -> $new")
    else
      refused+=("  $name $old -> $new ($origin)")
    fi
  done <<<"$simulation"
  if [ "${#refused[@]}" -gt 0 ]; then
    echo "install-deps.sh: installing $* would change these installed packages:" >&2
    printf '%s\n' "${refused[@]}" >&2
    echo "install-deps.sh: nothing was installed: these are no upgrades within Debian $release" >&2
    exit 1
  fi
  if [ "${#upgrades[@]}" -gt 0 ]; then
    echo "install-deps.sh: the new packages need later versions of these, from Debian $release's own updates:" >&2
    printf '%s\n' "${upgrades[@]}" >&2
  fi
}

if [ "${#missing[@]}" -gt 0 ]; then
  refuse_changes "${missing[@]}"
  echo "install-deps.sh: installing ${missing[*]}" >&2
  apt_get install --no-install-recommends --no-remove "${missing[@]}"
fi
