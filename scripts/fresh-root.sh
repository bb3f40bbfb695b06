# A fresh Debian root for the checks that try the project as a newcomer
# would (scripts/check-fresh-debian.sh, scripts/check-deb-package.sh), sourced
# by both: the release's suite and sources, debootstrap, what a chroot needs
# mounted, and its end. A root made here is the project's own, so apt may do
# there what it likes; nothing here touches this machine's packages but
# debootstrap itself, installed through scripts/install-deps.sh.
#
# debootstrap, not mmdebstrap: Debian's installer lays a system's base with
# debootstrap, and mmdebstrap's root is another (with perl and usrmerge, not
# usr-is-merged, on Debian 12), which a newcomer's system is not.
#
# The caller sets fresh_root_tree (this checkout) and sources the file:
#   fresh_root_namespace "$@"          once, first: root, a mount namespace
#   fresh_root_release 12|13           sets fresh_root_suite, fresh_root_mirror
#   fresh_root_bootstrap DIR LOG CACHE [debootstrap options...]
#   fresh_root_sources DIR             the release's sources, updates included
#   fresh_root_mount DIR [ARCHIVES]    proc, sys, a private /dev, apt's cache
#   fresh_root_unmount DIR             what fresh_root_mount mounted there
#   fresh_root_end_processes DIR       processes left in it, by PID
#   fresh_root_remove DIR              only with nothing mounted in it

# The releases ZEPHRA's set-up knows, by VERSION_ID.
declare -A fresh_root_suites=([12]=bookworm [13]=trixie)
fresh_root_mounted=()

# Runs the calling script again as root (sudo), and then again in a mount
# namespace of its own: nobody else sees the mounts, and they go when the
# check ends, however it ends.
fresh_root_namespace() {
  if [ "$(id -u)" -ne 0 ]; then
    exec sudo -- bash "$0" "$@"
  fi
  if [ -z "${ZEPHRA_CHECK_NAMESPACE:-}" ]; then
    ZEPHRA_CHECK_NAMESPACE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
  fi
}

fresh_root_release() { # 12|13
  fresh_root_suite="${fresh_root_suites[$1]:-}"
  if [ -z "$fresh_root_suite" ]; then
    echo "fresh-root: Debian $1 is not one the set-up knows (${!fresh_root_suites[*]})" >&2
    return 1
  fi
  # The mirror this machine's apt already uses, or Debian's own.
  fresh_root_mirror="$(apt-get indextargets --format '$(REPO_URI)' 'Identifier: Packages' |
    grep -v security | grep -m 1 '/debian/$' || true)"
  [ -n "$fresh_root_mirror" ] || fresh_root_mirror="http://deb.debian.org/debian/"
}

fresh_root_bootstrap() { # dir, log, cache, debootstrap options...
  local dir="$1" log="$2" cache="$3"
  shift 3
  if ! command -v debootstrap >/dev/null; then
    bash "$fresh_root_tree/scripts/install-deps.sh" check >"$log" 2>&1 ||
      { tail -n 20 "$log"; return 1; }
  fi
  mkdir -p "$cache"
  debootstrap --cache-dir="$cache" "$@" "$fresh_root_suite" "$dir" "$fresh_root_mirror" \
    >>"$log" 2>&1 || { tail -n 20 "$log"; return 1; }
  # As in any chroot: services that packages install are not started (on a
  # desktop, systemd would start them; here they would outlive the check).
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  # The machine's name, so that sudo finds it as on any installed system.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$dir/etc/hosts"
}

# debootstrap takes the release alone; an installed system also has its
# point-release and security updates.
fresh_root_sources() { # dir
  local suite="$fresh_root_suite"
  rm -f "$1/etc/apt/sources.list"
  cat >"$1/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $fresh_root_mirror
Suites: $suite $suite-updates
Components: main

Types: deb
URIs: http://deb.debian.org/debian-security/
Suites: $suite-security
Components: main
EOF
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}

fresh_root_mount() { # dir, [archives: apt's downloads, kept between checks]
  local dir="$1" node
  mount -t proc proc "$dir/proc"
  fresh_root_mounted+=("$dir/proc")
  mount -t sysfs sysfs "$dir/sys"
  fresh_root_mounted+=("$dir/sys")
  # A /dev of the root's own, with only the nodes a user's programs open:
  # nothing done in the root reaches this machine's devices.
  mount -t tmpfs -o mode=755,size=64m tmpfs "$dir/dev"
  fresh_root_mounted+=("$dir/dev")
  for node in null zero full random urandom tty; do
    touch "$dir/dev/$node"
    mount --bind "/dev/$node" "$dir/dev/$node"
    fresh_root_mounted+=("$dir/dev/$node")
  done
  mkdir -p "$dir/dev/pts" "$dir/dev/shm"
  # A terminal multiplexer of the root's own, and a shared memory of its
  # own for JACK: nothing the tests make there meets the machine's.
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$dir/dev/pts"
  fresh_root_mounted+=("$dir/dev/pts")
  ln -sf pts/ptmx "$dir/dev/ptmx"
  mount -t tmpfs -o mode=1777,size=2g tmpfs "$dir/dev/shm"
  fresh_root_mounted+=("$dir/dev/shm")
  ln -sf /proc/self/fd "$dir/dev/fd"
  if [ -n "${2:-}" ]; then
    # apt still decides alone what it installs; only the download is saved.
    mkdir -p "$2/partial"
    mount --bind "$2" "$dir/var/cache/apt/archives"
    fresh_root_mounted+=("$dir/var/cache/apt/archives")
  fi
}

fresh_root_unmount() { # dir
  local i kept=()
  for ((i = ${#fresh_root_mounted[@]} - 1; i >= 0; i--)); do
    case "${fresh_root_mounted[$i]}" in
      "$1" | "$1"/*)
        umount "${fresh_root_mounted[$i]}" 2>/dev/null ||
          umount -l "${fresh_root_mounted[$i]}" 2>/dev/null || true
        ;;
      *) kept=("${fresh_root_mounted[$i]}" "${kept[@]}") ;;
    esac
  done
  fresh_root_mounted=("${kept[@]}")
}

# Processes a check started in the root (a sound server a test left, a
# gpg-agent), ended by their PID.
fresh_root_end_processes() { # dir
  local pid link
  for link in /proc/[0-9]*/root; do
    pid="${link#/proc/}"
    pid="${pid%/root}"
    if [ "$(readlink "$link" 2>/dev/null)" = "$1" ]; then
      echo "fresh-root: ending process $pid left in $1: $(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-100)"
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}

# A root's tree goes only once nothing is mounted in it, and rm never
# crosses into another file system: a run killed before its unmounts must
# not take this machine's /dev with it.
fresh_root_remove() { # dir
  [ -e "$1" ] || return 0
  if findmnt -rn -o TARGET | grep -q "^$1\(/\|$\)"; then
    echo "fresh-root: $1 still has mounts; not removed" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}
