#!/usr/bin/env bash
# Builds zephra.exe for 64-bit Windows on Debian 12 or 13 and packs it for Windows
# users. Everything comes from Debian: the MinGW-w64 cross compiler, and
# PortAudio and Boost.Program_options from Debian's own source packages,
# fetched through a private apt configuration in the build tree, so nothing
# on the machine is reconfigured. Both are built once per build tree and
# reused. The zip also holds the LADSPA SDK's listplugins.exe and
# analyseplugin.exe, built from Debian's ladspa-sdk source package with the
# Windows loader of scripts/windows-ladspa-sdk/, so that a Windows user finds
# plugins and learns their ports as a Linux user does.
#
# Leaves build/windows/zephra.exe (standalone, stripped),
# build/windows/zephra-0.1-windows-x86_64.zip, and beside it
# build/windows/zephra.exe.debug, the exe's symbols; the SDK's tools in
# build/windows/ladspa-sdk/bin, and the SDK as Debian ships it in
# build/windows/sources/ladspa-sdk (where the Windows tests build its example
# plugins by the readme's recipe).
#
# --with-tests also builds, for Linux, what the Windows tests need to run
# zephra.exe under Wine: build/windows/tests, whose ctest label is windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/windows"
deps="$out/deps"
jobs="${ZEPHRA_JOBS:-$(nproc)}"
with_tests=0
if [ "${1:-}" = "--with-tests" ]; then with_tests=1; fi

# The cross compiler and the tools, through the project's one apt caller.
"$root/scripts/install-deps.sh" windows
mkdir -p "$out"

# Debian's source packages, from the suite the machine runs, through apt
# lists and a cache of the build tree's own: PortAudio's, and the Boost whose
# headers are installed (1.74 on Debian 12, 1.83 on 13), since the
# library is built against them.
portaudio_source=portaudio19
boost_source="$(dpkg-query -W -f='${source:Package}' \
  "$(dpkg-query -S /usr/include/boost/version.hpp | sed 's/:.*//')")"
ladspa_sdk_source=ladspa-sdk
fetch_sources() { # source package...
  local apt="$out/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$out/sources"
  # shellcheck disable=SC1091
  . /etc/os-release
  echo "deb-src http://deb.debian.org/debian ${VERSION_CODENAME} main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Debug::NoLocking=1"
    -o "APT::Sandbox::User=$(id -un)")
  apt-get "${options[@]}" -q update >"$apt/update.log" 2>&1 ||
    { cat "$apt/update.log"; return 1; }
  (cd "$out/sources" && apt-get "${options[@]}" -q source --download-only "$@" \
    >"$apt/source.log" 2>&1) || { cat "$apt/source.log"; return 1; }
}

