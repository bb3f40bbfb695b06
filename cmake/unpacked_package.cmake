# Debian packages that the tests run from the build tree rather than from
# the system (see scripts/unpack-package.sh). zephra_unpacked_package sets
# OUT to the file of PACKAGE that matches PATTERN (a glob below the unpacked
# root); if the package cannot be fetched, to where the file would be, so
# that whatever needs it fails naming the missing file. LIBRARY is the
# installed package whose version the unpacked one must match.
function(zephra_unpacked_package package library pattern out)
  set(root ${CMAKE_BINARY_DIR}/${package})
  file(GLOB_RECURSE found ${root}/${pattern})
  if(NOT found)
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/unpack-package.sh ${package} ${root} ${library}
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

# PipeWire's ALSA plugin, and its PulseAudio server's stock configuration:
# installed, the one would make PipeWire the ALSA default of the whole
# machine and the other would take PulseAudio's place.
zephra_unpacked_package(pipewire-alsa libpipewire-0.3-0 "*/libasound_module_pcm_pipewire.so"
  ZEPHRA_PCM_PIPEWIRE)
zephra_unpacked_package(pipewire-pulse libpipewire-0.3-0 "*/pipewire-pulse.conf"
  ZEPHRA_PIPEWIRE_PULSE_CONF)

# WirePlumber, which installed would become the session manager of every
# user's PipeWire, with the two libraries it loads; each at the version
# installed, if it is, or else the candidate.
zephra_unpacked_package(wireplumber wireplumber "*/wpctl" ZEPHRA_WPCTL)
zephra_unpacked_package(libwireplumber-0.4-0 libwireplumber-0.4-0 "*/libwireplumber-0.4.so.0"
  ZEPHRA_LIBWIREPLUMBER)
zephra_unpacked_package(liblua5.3-0 liblua5.3-0 "*/liblua5.3.so.0" ZEPHRA_LIBLUA)

# The PulseAudio daemon, its modules and its private library (libpulsecore);
# the libraries it shares with its clients come from the installed libpulse0.
zephra_unpacked_package(pulseaudio libpulse0 "usr/bin/pulseaudio" ZEPHRA_PULSEAUDIO)
zephra_unpacked_package(pulseaudio libpulse0 "*/module-null-sink.so" pulse_module)
zephra_unpacked_package(pulseaudio libpulse0 "*/libpulsecore-*.so" pulse_core)
get_filename_component(ZEPHRA_PULSEAUDIO_MODULES ${pulse_module} DIRECTORY)
get_filename_component(ZEPHRA_PULSEAUDIO_LIBRARIES ${pulse_core} DIRECTORY)

# pipewire-pulse's stock configuration, which the desktop stack's PipeWire
# runs as its PulseAudio server.
zephra_unpacked_package(pipewire-pulse libpipewire-0.3-0 "*/pipewire-pulse.conf"
  ZEPHRA_PIPEWIRE_PULSE_CONF)

# WirePlumber, which installed would become the session manager of every
# user's PipeWire: its daemon and wpctl beside ZEPHRA_WPCTL, its stock files,
# and the two libraries it loads. Each matches an installed copy where there
# is one.
zephra_unpacked_package(wireplumber wireplumber "*/bin/wpctl" ZEPHRA_WPCTL)
zephra_unpacked_package(libwireplumber-0.4-0 libwireplumber-0.4-0 "*/libwireplumber-0.4.so.0"
  ZEPHRA_LIBWIREPLUMBER)
zephra_unpacked_package(liblua5.3-0 liblua5.3-0 "*/liblua5.3.so.0" ZEPHRA_LIBLUA)
