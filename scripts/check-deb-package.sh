#!/usr/bin/env bash
# Shows the Debian package from start to end on a fresh Debian 12 or 13, built
# on the release it is for, without touching this machine's own packages: in
# one throwaway debootstrap chroot a sudo user builds it (build-dep,
# dpkg-buildpackage), the release's own lintian checks it and autopkgtest runs
# its tests; in a second the build is repeated without the tests or their
# packages; in a third, fresh one the user installs the .deb, runs the
# program from the PATH, opens its manual page, runs the autopkgtest commands
# by hand and purges it, and the file lists before and after are compared.
#
#   scripts/check-deb-package.sh 12|13 [WORKDIR]
#       (default: /tmp/zephra-deb-check-RELEASE)
#
# Runs as root (it asks sudo: debootstrap, chroot), in a mount namespace of
# its own. The committed tree (git HEAD) is what gets built. The
# debootstrapped base is kept in WORKDIR/base and reused; each run starts
# from a copy of it. Logs and the .deb are left in WORKDIR.
set -euo pipefail
usage() {
  echo "usage: $0 12|13 [WORKDIR]" >&2
  exit 2
}
[ "$#" -ge 1 ] && [ "$#" -le 2 ] || usage
case "$1" in
  12 | 13) release="$1" ;;
  *) usage ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
fresh_root_tree="$root"
# shellcheck source=scripts/fresh-root.sh
. "$root/scripts/fresh-root.sh"
fresh_root_namespace "$@"
fresh_root_release "$release"
suite="$fresh_root_suite"
# Outside the checkout, so that no chroot or .deb can end up in a commit.
work="${2:-${TMPDIR:-/tmp}/zephra-deb-check-$release}"
user=builder
deb=zephra_0.1-1_amd64.deb
mkdir -p "$work"
work="$(cd "$work" && pwd)"

cleanup() {
  local dir
  for dir in build nocheck install; do
    fresh_root_end_processes "$work/$dir"
    fresh_root_unmount "$work/$dir"
  done
}
trap cleanup EXIT

remove_tree() { # dir
  fresh_root_remove "$1" || exit 1
}

# A command line run by the sudo user in chroot DIR, with a clean
# environment, as after a login.
as_user() { # dir, script
  chroot "$1" runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "set -euo pipefail; cd; $2"
}

# The same, without a network: the package build must need none.
as_user_offline() { # dir, script
  unshare --net chroot "$1" runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" \
    LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 bash -c "set -euo pipefail; cd; $2"
}

step() { echo; echo "== $*"; }

# A fresh Debian as a new user would have it: the base system with its
# point-release and security updates, sudo, man-db, and a user who may use
# sudo.
if [ ! -e "$work/base/.ready" ]; then
  step "debootstrap $suite into $work/base"
  remove_tree "$work/base"
  fresh_root_bootstrap "$work/base" "$work/debootstrap.log" "$work/debootstrap-cache" \
    --variant=minbase --include=sudo,man-db || exit 1
  fresh_root_sources "$work/base"
  chroot "$work/base" useradd -m -s /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" > "$work/base/etc/sudoers.d/$user"
  chmod 0440 "$work/base/etc/sudoers.d/$user"
  touch "$work/base/.ready"
fi

fresh() { # name: a new copy of the base, with name service and mounts
  local dir="$work/$1"
  remove_tree "$dir"
  cp -a "$work/base" "$dir"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  fresh_root_mount "$dir" "$work/apt-archives"
  as_user "$dir" "sudo apt-get update -q" > "$work/$1-update.log" 2>&1 ||
    { tail -n 20 "$work/$1-update.log"; exit 1; }
}

apt_line='sudo DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q'
# An install refuses to settle a conflict by removing what is there, as on a
# user's machine; only the purge and autoremove steps remove, on purpose.
install_line="$apt_line --no-remove"

# One snapshot, so that both builds get the same tree however HEAD moves.
git -C "$root" archive --prefix=zephra/ -o "$work/zephra.tar" HEAD

# ---- build, lintian, autopkgtest
started=$SECONDS
fresh build
tar -x -f "$work/zephra.tar" -C "$work/build/home/$user"
chroot "$work/build" chown -R "$user:$user" "/home/$user/zephra"

