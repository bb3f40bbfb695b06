#!/usr/bin/env bash
# Builds the Debian package from this checkout as it stands, uncommitted
# changes included, and checks what a user would get: lintian finds no error
# and no warning, the .deb holds the program, its manual page and its
# copyright, it depends on runtime libraries only, and its program starts.
# The package's tests are left out (nocheck): they are the suite this runs
# in. A fresh Debian 12 or 13 and its Build-Depends are the check script's job
# (scripts/check-deb-package.sh); this one is quick enough for every run.
#
#   build-deb.sh SOURCE_DIR
#
# Exit status 77 (skipped) without the package tools; in CI (CI set), where
# the install script puts them in place, their absence fails.
set -euo pipefail
src="$1"

skip() {
  echo "skipped: $*"
  [ -z "${CI:-}" ] || exit 1
  exit 77
}
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" > /dev/null || skip "$tool not found (Debian packages debhelper and lintian)"
done
cd "$src"
dpkg-checkbuilddeps -Pnocheck 2>&1 || skip "the package's Build-Depends are not installed"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/zephra"
fail() {
  echo "FAIL: $*"
  exit 1
}
# The tracked and the new files, not the build trees git ignores; a file
# deleted but not yet committed is not there to copy. Git lists them only
# where this tree is its work tree's top: one unpacked inside another
# checkout would get that checkout's list. A tree that came without git (an
# archive) is taken whole but for what .gitignore names.
if [ "$(git rev-parse --show-toplevel 2> /dev/null)" = "$(pwd -P)" ]; then
  git ls-files -z -c -o --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    xargs -0 -r cp --parents -t "$work/zephra"
else
  # .gitignore's patterns as tar's: one anchored at the root ("/build*/")
  # names a member "./build*".
  tar --exclude-from=<(sed -e '/^#/d' -e '/^$/d' -e 's|^/|./|' -e 's|/$||' .gitignore) \
    -cf - . | tar -xf - -C "$work/zephra"
fi
# However the files were listed, a copy without the project's own is no
# tree to package: an empty list would otherwise fail later, or not at all.
for file in CMakeLists.txt debian/control debian/changelog debian/rules src/driver/main.cpp; do
  [ -f "$work/zephra/$file" ] || fail "the copy of $src holds no $file: no files were listed"
done

cd "$work/zephra"
version="$(dpkg-parsechangelog -S Version)"
arch="$(dpkg-architecture -q DEB_HOST_ARCH)"
deb="$work/zephra_${version}_${arch}.deb"

DEB_BUILD_OPTIONS="nocheck parallel=4" dpkg-buildpackage -us -uc -b -Pnocheck > "$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "dpkg-buildpackage"; }
[ -f "$deb" ] || fail "no $(basename "$deb")"

lintian --fail-on error,warning "$work/zephra_${version}_${arch}.changes" ||
  fail "lintian reports an error or a warning"

contents="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for path in ./usr/bin/zephra ./usr/share/man/man1/zephra.1.gz ./usr/share/doc/zephra/copyright; do
  grep -qxF "$path" <<< "$contents" || fail "$path is not in the package"
done

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# The Boost library is this release's (1.74 on Debian 12, 1.83 on 13): the
# package that holds the library the development link points to.
boost="$(dpkg -S "$(readlink -f "/usr/lib/$(dpkg-architecture -q DEB_HOST_MULTIARCH)/libboost_program_options.so")" |
  cut -d: -f1)"
for library in libportaudio2 "$boost"; do
  grep -qE "(^|, )$library( |,|$)" <<< "$depends" || fail "the package does not depend on $library"
done
! grep -q -- '-dev\b' <<< "$depends" || fail "the package depends on a development package"

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/zephra" --help | grep -q '^Allowed options:' || fail "the packaged program does not answer --help"
echo "$(basename "$deb"): lintian-clean, $(wc -l <<< "$contents") paths"
