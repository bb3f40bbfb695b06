#!/usr/bin/env bash
# Tries the README's two commands as a newcomer would: on a fresh Debian 12
# (bookworm) or 13 (trixie) root built with debootstrap, as a sudo user, with
# standard input a terminal that nobody types into. Checks that
#   - on the root as debootstrap leaves it, behind its updates, the test
#     command's set-up takes the upgrades its new packages need from the
#     release's own updates, lists them, and removes or replaces nothing
#     (tried on a copy of the root, which then goes);
#   - brought up to date as Debian's installer leaves a system, neither
#     command removes, replaces, upgrades or downgrades an installed package
#     (dpkg-query -W before and after each),
#   - the run command installs nothing of the test tool-chain,
#   - nothing asks (each command is bounded in time, and a question would
#     wait for an answer that never comes),
#   - the run command builds ZEPHRA and, with no sound device in the root,
#     runs it on the project's virtual card after saying so, until it is
#     stopped; the test command passes with no case skipped for want of a
#     package, and the PulseAudio end-to-end cases ran and passed in every
#     suite that has them (but for those ThreadSanitizer's suite leaves out
#     by design, which say so).
#
#   scripts/check-fresh-debian.sh 12|13 gnome|bare [WORKDIR]
#
# gnome: the root has GNOME's sound stack first (pipewire-audio, wireplumber,
#        pipewire-pulse, pipewire-alsa) and a stand-in for gnome-core, built
#        here, that depends on pipewire-audio as the real one does;
# bare:  the root as debootstrap leaves it.
#
# On 4 CPUs: taskset -c 0-3 bash scripts/check-fresh-debian.sh 13 bare
#
# WORKDIR (default build/fresh-debian in this tree) holds the root
# (WORKDIR/RELEASE-FLAVOUR, made afresh each time and removed after), the
# package caches that make a second check faster, and the logs
# (WORKDIR/RELEASE-FLAVOUR.logs). Needs root (it asks sudo), the network and
# about 5 GB; a check takes a quarter of an hour or more, nearly all of it the
# test command. Not part of CI.
#
# The project in the root is what a user gets: a git clone of this tree's
# commit (HEAD), made in the root by the newcomer with the root's own git,
# from a bundle of that commit. The user has git to clone with, so the root
# has it from debootstrap on, before any list of packages is taken; changes
# not committed are not in the clone, and the check says when there are
# some.
set -euo pipefail

usage() {
  echo "usage: $0 12|13 gnome|bare [WORKDIR]" >&2
  exit 2
}
[ "$#" -ge 2 ] && [ "$#" -le 3 ] || usage
case "$1" in
  12 | 13) release="$1" ;;
  *) usage ;;
esac
case "$2" in
  gnome | bare) flavour="$2" ;;
  *) usage ;;
esac
tree="$(cd "$(dirname "$0")/.." && pwd)"
work="$(realpath -m "${3:-$tree/build/fresh-debian}")"
fresh_root_tree="$tree"
# shellcheck source=scripts/fresh-root.sh
. "$tree/scripts/fresh-root.sh"
fresh_root_namespace "$@"
fresh_root_release "$release"

root="$work/$release-$flavour"
behind_root="$work/$release-$flavour-behind"
logs="$work/$release-$flavour.logs"
user=newcomer
apt_options=(-q -y -o DPkg::Lock::Timeout=900 --no-remove)
# Each command's bound, far beyond what they take (the test command 15
# minutes on 2 CPUs), so that only a question waiting for ever meets it.
run_limit=1800
test_limit=10800

say() { echo "check-fresh-debian: $*"; }
fail() {
  say "FAILED: $*"
  exit 1
}
# The last lines of a log, for a failure's context; never more.
show() { tail -n "${2:-30}" "$1" | cut -c1-300; }

