# Debian packages that the tests run from the build tree rather than from
# the system (see scripts/unpack-package.sh). zephra_unpacked_package sets
# OUT to the file of PACKAGE that matches PATTERN (a glob below the unpacked
# root); if the package cannot be fetched, to where the file would be, so
# that whatever needs it fails naming the missing file.
function(zephra_unpacked_package package pattern out)
  set(root ${CMAKE_BINARY_DIR}/${package})
  file(GLOB_RECURSE found ${root}/${pattern})
  if(NOT found)
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/unpack-package.sh ${package} ${root}
      RESULT_VARIABLE fetched ERROR_VARIABLE fetch_errors)
    file(GLOB_RECURSE found ${root}/${pattern})
    if(NOT found)
      message(WARNING "${package} could not be unpacked into the build tree: ${fetch_errors}")
      set(found ${root}/${pattern})
    endif()
  endif()
  list(GET found 0 first)
  set(${out} ${first} PARENT_SCOPE)
endfunction()

# A package whose name carries its library's version, and so differs from
# release to release: OUT is the name of PACKAGE's dependency that matches
# the glob NAMED, as the release has it.
function(zephra_package_dependency package named out)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/unpack-package.sh --dependency ${package} ${named}
    RESULT_VARIABLE status OUTPUT_VARIABLE name ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR name STREQUAL "")
    message(WARNING "no dependency of ${package} named like ${named}: ${errors}")
    string(REPLACE "*" "" name "${named}")
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# PipeWire's ALSA plugin, and its PulseAudio server's stock configuration:
# installed, the one would make PipeWire the ALSA default of the whole
# machine and the other would take PulseAudio's place.
zephra_unpacked_package(pipewire-alsa "*/libasound_module_pcm_pipewire.so" ZEPHRA_PCM_PIPEWIRE)
zephra_unpacked_package(pipewire-pulse "*/pipewire-pulse.conf" ZEPHRA_PIPEWIRE_PULSE_CONF)

# The PulseAudio daemon, its modules and its private library (libpulsecore,
# at the daemon's own version); the libraries it shares with its clients
# come from the installed libpulse0.
zephra_unpacked_package(pulseaudio "usr/bin/pulseaudio" ZEPHRA_PULSEAUDIO)
zephra_unpacked_package(pulseaudio "*/module-null-sink.so" pulse_module)
zephra_unpacked_package(pulseaudio "*/libpulsecore-*.so" pulse_core)
get_filename_component(ZEPHRA_PULSEAUDIO_MODULES ${pulse_module} DIRECTORY)
get_filename_component(ZEPHRA_PULSEAUDIO_LIBRARIES ${pulse_core} DIRECTORY)

# WirePlumber, which installed would become the session manager of every
# user's PipeWire: its daemon and wpctl beside ZEPHRA_WPCTL, its stock files,
# and the two libraries it loads, whichever the release has
# (WirePlumber 0.4's library with Lua 5.3, 0.5's with Lua 5.4, each named
# for its version). ZEPHRA_WIREPLUMBER_API
# is the library's version ("0.4"), which names its module folder and says
# how WirePlumber is configured.
zephra_unpacked_package(wireplumber "*/bin/wpctl" ZEPHRA_WPCTL)
zephra_package_dependency(wireplumber "libwireplumber-*" wireplumber_library)
zephra_unpacked_package(${wireplumber_library} "*/libwireplumber-*.so.0" ZEPHRA_LIBWIREPLUMBER)
zephra_package_dependency(${wireplumber_library} "liblua5*" lua_library)
zephra_unpacked_package(${lua_library} "*/liblua5.?.so.0" ZEPHRA_LIBLUA)
if(ZEPHRA_LIBWIREPLUMBER MATCHES "libwireplumber-([0-9]+\\.[0-9]+)\\.so")
  set(ZEPHRA_WIREPLUMBER_API ${CMAKE_MATCH_1})
else()
  set(ZEPHRA_WIREPLUMBER_API unknown)
endif()
