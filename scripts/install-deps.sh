#!/usr/bin/env bash
# Installs what ZEPHRA needs on Debian 12 or 13, from Debian's own packages,
# one list at a time:
#
#   scripts/install-deps.sh run      building and running ZEPHRA (scripts/run.sh)
#   scripts/install-deps.sh test     that and the test tool-chain (scripts/test.sh)
#   scripts/install-deps.sh windows  the Windows build (scripts/build-windows.sh)
#   scripts/install-deps.sh bench    the test list and the hosts the benchmarks
#                                    compare ZEPHRA with (bench/setup.sh)
#   scripts/install-deps.sh check    what the fresh-root checks need on this
#                                    machine (scripts/check-*.sh)
#
# This is the only script that runs apt on a user's machine. A user's
# desktop is not ours: nothing installed is ever removed, replaced,
# downgraded or reconfigured, nothing comes from another release, and nothing
# asks; the only upgrades are those a new package needs from the system's own
# release, listed first. apt refuses rather than removes (--no-remove), keeps
# every configuration file as it is, and takes debconf's defaults
# (DEBIAN_FRONTEND passed through sudo, since sudo does not keep the caller's
# environment). Only missing packages are named, so a second run installs
# nothing and needs no root. apt's own resolution (apt-get satisfy, simulated
# first) finds what a list needs and refuses a conflict; the one check kept
# here is Replaces, which apt's simulation does not show (replaced_by).
set -euo pipefail

usage() {
  echo "usage: $0 run|test|windows|bench|check" >&2
  exit 2
}
# Without an argument, the test list, which holds every other but bench's
# and check's.
[ "$#" -le 1 ] || usage
case "${1:-test}" in
  run | test | windows | bench | check) what="${1:-test}" ;;
  *) usage ;;
esac

# The releases whose fresh roots both README commands have passed on
# (scripts/check-fresh-debian.sh); a list below may add names for one of
# them, in the array named after the list and the release's VERSION_ID.
proven_releases=(12 13)
release="$(. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID:-}")" || true
proven=0
for known in "${proven_releases[@]}"; do
  [ "$release" = "$known" ] && proven=1
done
if [ "$proven" -eq 0 ]; then
  names="$(printf 'Debian %s and ' "${proven_releases[@]}")"
  echo "install-deps.sh: this system is $(. /etc/os-release && echo "${PRETTY_NAME:-unknown}");" \
    "ZEPHRA's set-up is proven on ${names% and } only; nothing was installed" >&2
  exit 1
fi

# Building and running ZEPHRA, the plugin of the README's example
# (ladspa-sdk ships amp.so), and pv, the virtual card's pace on a machine
# without a sound device (scripts/start-zephra.sh).
run_packages=(
  cmake g++ make pkg-config
  portaudio19-dev libboost-program-options-dev ladspa-sdk pv
)

# The Windows build: the MinGW-w64 cross compiler, and what it builds
# PortAudio and Boost.Program_options from Debian's source packages with.
windows_packages=(
  cmake make pkg-config xz-utils zip ladspa-sdk libboost-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
)

# The rest of the test tool-chain.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # libclang-rt-dev is the runtime of the release's default clang (the
  # fuzzers' libFuzzer)
  clang libclang-rt-dev clang-format
  g++-mingw-w64-x86-64
  # the 32-bit compiler, for the 32-bit plugin DLL that the Windows tests
  # hand to zephra.exe and the LADSPA SDK's tools, which must refuse it
  gcc-mingw-w64-i686-win32
  # zephra.exe under Wine (scripts/build-windows.sh), and the zip it makes
  # unpacked by the package tests
  wine64 unzip
  # Wine's own loader, which wine64 only suggests: without it, a new Windows
  # process looks for its fixed addresses only once the C library's heap
  # exists, and where the kernel has put that heap over the shared user data
  # (0x7ffe0000) the process dies before it starts, without a word under
  # WINEDEBUG=-all; cmd.exe then says it "can't recognize" the program
  wine64-preloader
  # the Debian package build and its check (dpkg-checkbuilddeps asks for
  # build-essential besides the Build-Depends)
  debhelper lintian build-essential
  # the WAV files of PipeWire's player and recorder, read and written with
  # the library they use
  libsndfile1-dev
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

# The two hosts the benchmarks compare ZEPHRA with: sox with its ALSA
# driver, and ecasound.
bench_packages=(sox libsox-fmt-alsa ecasound)

# The fresh roots of scripts/check-fresh-debian.sh and check-deb-package.sh,
# and the package's install and purge in the latter.
check_packages=(debootstrap piuparts)

