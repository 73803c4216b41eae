# The stand-in device library (tests and demo only), built beside the program under the name the
# program looks for, and a variant without WriteAduDevice kept out of the program's way.

function(portpulse_standin target output_dir)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/standin/aduhid_standin.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME AduHid
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    RUNTIME_OUTPUT_DIRECTORY ${output_dir}
    ARCHIVE_OUTPUT_DIRECTORY ${output_dir})
  if(NOT WIN32)
    # It uses the C library only; without this the C++ runtime would be loaded with it anyway.
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endif()
  if(WIN32)
    # Plain, undecorated export names, as the maker's library has; and no runtime DLLs of its own.
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_link_options(${target} PRIVATE -static -Wl,--kill-at)
  endif()
endfunction()

portpulse_standin(AduHid ${CMAKE_BINARY_DIR})
portpulse_standin(AduHid_no_write ${CMAKE_BINARY_DIR}/variants/no-write)
target_compile_definitions(AduHid_no_write PRIVATE ADUHID_OMIT_WRITE)
