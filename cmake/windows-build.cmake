# A cross build of this project for one Windows width, made as a sub-build of the host build (for
# the release zips and the bench).
#   portpulse_windows_build(<target> <x64|x86> <binary dir> [extra -D arguments...])
include_guard(GLOBAL)
include(ExternalProject)

function(portpulse_windows_build target width dir)
  if(width STREQUAL "x64")
    set(arch x86_64)
  else()
    set(arch i686)
  endif()
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DBUILD_TESTING=OFF
      -DPORTPULSE_WERROR=${PORTPULSE_WERROR}
      ${ARGN}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()
