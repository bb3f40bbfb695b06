# PipeWire's ALSA plugin, unpacked into the build tree rather than installed
# (see scripts/fetch-pipewire-alsa.sh). Sets ZEPHRA_PCM_PIPEWIRE to the
# plugin library; if it cannot be fetched, to where it would be, so that
# whatever runs on PipeWire fails naming the missing file.
set(ZEPHRA_PIPEWIRE_ALSA_DIR ${CMAKE_BINARY_DIR}/pipewire-alsa)
file(GLOB_RECURSE pcm_pipewire ${ZEPHRA_PIPEWIRE_ALSA_DIR}/*/libasound_module_pcm_pipewire.so)
if(NOT pcm_pipewire)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-pipewire-alsa.sh ${ZEPHRA_PIPEWIRE_ALSA_DIR}
    RESULT_VARIABLE fetched ERROR_VARIABLE fetch_errors)
  file(GLOB_RECURSE pcm_pipewire ${ZEPHRA_PIPEWIRE_ALSA_DIR}/*/libasound_module_pcm_pipewire.so)
  if(NOT pcm_pipewire)
    message(WARNING "PipeWire's ALSA plugin could not be fetched: ${fetch_errors}")
    set(pcm_pipewire ${ZEPHRA_PIPEWIRE_ALSA_DIR}/libasound_module_pcm_pipewire.so)
  endif()
endif()
list(GET pcm_pipewire 0 ZEPHRA_PCM_PIPEWIRE)