step "sudo apt-get build-dep ./"
as_user "$work/build" "cd zephra && $install_line build-dep ./" > "$work/build-dep.log" 2>&1 ||
  { tail -n 30 "$work/build-dep.log"; exit 1; }
grep -E '^[0-9]+ upgraded, ' "$work/build-dep.log"

step "dpkg-buildpackage -us -uc -b (without a network)"
as_user_offline "$work/build" "cd zephra && DEB_BUILD_OPTIONS=parallel=$(nproc) dpkg-buildpackage -us -uc -b" > "$work/buildpackage.log" 2>&1 ||
  { tail -n 40 "$work/buildpackage.log"; exit 1; }
grep -E 'tests passed|tests failed|Total Test time' "$work/buildpackage.log"
grep -E "building package 'zephra'" "$work/buildpackage.log"
as_user "$work/build" "ls -l $deb && dpkg-deb -f $deb Depends Recommends && dpkg-deb -c $deb"
# The Boost library the package needs is the build release's own, as
# shlibs found it: the one the release's development package points to.
boost="$(chroot "$work/build" sh -c 'dpkg -S "$(readlink -f \
  /usr/lib/"$(dpkg-architecture -q DEB_HOST_MULTIARCH)"/libboost_program_options.so)"' | cut -d: -f1)"
as_user "$work/build" "dpkg-deb -f $deb Depends" | grep -qE "(^|, )$boost( |,|$)" ||
  { echo "the package does not depend on Debian $release's $boost"; exit 1; }
echo "depends on Debian $release's $boost"

step "lintian --fail-on error,warning (Debian $release's lintian)"
as_user "$work/build" "$install_line install --no-install-recommends lintian" > "$work/lintian-install.log" 2>&1 ||
  { tail -n 20 "$work/lintian-install.log"; exit 1; }
# Every tag down to pedantic is shown; only an error or a warning fails.
# The overridden tags are listed on their own, since lintian counts them
# as failures when it shows them.
as_user "$work/build" "lintian --version && lintian --fail-on error,warning --display-info --pedantic \
  zephra_0.1-1_amd64.changes && echo 'lintian: no error, no warning' && \
  { lintian --show-overrides --display-info --pedantic zephra_0.1-1_amd64.changes || true; }"

step "autopkgtest (null runner, inside the build chroot)"
as_user "$work/build" "$install_line install --no-install-recommends autopkgtest" > "$work/autopkgtest-install.log" 2>&1 ||
  { tail -n 20 "$work/autopkgtest-install.log"; exit 1; }
as_user "$work/build" "sudo autopkgtest $deb zephra/ -- null" > "$work/autopkgtest.log" 2>&1 ||
  { tail -n 40 "$work/autopkgtest.log"; exit 1; }
awk '/@@@@ summary/ { on = 1; next } /^autopkgtest \[/ { on = 0 } on' "$work/autopkgtest.log"
cp "$work/build/home/$user/$deb" "$work/"
cleanup
echo "build chroot: $((SECONDS - started)) s"

# ---- the same build without its tests, on a system without their packages
started=$SECONDS
fresh nocheck
tar -x -f "$work/zephra.tar" -C "$work/nocheck/home/$user"
chroot "$work/nocheck" chown -R "$user:$user" "/home/$user/zephra"
step "sudo apt-get build-dep -P nocheck ./; DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b -Pnocheck"
as_user "$work/nocheck" "cd zephra && $install_line build-dep -P nocheck ./" > "$work/nocheck-build-dep.log" 2>&1 ||
  { tail -n 30 "$work/nocheck-build-dep.log"; exit 1; }
grep -E '^[0-9]+ upgraded, ' "$work/nocheck-build-dep.log"
as_user_offline "$work/nocheck" "cd zephra && DEB_BUILD_OPTIONS=\"nocheck parallel=$(nproc)\" dpkg-buildpackage -us -uc -b -Pnocheck" \
  > "$work/nocheck-buildpackage.log" 2>&1 || { tail -n 40 "$work/nocheck-buildpackage.log"; exit 1; }
if grep -q -E 'ctest|tests passed' "$work/nocheck-buildpackage.log"; then
  echo "the nocheck build ran tests"; exit 1
