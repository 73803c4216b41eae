# A cross build of this project for one Windows width, made as a step of the host build (for the
# release zips and the bench), through cross-build.cmake.
#   portpulse_windows_build(<target> <x64|x86> <binary dir> [extra -D arguments...])
include_guard(GLOBAL)

function(portpulse_windows_build target width dir)
  string(REPLACE ";" "|" options "-DPORTPULSE_WERROR=${PORTPULSE_WERROR};${ARGN}")
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWIDTH=${width}
      -DBINARY_DIR=${dir} "-DOPTIONS=${options}" -P ${PROJECT_SOURCE_DIR}/cmake/cross-build.cmake
    USES_TERMINAL
    VERBATIM)
endfunction()