build_portaudio() {
  local source="$out/sources/portaudio"
  rm -rf "$source" && tar -xzf "$out"/sources/"$portaudio_source"_*.orig.tar.gz -C "$out/sources"
  # PortAudio 19.6 brings its own stand-ins for the WASAPI and kernel
  # streaming headers, older than MinGW-w64 10's and clashing with them; each
  # is made to forward to the system's. Its WASAPI source includes those
  # headers only under MSVC, so they are put before that one source, as MSVC
  # would see them, through CMake's hook after project(). Its DirectSound
  # source calls the COM interfaces' C macros without asking for them, and
  # passes its int buffer size where an unsigned long is taken (the same 32
  # bits on Windows), which GCC 14 (Debian 13's MinGW-w64) refuses as an
  # error where 12's warned: it is kept a warning, in that one source.
  local header
  for header in "$source"/src/hostapi/wasapi/mingw-include/*.h; do
    if [ -f "/usr/x86_64-w64-mingw32/include/$(basename "$header")" ]; then
      echo "#include \"/usr/x86_64-w64-mingw32/include/$(basename "$header")\"" >"$header"
    fi
  done
  cat >"$out/portaudio-wasapi-headers.h" <<'EOF'
#define COBJMACROS
#include <windows.h>
#include <mmreg.h>
#include <avrt.h>
#include <audioclient.h>
#include <endpointvolume.h>
#include <initguid.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <devicetopology.h>
EOF
  cat >"$out/portaudio-wasapi.cmake" <<EOF
set_source_files_properties(src/hostapi/wasapi/pa_win_wasapi.c PROPERTIES
  COMPILE_OPTIONS "-include;$out/portaudio-wasapi-headers.h")
set_source_files_properties(src/hostapi/dsound/pa_win_ds.c PROPERTIES
  COMPILE_OPTIONS "-DCOBJMACROS;-Wno-error=incompatible-pointer-types")
EOF
  cmake -S "$source" -B "$out/portaudio-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DPA_USE_WMME=ON -DPA_USE_DS=ON -DMSVS=ON -DPA_USE_WASAPI=ON -DPA_USE_ASIO=OFF \
    -DPA_USE_WDMKS=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF \
    -DDXSDK_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DCMAKE_PROJECT_INCLUDE="$out/portaudio-wasapi.cmake" >"$out/portaudio.log" 2>&1 &&
    cmake --build "$out/portaudio-build" --target portaudio_static -j "$jobs" \
      >>"$out/portaudio.log" 2>&1 || { tail -n 40 "$out/portaudio.log"; return 1; }
  mkdir -p "$deps/lib/pkgconfig" "$deps/include" "$deps/licenses"
  cp "$out/portaudio-build/libportaudio_static.a" "$deps/lib/libportaudio.a"
  cp "$source"/include/portaudio.h "$deps/include/"
  cp "$source/LICENSE.txt" "$deps/licenses/PortAudio-LICENSE.txt"
  cat >"$deps/lib/pkgconfig/portaudio-2.0.pc" <<EOF
prefix=$deps
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: PortAudio
Description: Portable audio I/O, static, for Windows
Version: 19
Libs: -L\${libdir} -lportaudio -lwinmm -lole32 -luuid
Cflags: -I\${includedir}
EOF
}

build_program_options() {
  local source="$out/sources/boost"
  rm -rf "$source" && tar -xJf "$out"/sources/"$boost_source"_*.orig.tar.xz -C "$out/sources" \
    --wildcards 'boost/libs/program_options/src/*' boost/LICENSE_1_0.txt
  # The installed headers are Debian's of the same release; a folder that
  # holds only them keeps every other Linux header away from the cross
  # compiler.
  mkdir -p "$deps/include" "$deps/lib" "$out/program_options"
  ln -sfn /usr/include/boost "$deps/include/boost"
  cp /usr/include/ladspa.h "$deps/include/"
  find "$source/libs/program_options/src" -name '*.cpp' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c 'x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -DBOOST_ALL_NO_LIB -DBOOST_BIND_GLOBAL_PLACEHOLDERS \
      -I"$1" -c "$2" -o "$3/$(basename "$2" .cpp).o"' sh "$deps/include" {} "$out/program_options"
  rm -f "$deps/lib/libboost_program_options.a"
  x86_64-w64-mingw32-ar rcs "$deps/lib/libboost_program_options.a" "$out"/program_options/*.o
  cp "$source/LICENSE_1_0.txt" "$deps/licenses/Boost-LICENSE_1_0.txt"
}

# The LADSPA SDK's listplugins and analyseplugin, from Debian's source
# package (its orig tarball: Debian's own changes touch only the Makefile,
# which this build does without). The sources are upstream's but for two
# things, both in scripts/windows-ladspa-sdk/: dlfcn.h and dlfcn.c, which
# give their dlopen(), dlsym(), dlclose() and dlerror() calls Windows's
# loader without a change to those calls, and windows-paths.patch, which
# gives their LADSPA_PATH walks Windows's paths (';' between folders, since
# ':' follows a drive letter). A header alone cannot do the second, which
# lives in character constants of the code. printf is MinGW-w64's C99 one,
# which prints numbers as glibc's does, where msvcrt's prints 1e+020 for
# 1e+20 (Debian's MinGW-w64 takes it for C by default; the define holds it).
# Built on every run, as they are small; the notice that ships with them
# names the source, the changes and the commands. Without LADSPA_PATH they
# look where LMMS's 64-bit installer puts its LADSPA plugins.
ladspa_sdk_default_path='C:\Program Files\LMMS\plugins\ladspa'
build_ladspa_sdk_tools() {
  local sdk="$out/sources/ladspa-sdk" build="$out/ladspa-sdk" tarball
  tarball="$(echo "$out"/sources/"$ladspa_sdk_source"_*.orig.tar.gz)"
  rm -rf "$sdk" "$build" && mkdir -p "$sdk" "$build/src" "$build/bin"
  tar -xzf "$tarball" -C "$sdk" --strip-components=1
  cp "$sdk"/src/{listplugins,analyseplugin,search,load,default}.c "$sdk"/src/{utils,ladspa}.h "$build/src/"
  (cd "$build" && patch -s -p1 <"$root/scripts/windows-ladspa-sdk/windows-paths.patch") ||
    { echo "windows-paths.patch does not apply to $tarball"; return 1; }
  cp "$root"/scripts/windows-ladspa-sdk/dlfcn.[ch] "$build/src/"
  local cc=x86_64-w64-mingw32-gcc-posix
  local flags="-O2 -Wall -Werror -D__USE_MINGW_ANSI_STDIO=1 -DDEFAULT_LADSPA_PATH='\"${ladspa_sdk_default_path//\\/\\\\}\"' -I. -static -s"
  local listplugins="$cc $flags -o listplugins.exe listplugins.c search.c dlfcn.c"
  local analyseplugin="$cc $flags -o analyseplugin.exe analyseplugin.c load.c default.c dlfcn.c -lm"
  (cd "$build/src" && eval "$listplugins" && eval "$analyseplugin") >"$build/build.log" 2>&1 ||
    { cat "$build/build.log"; return 1; }
  mv "$build"/src/{listplugins,analyseplugin}.exe "$build/bin/"
  printf '%s\n' "$listplugins" "$analyseplugin" >"$build/commands"
}

if [ ! -f "$deps/built" ]; then
  echo "fetching and building PortAudio and Boost.Program_options for Windows"
  fetch_sources "$portaudio_source" "$boost_source"
  build_portaudio
  build_program_options
  touch "$deps/built"
fi
if ! compgen -G "$out/sources/${ladspa_sdk_source}_*.orig.tar.gz" >/dev/null; then
  echo "fetching the LADSPA SDK for Windows"
  fetch_sources "$ladspa_sdk_source"
fi
build_ladspa_sdk_tools

# The project's own build, so every source under src/ comes along; it also
# makes the fixture plugins as DLLs and the programs the Windows tests run.
cross="$out/cross"
cmake -S "$root" -B "$cross" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZEPHRA_WINDOWS_DEPS="$deps" \
  -DZEPHRA_BUILD_TESTS=OFF >"$out/cross.configure.log" 2>&1 &&
  cmake --build "$cross" -j "$jobs" >"$out/cross.build.log" 2>&1 ||
  { tail -n 40 "$out/cross.configure.log" "$out/cross.build.log"; exit 1; }
# The build strips the exe; its symbols stay beside the zip, not in it.
cp "$cross/src/zephra.exe" "$cross/src/zephra.exe.debug" "$out/"

# Standalone, and so are the SDK's tools: every DLL each imports is one that
# Windows itself has.
system_dlls='^(kernel32|user32|advapi32|ole32|oleaut32|winmm|msvcrt|shell32|avrt|ws2_32)\.dll$'
for exe in "$out/zephra.exe" "$out"/ladspa-sdk/bin/*.exe; do
  imports="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')"
  # Every program that runs imports kernel32.dll: without it, the dump was
  # not read and nothing was checked.
  if ! grep -qx 'kernel32.dll' <<<"$imports"; then
    echo "$(basename "$exe"): no imports read from its dump"
    exit 1
  fi
  foreign="$(echo "$imports" | grep -Ev "$system_dlls" || true)"
  if [ -n "$foreign" ]; then
    echo "$(basename "$exe") imports DLLs that Windows does not have: $foreign"
    exit 1
  fi
done

# The notice of a part of mingw-w64 that the exes carry: the paragraphs of
# the copyright file of the package that holds LIBRARY whose files match
# FILES (an awk pattern, on the whole paragraph) and not SKIP, and the
# licences they name.
mingw_notice() { # which exes contain it, library, what it is, files, skip
  local exes="$1" library="$2" what="$3" files="$4" skip="${5:-^\$}" package copyright
  package="$(dpkg-query -S "$library" | cut -d: -f1)"
  copyright="/usr/share/doc/$package/copyright"
  echo "$exes $what"
  echo "of the mingw-w64 project, as Debian's package $package"
  echo "$(dpkg-query -W -f='${Version}' "$package") builds it. Its copyright and licences, from that package:"
  echo
  awk -v RS= -v ORS='\n\n' -v files="$files" -v skip="$skip" '
    /^Files:/ && $0 ~ files && $0 !~ skip {
      print
      n = split($0, lines, "\n")
      for (i = 1; i <= n; ++i) {
        if (lines[i] ~ /^License: / && (i == n || lines[i + 1] !~ /^ /)) {
          sub(/^License: /, "", lines[i])
          # "A and B", "A or B": each has a paragraph of its own.
          k = split(lines[i], names, / (and|or) /)
          for (j = 1; j <= k; ++j) named[names[j]] = 1
        }
      }
      found = 1
      next
    }
    { paragraphs[++count] = $0 }
    END {
      for (i = 1; i <= count; ++i) {
        split(paragraphs[i], first, "\n")
        name = first[1]
        if (sub(/^License: /, "", name) && name in named) print paragraphs[i]
      }
      exit !found
    }' "$copyright"
}

# Texts with Windows's line ends, as every Windows editor expects, the last
# line too (PortAudio's licence ends without a newline).
windows_text() { # source, target
  awk '{ sub(/\r*$/, "\r"); print }' "$1" >"$2"
}

package="$out/package/zephra-0.1-windows-x86_64"
rm -rf "$out/package" && mkdir -p "$package"
cp "$out/zephra.exe" "$package/"
windows_text "$root/doc/windows-readme.txt" "$package/README.txt"
windows_text "$root/LICENSE" "$package/LICENSE.txt"
for licence in "$deps"/licenses/*; do
  windows_text "$licence" "$package/$(basename "$licence")"
done
# Both are linked into zephra.exe, as into every C++ exe -static makes with
# the posix thread model: winpthreads, and the start-up code and run-time
# support (the project's default licence, ZPL 2.1, and that of each file of
# the run-time library), which the SDK's C tools contain too.
mingw_notice "zephra.exe contains" /usr/x86_64-w64-mingw32/lib/libwinpthread.a \
  "winpthreads, the POSIX threads library" 'mingw-w64-libraries/winpthreads/' 'tests_pthread' \
  >"$out/winpthreads-LICENSE.txt" ||
  { echo "no winpthreads notice in the copyright file of the package that holds it"; exit 1; }
windows_text "$out/winpthreads-LICENSE.txt" "$package/winpthreads-LICENSE.txt"
mingw_notice "zephra.exe, listplugins.exe and analyseplugin.exe contain" \
  /usr/x86_64-w64-mingw32/lib/crt2.o \
  "the start-up code and run-time library (mingw-w64-crt)" '^Files: [*]\n|mingw-w64-crt/' \
  >"$out/mingw-w64-runtime-LICENSE.txt" ||
  { echo "no mingw-w64 run-time notice in the copyright file of the package that holds it"; exit 1; }
windows_text "$out/mingw-w64-runtime-LICENSE.txt" "$package/mingw-w64-runtime-LICENSE.txt"
# The SDK's tools, with the source they are built from (the LGPL asks that
# it go with them), and their notice: where that source comes from, what
# changed and how it was built, the source package's copyright paragraphs
# of the SDK (not of its debian/ folder, which the build does not use), and
# the licence, from the SDK's doc/COPYING.
cp "$out"/ladspa-sdk/bin/{listplugins,analyseplugin}.exe "$package/"
mkdir -p "$package/ladspa-sdk-source"
cp "$out"/ladspa-sdk/src/*.[ch] "$package/ladspa-sdk-source/"
ladspa_sdk_notice() {
  local tarball dsc version
  tarball="$(echo "$out"/sources/"$ladspa_sdk_source"_*.orig.tar.gz)"
  dsc="$(echo "$out"/sources/"$ladspa_sdk_source"_*.dsc)"
  version="$(basename "$dsc" .dsc)" && version="${version#"${ladspa_sdk_source}"_}"
  cat <<EOF
listplugins.exe and analyseplugin.exe are the LADSPA SDK's listplugins and
analyseplugin (https://www.ladspa.org), built for 64-bit Windows from
Debian's source package $ladspa_sdk_source $version, whose $(basename "$tarball")
holds the SDK as its authors published it (SHA-256
$(sha256sum "$tarball" | cut -d' ' -f1)),
with two changes for Windows. The folder ladspa-sdk-source beside this file
holds the source they are built from, the changes included:

- dlfcn.h and dlfcn.c, written for ZEPHRA (MIT License, LICENSE.txt), put
  the SDK's dlopen(), dlsym(), dlclose() and dlerror() calls on Windows's
  LoadLibrary(), GetProcAddress() and FreeLibrary();
- load.c and search.c are changed as their first lines say: LADSPA_PATH
  holds folders separated by ";", as PATH does, and a path takes "\\".

Without LADSPA_PATH they look in $ladspa_sdk_default_path.
In ladspa-sdk-source, Debian's MinGW-w64 cross compiler built them with:

$(cat "$out/ladspa-sdk/commands")

Their copyright and licence, from that source package's debian/copyright:

EOF
  tar -xJOf "$(echo "$out"/sources/"$ladspa_sdk_source"_*.debian.tar.xz)" debian/copyright |
    awk -v RS= -v ORS='\n\n' '/^Files: [*]\n/ || /^License: LGPL-2.1[+]\n/'
  echo "The GNU Lesser General Public License, version 2.1, from the SDK's doc/COPYING:"
  echo
  tar -xzOf "$tarball" --wildcards '*/doc/COPYING'
}
ladspa_sdk_notice >"$out/ladspa-sdk-LICENSE.txt"
windows_text "$out/ladspa-sdk-LICENSE.txt" "$package/ladspa-sdk-LICENSE.txt"
rm -f "$out/zephra-0.1-windows-x86_64.zip"
(cd "$out/package" && zip -q -r "$out/zephra-0.1-windows-x86_64.zip" zephra-0.1-windows-x86_64)
echo "built $out/zephra.exe and $out/zephra-0.1-windows-x86_64.zip"

if [ "$with_tests" -eq 1 ]; then
  "$root/scripts/install-deps.sh" test
  tests="$out/tests"
  cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHRA_WINDOWS_BUILD_DIR="$cross" >"$out/tests.configure.log" 2>&1 &&
    cmake --build "$tests" -j "$jobs" --target zephra_windows_tests >"$out/tests.build.log" 2>&1 ||
    { tail -n 40 "$out/tests.configure.log" "$out/tests.build.log"; exit 1; }
fi
