# `windows-release`: both Windows widths built for release and packed, each into a zip with the
# program, a short README for Windows users and sample data files. The stand-in device library is
# left out on purpose: beside the program it would be loaded instead of the maker's.

include(${PROJECT_SOURCE_DIR}/cmake/windows-build.cmake)
foreach(width x64 x86)
  set(dir ${PROJECT_BINARY_DIR}/windows-${width})
  portpulse_windows_build(release-windows-${width} ${width} ${dir})
  set(zip ${PROJECT_BINARY_DIR}/portpulse-${PROJECT_VERSION}-windows-${width}.zip)
  add_custom_target(zip-windows-${width} ALL
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${dir}/portpulse.exe -DWIDTH=${width}
      -DVERSION=${PROJECT_VERSION} -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      -DZIP=${zip} -P ${PROJECT_SOURCE_DIR}/cmake/pack-windows.cmake
    BYPRODUCTS ${zip}
    VERBATIM)
  add_dependencies(zip-windows-${width} release-windows-${width})
endforeach()
