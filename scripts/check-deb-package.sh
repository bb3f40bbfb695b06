#!/usr/bin/env bash
# Shows the Debian package from start to end on a fresh Debian 12 or 13, built
# on the release it is for, without touching this machine's own packages: in
# one throwaway debootstrap chroot a sudo user builds it (build-dep,
# dpkg-buildpackage), the release's own lintian checks it and autopkgtest runs
# its tests; in a second the build is repeated without the tests or their
# packages; and piuparts, on a third, installs the .deb, lets the sudo user
# run the program from the PATH, open its manual page and run the autopkgtest
# commands by hand (scripts/piuparts/), purges it and what it brought, and
# fails on anything left behind.
#
#   scripts/check-deb-package.sh 12|13 [WORKDIR]
#       (default: /tmp/zephra-deb-check-RELEASE)
#
# Runs as root (it asks sudo: debootstrap, chroot), in a mount namespace of
# its own. The committed tree (git HEAD) is what gets built. The
# debootstrapped base is kept in WORKDIR/base and reused; each run starts
# from a copy of it. Logs and the .deb are left in WORKDIR.
#
# The builds are ours, not sbuild's: they show that the commands a developer
# types (sudo apt-get build-dep ./, dpkg-buildpackage) work as a sudo user on
# a fresh system, where sbuild would resolve and build in its own way.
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
# debootstrap and piuparts, from this machine's own release.
bash "$root/scripts/install-deps.sh" check > "$work/install-deps.log" 2>&1 ||
  { tail -n 20 "$work/install-deps.log"; exit 1; }

cleanup() {
  local dir
  for dir in build nocheck; do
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

# ---- install, run, purge on a fresh system: piuparts, on a copy of the
# base, installs the .deb with what it depends on and recommends, runs
# scripts/piuparts/ between install and purge, purges it and what it
# brought, and fails on files left behind or processes left running.
started=$SECONDS
step "piuparts: install, run as the user, purge (on a copy of the base)"
# The package's own tests, read in the root where they stand here.
ZEPHRA_PACKAGE_TESTS="$root/debian/tests" piuparts --existing-chroot="$work/base" --keep-sources-list \
  --no-eatmydata --install-recommends --scriptsdir="$root/scripts/piuparts" \
  --bindmount="$root/debian/tests" "$work/$deb" > "$work/piuparts.log" 2>&1 ||
  { tail -n 40 "$work/piuparts.log"; exit 1; }
sed -n -e 's/^  *//' -e '/^== /,/^null-device-run: pass/p' "$work/piuparts.log"
grep -E 'INFO: (PASS|FAIL)' "$work/piuparts.log"
echo "install chroot: $((SECONDS - started)) s"
