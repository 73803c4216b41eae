# Fails when PROGRAM needs a shared library beyond the C library and the loader (and libdl or
# libpthread, where the C library still splits them off).
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM}: no NEEDED entries found in:\n${dynamic}")
endif()
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.[0-9]+|ld-linux[-a-z0-9_.]*\\.so\\.[0-9]+|libdl\\.so\\.[0-9]+|libpthread\\.so\\.[0-9]+)$")
    message(SEND_ERROR "${PROGRAM} needs ${library}, which a run does not use")
  endif()
  message(STATUS "needs ${library}")
endforeach()
