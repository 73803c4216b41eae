# Builds this project for one Windows width, the one way it is cross-built: through the width's
# configure preset (which names the toolchain file), into a binary directory of the caller's.
#   cmake -DSOURCE_DIR=<repository> -DWIDTH=<x64|x86> -DBINARY_DIR=<dir>
#         [-DOPTIONS=<-DNAME=VALUE|-DNAME=VALUE...>] [-DBUILD_TARGET=<target>] -P cross-build.cmake
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset windows-${WIDTH} -B ${BINARY_DIR} ${options}
  WORKING_DIRECTORY ${SOURCE_DIR}
  COMMAND_ERROR_IS_FATAL ANY)
set(only "")
if(BUILD_TARGET)
  set(only --target ${BUILD_TARGET})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} ${only} COMMAND_ERROR_IS_FATAL ANY)
