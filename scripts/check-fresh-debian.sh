#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would: on a fresh Debian 12
# (bookworm) root built with debootstrap, as a sudo user, with standard input
# a terminal that nobody types into. Checks that
#   - neither command removes, replaces or downgrades an installed package
#     (dpkg-query -W before and after each),
#   - the run command installs nothing of the test tool-chain,
#   - nothing asks (each command is bounded in time, and a question would
#     wait for an answer that never comes),
#   - the run command builds ZEPHRA and ends with the no-device error (the
#     root has no sound card), the test command passes, and the PulseAudio
#     end-to-end cases ran and passed in every suite that has them.
#
#   scripts/check-fresh-debian.sh gnome|bare [WORKDIR]
#
# gnome: the root has GNOME's sound stack first (pipewire-audio, wireplumber,
#        pipewire-pulse, pipewire-alsa) and a stand-in for gnome-core, built
#        here, that depends on pipewire-audio as the real one does;
# bare:  the root as debootstrap leaves it.
#
# On 2 CPUs: taskset -c 0,1 bash scripts/check-fresh-debian.sh bare
#
# WORKDIR (default build/fresh-debian in this tree) holds the root
# (WORKDIR/FLAVOUR, made afresh each time and removed after), the package
# caches that make a second check faster, and the logs (WORKDIR/FLAVOUR.logs).
# Needs root (it asks sudo), the network and about 6 GB; it takes some 10 to
# 40 minutes, most of it the test command. Not part of CI. The project copied
# in is this tree's tracked files as they are now.
set -euo pipefail

usage() {
  echo "usage: $0 gnome|bare [WORKDIR]" >&2
  exit 2
}
[ "$#" -ge 1 ] && [ "$#" -le 2 ] || usage
case "$1" in
  gnome | bare) flavour="$1" ;;
  *) usage ;;
esac
tree="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath -m "${2:-$tree/build/fresh-debian}")"

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- bash "$0" "$@"
fi
# Every mount below lives in a mount namespace of its own: nobody else sees
# them, and they go when the check ends, however it ends.
if [ -z "${ZEPHRA_CHECK_NAMESPACE:-}" ]; then
  ZEPHRA_CHECK_NAMESPACE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi

root="$work/$flavour"
logs="$work/$flavour.logs"
user=newcomer
suite=bookworm
apt_options=(-q -y -o DPkg::Lock::Timeout=900 --no-remove)
# Each command's bound; the test command on 2 loaded CPUs takes about an hour.
run_limit=1800
test_limit=10800

