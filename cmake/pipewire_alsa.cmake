# PipeWire's ALSA plugin, its PulseAudio server and its session manager
# WirePlumber, unpacked into the build tree rather than installed (see
# scripts/fetch-pipewire-alsa.sh). Sets ZEPHRA_PCM_PIPEWIRE to the plugin
# library, ZEPHRA_PIPEWIRE_PULSE_CONF to the server's stock configuration,
# ZEPHRA_WPCTL to WirePlumber's control program beside the daemon, and
# ZEPHRA_LIBWIREPLUMBER and ZEPHRA_LIBLUA to the libraries these two load; if
# one cannot be fetched, to where it would be, so that whatever runs on it
# fails naming the missing file.
function(zephra_unpack_pipewire_package package wanted result)
  set(dir ${CMAKE_BINARY_DIR}/${package})
  file(GLOB_RECURSE found ${dir}/*/${wanted})
  if(NOT found)
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-pipewire-alsa.sh ${dir} ${package} ${wanted}
      RESULT_VARIABLE fetched ERROR_VARIABLE fetch_errors)
    file(GLOB_RECURSE found ${dir}/*/${wanted})
    if(NOT found)
      message(WARNING "${package} could not be fetched: ${fetch_errors}")
      set(found ${dir}/${wanted})
    endif()
  endif()
  list(GET found 0 first)
  set(${result} ${first} PARENT_SCOPE)
endfunction()

zephra_unpack_pipewire_package(pipewire-alsa libasound_module_pcm_pipewire.so ZEPHRA_PCM_PIPEWIRE)
zephra_unpack_pipewire_package(pipewire-pulse pipewire-pulse.conf ZEPHRA_PIPEWIRE_PULSE_CONF)
zephra_unpack_pipewire_package(wireplumber wpctl ZEPHRA_WPCTL)
zephra_unpack_pipewire_package(libwireplumber-0.4-0 libwireplumber-0.4.so.0 ZEPHRA_LIBWIREPLUMBER)
zephra_unpack_pipewire_package(liblua5.3-0 liblua5.3.so.0 ZEPHRA_LIBLUA)
