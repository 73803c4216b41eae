# `demo`: one pulse in a ready program directory under the build tree, showing what the stand-in
# device received and the tally before and after.
if(CMAKE_CROSSCOMPILING OR NOT TARGET AduHid)
  return()
endif()
add_custom_target(demo
  COMMAND ${CMAKE_COMMAND}
    -DPROGRAM=$<TARGET_FILE:portpulse>
    -DLIBRARY=$<TARGET_FILE:AduHid>
    -DDEMO_DIR=${PROJECT_BINARY_DIR}/demo
    -P ${PROJECT_SOURCE_DIR}/cmake/run-demo.cmake
  DEPENDS portpulse AduHid
  USES_TERMINAL
  VERBATIM)