say() { echo "check-fresh-debian: $*"; }
fail() {
  say "FAILED: $*"
  exit 1
}
# The last lines of a log, for a failure's context; never more.
show() { tail -n "${2:-30}" "$1" | cut -c1-300; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
# Processes the check started in the root (a sound server a test left, a
# gpg-agent), ended by their PID.
end_processes_in_root() {
  local pid link
  for link in /proc/[0-9]*/root; do
    pid="${link#/proc/}"
    pid="${pid%/root}"
    if [ "$(readlink "$link" 2>/dev/null)" = "$root" ]; then
      say "ending process $pid left in the root: $(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-100)"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
remove_root() {
  # Never removes a root with anything still mounted in it.
  if [ -d "$root" ] && ! findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    rm -rf --one-file-system "$root"
  fi
}
cleanup() {
  end_processes_in_root
  unmount_all
  remove_root
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_root() {
  mount -t proc proc "$root/proc"
  mounted+=("$root/proc")
  mount -t sysfs sysfs "$root/sys"
  mounted+=("$root/sys")
  mount -t tmpfs -o mode=755,size=64m tmpfs "$root/dev"
  mounted+=("$root/dev")
  local node
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
    mounted+=("$root/dev/$node")
  done
  mkdir -p "$root/dev/pts" "$root/dev/shm"
  # A terminal multiplexer of the root's own, and a shared memory of its
  # own for JACK: nothing the tests make there meets the machine's.
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  mounted+=("$root/dev/pts")
  ln -sf pts/ptmx "$root/dev/ptmx"
  mount -t tmpfs -o mode=1777,size=2g tmpfs "$root/dev/shm"
  mounted+=("$root/dev/shm")
  ln -sf /proc/self/fd "$root/dev/fd"
  # The downloaded packages, kept between checks; apt still decides alone
  # what it installs.
  mkdir -p "$work/apt-archives/partial"
  mount --bind "$work/apt-archives" "$root/var/cache/apt/archives"
  mounted+=("$root/var/cache/apt/archives")
}

in_root() { chroot "$root" "$@"; }
packages_now() { # file
  in_root dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort >"$1"
}
# Lines of BEFORE that AFTER lacks: a package removed, or its version
# changed.
changed() { comm -23 "$1" "$2"; }
added() { comm -13 "$1" "$2"; }

# As the user, in the project, at a terminal that nobody types into: the
# terminal's input is a FIFO held open and never written, so a question
# would wait until the bound ends the command.
as_newcomer_at_a_terminal() { # limit, log, command
  local limit="$1" log="$2" command="$3" fifo="$root/tmp/no-answers"
  rm -f "$fifo"
  mkfifo -m 666 "$fifo"
  exec 7<>"$fifo"
  local started status=0
  started="$(date +%s)"
  in_root su - "$user" -c \
    "cd ~/zephra && timeout --kill-after=30 $limit script -qefc $(printf '%q' "$command") /dev/null </tmp/no-answers" \
    >"$log" 2>&1 || status=$?
  exec 7>&-
  rm -f "$fifo"
  elapsed=$(($(date +%s) - started))
  return "$status"
}

mkdir -p "$work" "$logs"
rm -f "$logs"/*
say "$flavour Debian 12 in $root (logs in $logs), on $(nproc) CPUs"
end_processes_in_root
remove_root
[ ! -e "$root" ] || fail "$root is still there (something is mounted in it?)"

# debootstrap itself, installed as the project installs anything.
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" --no-install-recommends \
    install debootstrap </dev/null >"$logs/debootstrap-install.log" 2>&1 ||
    { show "$logs/debootstrap-install.log"; fail "cannot install debootstrap"; }
fi

# The machine's own Debian mirror and its sources for bookworm, so that the
# root gets the versions this machine has.
sources=""
for file in /etc/apt/sources.list.d/*.sources; do
  if grep -q "^Suites:.*\b$suite\b" "$file" && grep -q "debian-archive-keyring" "$file"; then
    sources+="$(cat "$file")"$'\n\n'
  fi
done
mirror="$(sed -n 's/^URIs: *//p' <<<"$sources" | grep -v security | head -n 1)"
[ -n "$mirror" ] || mirror="http://deb.debian.org/debian"
[ -n "$sources" ] ||
  sources="deb $mirror $suite main"$'\n'"deb $mirror $suite-updates main"$'\n'"deb http://deb.debian.org/debian-security $suite-security main"

begun="$(date +%s)"
mkdir -p "$work/debootstrap-cache"
say "debootstrap $suite from $mirror"
debootstrap --include=sudo --cache-dir="$work/debootstrap-cache" "$suite" "$root" "$mirror" \
  >"$logs/debootstrap.log" 2>&1 || { show "$logs/debootstrap.log"; fail "debootstrap failed"; }
bootstrap_seconds=$(($(date +%s) - begun))

rm -f "$root/etc/apt/sources.list"
printf '%s\n' "$sources" >"$root/etc/apt/sources.list.d/debian.sources"
[[ "$sources" == deb\ * ]] && mv "$root/etc/apt/sources.list.d/debian.sources" "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's name, so that sudo finds it as on any installed system.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$root/etc/hosts"
# As in any chroot: services that packages install are not started (on a
# desktop, systemd would start them; here they would outlive the check).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount_root

in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" update \
  >"$logs/apt-update.log" 2>&1 || { show "$logs/apt-update.log"; fail "apt-get update failed"; }

if [ "$flavour" = gnome ]; then
  begun="$(date +%s)"
  say "GNOME's sound stack and a gnome-core stand-in"
  stand_in="$root/tmp/gnome-core-stand-in"
  mkdir -p "$stand_in/DEBIAN"
  cat >"$stand_in/DEBIAN/control" <<'EOF'
Package: gnome-core
Version: 1:43+1+zephra1
Architecture: all
Maintainer: ZEPHRA developers <zephra@localhost>
Depends: pipewire-audio
Section: gnome
Priority: optional
Description: stand-in for GNOME's core meta-package
 Depends on pipewire-audio as Debian 12's gnome-core does, so that removing
 pipewire-audio would remove it too.
EOF
  dpkg-deb --root-owner-group --build "$stand_in" "$root/tmp/gnome-core_43_all.deb" >/dev/null
  # As a desktop installs them, with their recommendations.
  in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install \
    pipewire-audio wireplumber pipewire-pulse pipewire-alsa /tmp/gnome-core_43_all.deb \
    </dev/null >"$logs/desktop-install.log" 2>&1 ||
    { show "$logs/desktop-install.log"; fail "cannot install GNOME's sound stack"; }
  desktop_seconds=$(($(date +%s) - begun))
fi

# The newcomer: a sudo user (without a password to type, since nobody types
# here), with the project in their home.
in_root useradd -m -s /bin/bash -G sudo "$user"
echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 440 "$root/etc/sudoers.d/$user"
mkdir -p "$root/home/$user/zephra"
(cd "$tree" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$root/home/$user/zephra"
in_root chown -R "$user:$user" "/home/$user/zephra"

problems=()

# debootstrap takes the release without its later updates, so the root is a
# system behind them, as a user's may be: the set-up must then refuse, not
# upgrade what a package it installs needs in a later version.
if in_root apt-get -s -q upgrade 2>/dev/null | grep -q '^Inst '; then
  packages_now "$logs/packages-behind.txt"
  say "root behind its updates ($(in_root apt-get -s -q upgrade | grep -c '^Inst ') upgradable):" \
    "the run command's set-up"
  behind_status=0
  as_newcomer_at_a_terminal "$run_limit" "$logs/behind.log" "bash scripts/install-deps.sh run" ||
    behind_status=$?
  packages_now "$logs/packages-behind-after.txt"
  say "set-up behind the updates: status $behind_status after ${elapsed} s;" \
    "its last line: $(tail -n 1 "$logs/behind.log" | tr -d '\r' | cut -c1-200)"
  [ "$behind_status" -eq 1 ] && grep -q "would change these installed packages" "$logs/behind.log" ||
    problems+=("behind the updates, the set-up did not refuse (status $behind_status)")
  cmp -s "$logs/packages-behind.txt" "$logs/packages-behind-after.txt" ||
    problems+=("behind the updates, the set-up changed packages")
fi
# Then up to date, as the Debian installer leaves a new system.
in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" upgrade </dev/null \
  >"$logs/apt-upgrade.log" 2>&1 || { show "$logs/apt-upgrade.log"; fail "apt-get upgrade failed"; }

packages_now "$logs/packages-0-fresh.txt"
say "fresh root: $(wc -l <"$logs/packages-0-fresh.txt") packages" \
  "(debootstrap ${bootstrap_seconds} s${desktop_seconds:+, desktop stack ${desktop_seconds} s})"

# The run command: the README's first line.
say "run command"
run_status=0
as_newcomer_at_a_terminal "$run_limit" "$logs/run.log" \
  "bash scripts/run.sh --module /usr/lib/ladspa/amp.so 2" || run_status=$?
run_seconds=$elapsed
packages_now "$logs/packages-1-after-run.txt"
say "run command: status $run_status after ${run_seconds} s," \
  "$(wc -l <"$logs/packages-1-after-run.txt") packages;" \
  "its last line: $(tail -n 1 "$logs/run.log" | tr -d '\r' | cut -c1-200)"

[ "$run_status" -ne 124 ] && [ "$run_status" -ne 137 ] ||
  problems+=("the run command did not end in ${run_limit} s (a question?)")
if grep -qi "\[yes/no\]\|realtime process priority" "$logs/run.log"; then
  problems+=("the run command asked a question")
fi
[ -x "$root/home/$user/zephra/build/release/src/zephra" ] ||
  problems+=("the run command built no zephra")
# No card in the root: ZEPHRA starts, reports the plugin and ends with an
# error, status 1.
grep -q "^Error: " "$logs/run.log" && [ "$run_status" -eq 1 ] ||
  problems+=("the run command did not end with ZEPHRA's error and status 1")
lost="$(changed "$logs/packages-0-fresh.txt" "$logs/packages-1-after-run.txt")"
[ -z "$lost" ] || problems+=("the run command removed or replaced: $(tr '\n' ' ' <<<"$lost")")
test_tool_chain="$(sed -n '/^test_packages=(/,/^)/p' "$tree/scripts/install-deps.sh" |
  sed -e 's/#.*//' -e '1d' -e '$d' | tr -s ' \n' '\n' | grep -v '^$')"
unwanted=""
for package in $test_tool_chain; do
  if added "$logs/packages-0-fresh.txt" "$logs/packages-1-after-run.txt" | grep -q "^$package:"; then
    unwanted+="$package "
  fi
done
[ -z "$unwanted" ] || problems+=("the run command installed the test tool-chain's $unwanted")

# The test command: the README's second line.
say "test command"
test_status=0
as_newcomer_at_a_terminal "$test_limit" "$logs/test.log" "bash scripts/test.sh" || test_status=$?
test_seconds=$elapsed
packages_now "$logs/packages-2-after-test.txt"
verdict="$(tail -n 2 "$logs/test.log" | tr -d '\r')"
say "test command: status $test_status after ${test_seconds} s," \
  "$(wc -l <"$logs/packages-2-after-test.txt") packages; its verdict:"
sed 's/^/    /' <<<"$verdict"

[ "$test_status" -eq 0 ] || problems+=("the test command failed (status $test_status)")
if grep -qi "\[yes/no\]\|realtime process priority" "$logs/test.log"; then
  problems+=("the test command asked a question")
fi
lost="$(changed "$logs/packages-1-after-run.txt" "$logs/packages-2-after-test.txt")"
[ -z "$lost" ] || problems+=("the test command removed or replaced: $(tr '\n' ' ' <<<"$lost")")
in_root dpkg-query -W -f='${Status}\n' pulseaudio 2>/dev/null | grep -q "ok installed" &&
  problems+=("pulseaudio was installed")

# The PulseAudio cases, in each suite's own record of what ran: every one
# passed, none skipped.
builds="/home/$user/zephra/build"
for suite_dir in sanitize tsan test; do
  record="$root$builds/$suite_dir/Testing/Temporary/LastTest.log"
  if [ ! -f "$record" ]; then
    problems+=("no ctest record in build/$suite_dir")
    continue
  fi
  read -r cases passed skipped < <(awk '
    /^[0-9]+\/[0-9]+ Test: / { pulse = /PulseAudio/; cases += pulse }
    pulse && /^Test Passed\./ { passed++ }
    pulse && /\[  SKIPPED \]/ { skipped++ }
    END { print cases + 0, passed + 0, skipped + 0 }' "$record")
  say "build/$suite_dir: $cases PulseAudio cases, $passed passed, $skipped skipped"
  [ "$cases" -gt 0 ] && [ "$passed" -eq "$cases" ] && [ "$skipped" -eq 0 ] ||
    problems+=("build/$suite_dir: PulseAudio cases $passed/$cases passed, $skipped skipped")
done

say "added by the run command: $(added "$logs/packages-0-fresh.txt" "$logs/packages-1-after-run.txt" | wc -l)," \
  "by the test command: $(added "$logs/packages-1-after-run.txt" "$logs/packages-2-after-test.txt" | wc -l);" \
  "removed or replaced: $(changed "$logs/packages-0-fresh.txt" "$logs/packages-2-after-test.txt" | wc -l)"
if [ "${#problems[@]}" -gt 0 ]; then
  for problem in "${problems[@]}"; do say "problem: $problem"; done
  show "$logs/run.log" 10
  fail "$flavour: ${#problems[@]} problems (logs in $logs)"
fi
say "$flavour: passed (run command ${run_seconds} s, test command ${test_seconds} s)"