cleanup() {
  fresh_root_end_processes "$behind_root"
  fresh_root_end_processes "$root"
  fresh_root_unmount "$behind_root"
  fresh_root_unmount "$root"
  fresh_root_remove "$behind_root" || true
  fresh_root_remove "$root" || true
  rm -rf "$behind_root.changes" "$behind_root.work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

in_root() { chroot "$root" "$@"; }
packages_now() { # file, [root]
  chroot "${2:-$root}" dpkg-query -W -f='${Package}:${Architecture} ${Version}\n' | sort >"$1"
}
# Lines of BEFORE that AFTER lacks: a package removed, or its version
# changed.
changed() { comm -23 "$1" "$2"; }
added() { comm -13 "$1" "$2"; }

# As the user, in the project, at a terminal that nobody types into: the
# terminal's input is a FIFO held open and never written, so a question
# would wait until the bound ends the command. With a STOP pattern, once
# the log shows it and the command has run on for a few seconds, the user
# presses Ctrl-C: the FIFO carries the one character to the terminal, whose
# line discipline makes it the SIGINT of the command in the foreground.
as_newcomer_at_a_terminal() { # limit, log, command, [root], [stop pattern]
  local limit="$1" log="$2" command="$3" dir="${4:-$root}" stop="${5:-}"
  local fifo="$dir/tmp/no-answers" started status=0 pid seen=""
  rm -f "$fifo"
  mkfifo -m 666 "$fifo"
  exec 7<>"$fifo"
  started="$(date +%s)"
  chroot "$dir" su - "$user" -c \
    "cd ~/zephra && timeout --kill-after=30 $limit script -qefc $(printf '%q' "$command") /dev/null </tmp/no-answers" \
    >"$log" 2>&1 &
  pid=$!
  if [ -n "$stop" ]; then
    while kill -0 "$pid" 2>/dev/null; do
      if [ -z "$seen" ] && grep -q "$stop" "$log"; then
        seen="$(date +%s)"
        stop_seen=$((seen - started))
      fi
      if [ -n "$seen" ] && [ $(($(date +%s) - seen)) -ge "$ctrl_c_after" ]; then
        printf '\003' >&7
        break
      fi
      sleep 1
    done
  fi
  wait "$pid" || status=$?
  exec 7>&-
  rm -f "$fifo"
  elapsed=$(($(date +%s) - started))
  return "$status"
}
# How long the run command goes on at its running notice before Ctrl-C.
ctrl_c_after=5

mkdir -p "$work" "$logs"
rm -f "$logs"/*
say "$flavour Debian $release ($fresh_root_suite) in $root (logs in $logs), on $(nproc) CPUs"
cleanup
[ ! -e "$root" ] || fail "$root is still there (something is mounted in it?)"

begun="$(date +%s)"
say "debootstrap $fresh_root_suite from $fresh_root_mirror"
fresh_root_bootstrap "$root" "$logs/debootstrap.log" "$work/debootstrap-cache-$release" \
  --include=sudo,git || fail "debootstrap failed"
bootstrap_seconds=$(($(date +%s) - begun))
fresh_root_sources "$root"
fresh_root_mount "$root" "$work/apt-archives-$release"

in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" update \
  >"$logs/apt-update.log" 2>&1 || { show "$logs/apt-update.log"; fail "apt-get update failed"; }

if [ "$flavour" = gnome ]; then
  begun="$(date +%s)"
  say "GNOME's sound stack and a gnome-core stand-in"
  stand_in="$root/tmp/gnome-core-stand-in"
  mkdir -p "$stand_in/DEBIAN"
  cat >"$stand_in/DEBIAN/control" <<'EOF'
Package: gnome-core
Version: 1:99+zephra1
Architecture: all
Maintainer: ZEPHRA developers <zephra@localhost>
Depends: pipewire-audio
Section: gnome
Priority: optional
Description: stand-in for GNOME's core meta-package
 Depends on pipewire-audio as Debian's gnome-core does, so that removing
 pipewire-audio would remove it too; its version is above the real one's,
 which an upgrade would otherwise put in its place.
EOF
  dpkg-deb --root-owner-group --build "$stand_in" "$root/tmp/gnome-core_43_all.deb" >/dev/null
  # As a desktop installs them, with their recommendations, from the
  # release as debootstrap left it (the updates come with the upgrade below).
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
commit="$(git -C "$tree" rev-parse HEAD)"
git -C "$tree" bundle create "$root/tmp/zephra.bundle" HEAD >"$logs/clone.log" 2>&1 ||
  { show "$logs/clone.log"; fail "cannot bundle $commit"; }
chmod 644 "$root/tmp/zephra.bundle"
in_root su - "$user" -c "git clone /tmp/zephra.bundle zephra" >>"$logs/clone.log" 2>&1 ||
  { show "$logs/clone.log"; fail "git clone failed"; }
rm -f "$root/tmp/zephra.bundle"
cloned="$(in_root su - "$user" -c "git -C zephra rev-parse HEAD")" || fail "no clone in the root"
[ "$cloned" = "$commit" ] || fail "the clone holds $cloned, not $commit"
say "project: a git clone of $(git -C "$tree" log -1 --format='%h %s' | cut -c1-100)"
if [ -n "$(git -C "$tree" status --porcelain --untracked-files=normal)" ]; then
  say "note: this tree has changes not committed; the clone holds none of them"
fi

problems=()

# debootstrap takes the release without its later updates, so the root is a
# system behind them, as a user's may be. There the test command's set-up
# takes what its new packages need from the release's own updates, as
# apt's install does, says which, and removes or replaces nothing. It is
# tried on a copy of the root (an overlay that then goes), so that the
# commands below still start from the system as the installer leaves it.
behind_count="$(in_root apt-get -s -q upgrade 2>/dev/null | grep -c '^Inst ' || true)"
if [ "$behind_count" -gt 0 ]; then
  begun="$(date +%s)"
  mkdir -p "$behind_root" "$behind_root.changes" "$behind_root.work"
  mount -t overlay overlay \
    -o "lowerdir=$root,upperdir=$behind_root.changes,workdir=$behind_root.work" "$behind_root"
  fresh_root_mounted+=("$behind_root")
  fresh_root_mount "$behind_root" "$work/apt-archives-$release"
  packages_now "$logs/packages-behind.txt" "$behind_root"
  say "root behind its updates ($behind_count upgradable): the test command's set-up, on a copy"
  behind_status=0
  as_newcomer_at_a_terminal "$test_limit" "$logs/behind.log" "bash scripts/install-deps.sh test" \
    "$behind_root" || behind_status=$?
  packages_now "$logs/packages-behind-after.txt" "$behind_root"
  fresh_root_end_processes "$behind_root"
  fresh_root_unmount "$behind_root"
  fresh_root_remove "$behind_root" || true
  rm -rf "$behind_root.changes" "$behind_root.work"
  upgraded=0
  while read -r name version; do
    now="$(grep "^$name " "$logs/packages-behind-after.txt" | cut -d' ' -f2)"
    if [ -z "$now" ]; then
      problems+=("behind the updates, the set-up removed $name")
    elif ! dpkg --compare-versions "$now" gt "$version"; then
      problems+=("behind the updates, the set-up changed $name $version to $now")
    elif ! grep -q "^  ${name%%:*} $version -> $now" "$logs/behind.log"; then
      problems+=("behind the updates, the set-up upgraded $name without saying so")
    else
      upgraded=$((upgraded + 1))
    fi
  done < <(changed "$logs/packages-behind.txt" "$logs/packages-behind-after.txt")
  [ "$behind_status" -eq 0 ] ||
    problems+=("behind the updates, the set-up failed (status $behind_status)")
  say "set-up behind the updates: status $behind_status after $(($(date +%s) - begun)) s;" \
    "$upgraded upgrades from the release's updates, listed;" \
    "$(added "$logs/packages-behind.txt" "$logs/packages-behind-after.txt" | wc -l) packages added"
  grep -E '^  [^ ]+ [^ ]+ -> ' "$logs/behind.log" | head -n 20 | tr -d '\r' | sed 's/^/    /' || true
fi
# Then up to date, as the Debian installer leaves a new system.
in_root env DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" upgrade </dev/null \
  >"$logs/apt-upgrade.log" 2>&1 || { show "$logs/apt-upgrade.log"; fail "apt-get upgrade failed"; }

packages_now "$logs/packages-0-fresh.txt"
say "fresh root: $(wc -l <"$logs/packages-0-fresh.txt") packages" \
  "(debootstrap ${bootstrap_seconds} s${desktop_seconds:+, desktop stack ${desktop_seconds} s})"

# The run command: the README's first line. The root has no sound card, so
# the command says so and runs ZEPHRA on the virtual card until the user
# presses Ctrl-C, a few seconds after its running notice.
say "run command"
run_status=0
stop_seen=""
as_newcomer_at_a_terminal "$run_limit" "$logs/run.log" \
  "bash scripts/run.sh --module /usr/lib/ladspa/amp.so 2" "$root" "^Running\.\.\. " || run_status=$?
run_seconds=$elapsed
packages_now "$logs/packages-1-after-run.txt"
say "run command: running after ${stop_seen:-(never)} s, status $run_status after ${run_seconds} s" \
  "(Ctrl-C ${ctrl_c_after} s after the running notice), $(wc -l <"$logs/packages-1-after-run.txt") packages;" \
  "its notice: $(grep -m 1 "no sound device found" "$logs/run.log" | tr -d '\r' | cut -c1-300)"

[ "$run_status" -ne 124 ] && [ "$run_status" -ne 137 ] ||
  problems+=("the run command did not end in ${run_limit} s (a question?)")
if grep -qi "\[yes/no\]\|realtime process priority" "$logs/run.log"; then
  problems+=("the run command asked a question")
fi
[ -x "$root/home/$user/zephra/build/release/src/zephra" ] ||
  problems+=("the run command built no zephra")
# ZEPHRA starts, reports the plugin and runs until Ctrl-C, status 130, after
# one line saying where.
[ -n "$stop_seen" ] && [ "$run_status" -eq 130 ] ||
  problems+=("the run command did not run ZEPHRA until Ctrl-C (status $run_status)")
[ "$(grep -c "no sound device found" "$logs/run.log")" -eq 1 ] ||
  problems+=("the run command did not say once that it found no sound device")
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
# No case may skip for want of a package: the set-up installs them all. A
# skip says why (the test command lists each one), and one for a tool that
# is missing names it "not found" or "not installed"; the others (a machine
# that starved live sound, a sanitizer's allocator, no real-time limit for
# the user) are shown, and are no fault of the set-up.
skips="$(tr -d '\r' <"$logs/test.log" | awk '
  /^Why they did not run:/ { on = 1; next }
  on && /^  [^ ]/ { print; next }
  on && /^    / { next }
  { on = 0 }' | sort | uniq -c)"
if [ -n "$skips" ]; then
  say "skipped cases, with how many suites skipped each:"
  sed 's/^/    /' <<<"$skips"
fi
for_want="$(grep -Ei 'not found|not installed' <<<"$skips" || true)"
if [ -n "$for_want" ]; then
  problems+=("the test command skipped cases for want of a package:")
  while read -r line; do problems+=("  $line"); done <<<"$for_want"
fi

# The PulseAudio cases, in each suite's own record of what ran: every one
# passed, none skipped, but for a case that ThreadSanitizer's suite leaves
# out by design, which says so in its reason ("under ThreadSanitizer ...")
# and is counted apart: no package or server can make it run.
builds="/home/$user/zephra/build"
for suite_dir in sanitize tsan test; do
  record="$root$builds/$suite_dir/Testing/Temporary/LastTest.log"
  if [ ! -f "$record" ]; then
    problems+=("no ctest record in build/$suite_dir")
    continue
  fi
  # A case is counted once, by its name, as passed where a run of it
  # passed: ctest's record names each case once, and a live-sound case
  # that tries a spoiled run again does so inside its one test. GoogleTest
  # writes a skip's reason on the line after "Skipped".
  read -r cases passed skipped by_design < <(awk -v suite="$suite_dir" '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; pulse = /PulseAudio/; if (pulse) seen[name] = 1; next }
    pulse && reason { if (suite == "tsan" && /^under ThreadSanitizer /) designed[name] = 1; reason = 0 }
    pulse && /: Skipped$/ { reason = 1 }
    pulse && /^Test Passed\./ { good[name] = 1 }
    pulse && /\[  SKIPPED \]/ { skip[name] = 1 }
    END {
      for (name in seen) {
        cases++
        if (name in good) passed++
        else if ((name in skip) && (name in designed)) by_design++
        else if (name in skip) skipped++
      }
      print cases + 0, passed + 0, skipped + 0, by_design + 0
    }' "$record")
  say "build/$suite_dir: $cases PulseAudio cases, $passed passed, $skipped skipped," \
    "$by_design left out by the suite's design"
  [ "$cases" -gt 0 ] && [ "$((passed + by_design))" -eq "$cases" ] && [ "$skipped" -eq 0 ] ||
    problems+=("build/$suite_dir: PulseAudio cases $passed/$cases passed, $skipped skipped")
done

say "added by the run command: $(added "$logs/packages-0-fresh.txt" "$logs/packages-1-after-run.txt" | wc -l)," \
  "by the test command: $(added "$logs/packages-1-after-run.txt" "$logs/packages-2-after-test.txt" | wc -l);" \
  "removed or replaced: $(changed "$logs/packages-0-fresh.txt" "$logs/packages-2-after-test.txt" | wc -l)"
if [ "${#problems[@]}" -gt 0 ]; then
  for problem in "${problems[@]}"; do say "problem: $problem"; done
  show "$logs/run.log" 10
  fail "Debian $release $flavour: ${#problems[@]} problems (logs in $logs)"
fi
say "Debian $release $flavour: passed (run command ${run_seconds} s, test command ${test_seconds} s;" \
  "packages $(wc -l <"$logs/packages-0-fresh.txt") fresh, $(wc -l <"$logs/packages-1-after-run.txt") after the run command," \
  "$(wc -l <"$logs/packages-2-after-test.txt") after the test command)"