# Names that one release has and the other has not, where no name serves
# both.
run_packages_12=()
run_packages_13=()
windows_packages_12=()
windows_packages_13=()
test_packages_12=()
# jack_lsp, which the JACK cases ask their server with: in jackd2 on 12,
# in jack-example-tools (only recommended by jackd2) on 13
test_packages_13=(jack-example-tools)
bench_packages_12=()
bench_packages_13=()
check_packages_12=()
check_packages_13=()

# Packages that must never be installed, however a list above grows:
# pulseaudio conflicts with PipeWire's pipewire-alsa and pipewire-audio, and
# the others make their server ALSA's default for every user of the machine.
never_install=(pulseaudio pipewire-alsa pipewire-audio pipewire-pulse)

# Nothing that apt runs may ask: debconf takes its defaults, apt-listchanges
# shows no news, needrestart restarts nothing, and standard input is empty.
apt_get() {
  local options=(-q -y -o DPkg::Lock::Timeout=900
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
  local quiet=(DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none NEEDRESTART_SUSPEND=1)
  if [ "$(id -u)" -eq 0 ]; then
    env "${quiet[@]}" apt-get "${options[@]}" "$@" </dev/null
  else
    sudo env "${quiet[@]}" apt-get "${options[@]}" "$@" </dev/null
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"
}

lists_ready() { # true once apt knows a candidate for the package
  [[ "$(apt-cache policy "$1" 2>/dev/null)" == *"Candidate: "[0-9]* ]]
}

# What the unpacked pulseaudio daemon needs installed, as one line for apt-get
# satisfy: the package's own Depends and Pre-Depends, without their versions
# (scripts/unpack-package.sh unpacks it at the version of the installed
# libpulse0). apt resolves the line as it resolves a package's, and with
# --no-remove refuses it whole where a dependency conflicts with an installed
# package, saying which.
pulseaudio_dependencies() {
  apt-cache show --no-all-versions pulseaudio | sed -n -e 's/^Depends: //p' -e 's/^Pre-Depends: //p' |
    paste -sd, - | sed 's/ *([^)]*)//g'
}

# Each list with those it holds: the test command builds for Windows, and
# the benchmarks run the test build.
case "$what" in
  run) lists=(run) ;;
  windows) lists=(windows) ;;
  test) lists=(run windows test) ;;
  bench) lists=(run windows test bench) ;;
  check) lists=(check) ;;
esac
packages=()
for list in "${lists[@]}"; do
  declare -n common="${list}_packages" own="${list}_packages_${release}"
  packages+=("${common[@]}" "${own[@]}")
  unset -n common own
done
# The pulseaudio daemon's dependencies go with the test list.
with_pulseaudio=0
case "$what" in test | bench) with_pulseaudio=1 ;; esac

# A fresh machine may have no package lists yet; the unpacked packages are
# fetched with apt-get download, which needs them too.
missing=()
for package in "${packages[@]}"; do
  installed "$package" || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ] || { [ "$with_pulseaudio" -eq 1 ] && ! lists_ready pulseaudio; }; then
  apt_get update
fi
# What apt is asked for: the missing names and, with the test list, the
# daemon's dependencies.
wanted=("${missing[@]}")
asked="${missing[*]}"
if [ "$with_pulseaudio" -eq 1 ]; then
  wanted+=("$(pulseaudio_dependencies)")
  asked+="${asked:+ and }the dependencies of the pulseaudio daemon"
fi

# apt upgrades an installed package when a new one needs a later version of
# it (perl for lintian on a system behind its security updates). A Debian
# user expects that much of apt's install, so it is allowed, and listed
# before anything is installed, when the later version comes from the
# system's own release. Anything else stops the set-up before anything is
# installed: a downgrade, a package or version from another release, a
# removal (which --no-remove refuses too), or a new package that takes over
# the files of an installed one (its Replaces).

# The release of an origin in apt's simulation: "Debian-Security:12/
# oldstable-security" and "Debian:13.8/stable" are 12 and 13.
origin_release() {
  local origin="${1#*:}"
  origin="${origin%%/*}"
  echo "${origin%%.*}"
}

