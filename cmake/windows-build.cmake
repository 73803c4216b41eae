# A cross build of this project for one Windows width, made as a step of the host build (for the
# release zips and the bench), through cross-build.cmake.
#   portpulse_windows_build(<target> <x64|x86> <binary dir> [ONLY <target of it>]
#                           [extra -D arguments...])
include_guard(GLOBAL)

function(portpulse_windows_build target width dir)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "ONLY" "")
  string(REPLACE ";" "|" options
    "-DPORTPULSE_WERROR=${PORTPULSE_WERROR};${arg_UNPARSED_ARGUMENTS}")
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWIDTH=${width}
      -DBINARY_DIR=${dir} "-DOPTIONS=${options}" "-DBUILD_TARGET=${arg_ONLY}"
      -P ${PROJECT_SOURCE_DIR}/cmake/cross-build.cmake
    USES_TERMINAL
    VERBATIM)
endfunction()
