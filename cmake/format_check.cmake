# Checks that the code is in the committed format (.clang-format): every C
# and C++ file of the project's folders, found here rather than asked of
# git, so that a tree without git (an archive, a copy) is checked as fully as
# a clone. No file found is a failure: a check that passes on nothing would
# pass on a tree it never read. The build trees live under build/, outside
# these folders.
#
#   cmake -DSOURCE_DIR=<checkout> -DCLANG_FORMAT=<clang-format> -P format_check.cmake
cmake_minimum_required(VERSION 3.18)
foreach(variable SOURCE_DIR CLANG_FORMAT)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(patterns
  src/*.cpp src/*.h support/*.cpp support/*.h tests/*.cpp tests/*.h tests/*.c
  bench/*.cpp bench/*.h fuzz/*.cpp fuzz/*.h soak/*.cpp soak/*.h tools/*.cpp)
list(TRANSFORM patterns PREPEND ${SOURCE_DIR}/)
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} LIST_DIRECTORIES false ${patterns})
list(SORT files)
list(LENGTH files file_count)
if(file_count EQUAL 0)
  message(FATAL_ERROR "no file to check under ${SOURCE_DIR}")
endif()
# Without its style file clang-format falls back on its own default style.
if(NOT EXISTS ${SOURCE_DIR}/.clang-format)
  message(FATAL_ERROR "no .clang-format in ${SOURCE_DIR}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --version
  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CLANG_FORMAT} --version: ${status}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${file_count} files checked with ${version}: not in the committed format "
    "(clang-format -i on the files named above)")
endif()
message("${file_count} files checked with ${version}: in the committed format")