# Installed packages that NAME at VERSION declares it replaces, as
# "installed-name installed-version". Ours, since apt cannot keep this
# promise: its simulation never shows a Replaces, which dpkg applies at
# unpack, taking over the installed package's files (and dropping that
# package once none of them is left).
replaced_by() { # name version
  local replaces entry other relation bound have
  replaces="$(apt-cache show "$1=$2" 2>/dev/null | sed -n 's/^Replaces: //p' | head -n 1)"
  while read -r entry; do
    [ -n "$entry" ] || continue
    other="${entry%%[ (]*}"
    other="${other%%:*}"
    have="$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$other" 2>/dev/null |
      sed -n 's/^ii *//p')" || true
    [ -n "$have" ] || continue
    [ "$other" = "$1" ] && continue
    if [[ "$entry" =~ \(([<>=]+)\ *([^\)]+)\) ]]; then
      relation="${BASH_REMATCH[1]}" bound="${BASH_REMATCH[2]}"
      case "$relation" in
        '<<' | '<') relation=lt ;;
        '<=') relation=le ;;
        '=') relation=eq ;;
        '>=') relation=ge ;;
        '>>' | '>') relation=gt ;;
      esac
      dpkg --compare-versions "$have" "$relation" "$bound" || continue
    fi
    echo "$other $have"
  done < <(tr ',' '\n' <<<"$replaces" | sed -e 's/|.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')
}

# Sets installing to the packages apt would install.
refuse_changes() {
  local simulation line name old new origin upgrades=() refused=() other have forbidden
  if ! simulation="$(apt-get -s -q satisfy --no-install-recommends --no-remove "$@" 2>&1)"; then
    # What apt would remove and why, not the list of what it would install.
    awk '/will be REMOVED:|unmet dependencies:/ { on = 1; print; next }
      on && /^ / { print; next } { on = 0 } /^E: /' <<<"$simulation" >&2
    echo "install-deps.sh: apt cannot install $asked as it stands; nothing was installed" >&2
    exit 1
  fi
  installing=()
  # "Inst perl [5.36.0-7+deb12u2] (5.36.0-7+deb12u4 Debian-Security:12/oldstable-security [amd64])"
  # "Inst lintian (2.116.3 Debian:12.12/oldstable [all])"
  local upgrade='^Inst ([^ ]+) \[([^]]+)\] \(([^ ]+) ([^ ]+)'
  local fresh='^Inst ([^ ]+) \(([^ ]+) ([^ ]+)'
  while read -r line; do
    if [[ "$line" =~ $upgrade ]]; then
      name="${BASH_REMATCH[1]}" old="${BASH_REMATCH[2]}" new="${BASH_REMATCH[3]}"
      origin="$(origin_release "${BASH_REMATCH[4]}")"
      if dpkg --compare-versions "$new" gt "$old" && [ "$origin" = "$release" ]; then
        upgrades+=("  $name $old -> $new")
      else
        refused+=("  $name $old -> $new (${BASH_REMATCH[4]%,})")
      fi
    elif [[ "$line" =~ $fresh ]]; then
      name="${BASH_REMATCH[1]}" new="${BASH_REMATCH[2]}"
      origin="$(origin_release "${BASH_REMATCH[3]}")"
      [ "$origin" = "$release" ] ||
        refused+=("  $name $new is new from another release (${BASH_REMATCH[3]%,})")
    elif [[ "$line" =~ ^Remv\ ([^ ]+) ]]; then
      refused+=("  ${BASH_REMATCH[1]} would be removed")
      continue
    else
      continue
    fi
    installing+=("$name")
    for forbidden in "${never_install[@]}"; do
      if [ "$name" = "$forbidden" ]; then
        echo "install-deps.sh: $name must not be installed (see never_install)" >&2
        exit 1
      fi
    done
    while read -r other have; do
      [ -n "$other" ] && refused+=("  $other $have would be replaced by $name $new")
    done < <(replaced_by "$name" "$new")
  done <<<"$simulation"
  if [ "${#refused[@]}" -gt 0 ]; then
    echo "install-deps.sh: installing $* would take what the set-up never takes:" >&2
    printf '%s\n' "${refused[@]}" >&2
    echo "install-deps.sh: nothing was installed: only new packages and upgrades from Debian $release itself are taken" >&2
    exit 1
  fi
  if [ "${#upgrades[@]}" -gt 0 ]; then
    echo "install-deps.sh: the new packages need later versions of these, from Debian $release's own updates:" >&2
    printf '%s\n' "${upgrades[@]}" >&2
  fi
}

if [ "${#wanted[@]}" -gt 0 ]; then
  refuse_changes "${wanted[@]}"
  if [ "${#installing[@]}" -gt 0 ]; then
    echo "install-deps.sh: installing $asked" >&2
    apt_get satisfy --no-install-recommends --no-remove "${wanted[@]}"
  fi
fi
