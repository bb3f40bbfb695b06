# Checks that the includes of src/ point one way, from the entry outward:
# driver -> watch -> audio and console -> plugin -> options. A room includes
# its own headers, errors.h (which every room may throw) and the rooms below
# it, never one above or beside it: the audio thread's room knows nothing of
# the console or the watch, and the console nothing of audio. A room that is
# not in the order, or a header named other than as room/file.h, fails too,
# so that nothing slips past the check by its spelling.
#
#   cmake -DSOURCE_DIR=<checkout> -P include_direction.cmake
cmake_minimum_required(VERSION 3.18)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(below_driver watch audio console plugin options)
set(below_watch audio console plugin options)
set(below_audio plugin options)
set(below_console)
set(below_plugin options)
set(below_options)
set(rooms driver watch audio console plugin options)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src
  ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.c)
list(LENGTH files file_count)
if(file_count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}/src")
endif()

set(problems "")
set(include_count 0)
foreach(file ${files})
  if(file MATCHES "^([^/]+)/")
    set(room ${CMAKE_MATCH_1})
    if(NOT room IN_LIST rooms)
      string(APPEND problems "  src/${file}: the room ${room} has no place in the order\n")
      continue()
    endif()
    set(allowed ${below_${room}})
  else()
    # Beside the rooms (errors.h): below all of them.
    set(room "")
    set(allowed "")
  endif()
  # A room's header between angle brackets would find its way through the
  # include path all the same.
  file(STRINGS ${SOURCE_DIR}/src/${file} bracketed REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line ${bracketed})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" included "${line}")
    if(included MATCHES "^([a-z_]+)/" AND CMAKE_MATCH_1 IN_LIST rooms OR included STREQUAL "errors.h")
      string(APPEND problems "  src/${file}: <${included}> is the program's own, to be named in quotes\n")
    endif()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/src/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    math(EXPR include_count "${include_count} + 1")
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(included STREQUAL "errors.h")
      continue()
    endif()
    if(NOT included MATCHES "^([a-z_]+)/[a-z_]+\\.h$")
      string(APPEND problems "  src/${file}: \"${included}\" is not named as room/file.h\n")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(NOT target STREQUAL room AND NOT target IN_LIST allowed)
      if(room STREQUAL "")
        set(may "what stands beside the rooms includes none of them")
      elseif(allowed)
        list(JOIN allowed ", " below)
        set(may "${room} includes only its own headers, errors.h and those of: ${below}")
      else()
        set(may "${room} includes only its own headers and errors.h")
      endif()
      string(APPEND problems "  src/${file}: includes \"${included}\", but ${may}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "includes that point back:\n${problems}")
endif()
message(STATUS "${include_count} includes in ${file_count} files point one way")