fi
as_user "$work/nocheck" "dpkg-query -W libgtest-dev 2> /dev/null && exit 1 || echo 'no test package installed, no test run'"
as_user "$work/nocheck" "dpkg-deb -c $deb" | awk '{ print $1, $6 }' > "$work/nocheck-contents"
dpkg-deb -c "$work/$deb" | awk '{ print $1, $6 }' > "$work/checked-contents"
diff "$work/checked-contents" "$work/nocheck-contents" &&
  echo "same files in the .deb as the build with tests; its zephra is $(
    cmp -s "$work/nocheck/home/$user/zephra/debian/zephra/usr/bin/zephra" \
      "$work/build/home/$user/zephra/debian/zephra/usr/bin/zephra" && echo identical ||
      echo different)"
cleanup
# The logs and the .deb stay; the chroots (a gigabyte each) do not.
remove_tree "$work/build"
remove_tree "$work/nocheck"
echo "nocheck chroot: $((SECONDS - started)) s"

# ---- install, run, purge on a fresh system
started=$SECONDS
fresh install
cp "$work/$deb" "$work/install/home/$user/"
cp -r "$root/debian/tests" "$work/install/home/$user/tests"
chroot "$work/install" chown -R "$user:$user" "/home/$user"

# What the system holds, less what changes on its own (apt's lists and
# caches, logs, dpkg's records, the man and linker caches).
listing() { # file
  (cd "$work/install" && find . -xdev \( -path ./home -o -path ./tmp -o -path ./proc -o -path ./dev \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \
    -o -path ./etc/ld.so.cache \) -prune -o -print | LC_ALL=C sort) > "$1"
}
listing "$work/files-before"

step "sudo apt-get install --no-remove ./$deb"
as_user "$work/install" "$install_line install ./$deb" > "$work/install.log" 2>&1 ||
  { tail -n 30 "$work/install.log"; exit 1; }
sed -n '/^The following NEW packages will be installed:/,/^[0-9]* upgraded/p' "$work/install.log"
as_user "$work/install" "dpkg -L zephra" > "$work/zephra-files"

step "zephra --help (from the PATH)"
as_user "$work/install" "command -v zephra && zephra --help"

step "man zephra"
as_user "$work/install" "MANPAGER=cat COLUMNS=80 man zephra | head -n 12"

step "autopkgtest commands by hand: help, null-device-run"
as_user "$work/install" "dpkg-query -W ladspa-sdk && sh tests/help > /dev/null && echo 'help: pass' && \
  AUTOPKGTEST_TMP=\$(mktemp -d) bash tests/null-device-run && echo 'null-device-run: pass'"

step "sudo apt-get purge zephra"
listing "$work/files-installed"
as_user "$work/install" "$apt_line purge zephra" > "$work/purge.log" 2>&1 ||
  { tail -n 30 "$work/purge.log"; exit 1; }
grep -E '^(Purging|Removing)|^[0-9]+ upgraded' "$work/purge.log"
listing "$work/files-purged"
left=0
while read -r path; do
  [ "$path" != /. ] && [ -e "$work/install$path" ] || continue
  # Directories that other packages own stay, rightly.
  if [ -d "$work/install$path" ] && chroot "$work/install" dpkg -S "$path" > /dev/null 2>&1; then
    continue
  fi
  echo "left behind: $path"
  left=1
done < "$work/zephra-files"
[ "$left" -eq 0 ] || exit 1
gone="$(LC_ALL=C comm -23 "$work/files-installed" "$work/files-purged" | wc -l)"
echo "purge removed $gone paths; of the $(wc -l < "$work/zephra-files") that dpkg listed for zephra, none is left but shared directories"

step "sudo apt-get autoremove --purge: back to the system before the install?"
as_user "$work/install" "$apt_line autoremove --purge" > "$work/autoremove.log" 2>&1 ||
  { tail -n 30 "$work/autoremove.log"; exit 1; }
grep -E '^[0-9]+ upgraded' "$work/autoremove.log"
listing "$work/files-after"
if diff "$work/files-before" "$work/files-after" > "$work/files.diff"; then
  echo "file lists before the install and after the purge are identical ($(wc -l < "$work/files-before") paths)"
else
  echo "file lists differ:"; head -n 40 "$work/files.diff"; exit 1
fi
cleanup
remove_tree "$work/install"
echo "install chroot: $((SECONDS - started)) s"
