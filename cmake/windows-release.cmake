# `windows-release`: both Windows widths built for release and packed, each into a zip with the
# program, a short README for Windows users and sample data files. The stand-in device library is
# left out on purpose: beside the program it would be loaded instead of the maker's.

include(ExternalProject)
foreach(width x64 x86)
  if(width STREQUAL "x64")
    set(arch x86_64)
  else()
    set(arch i686)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/windows-${width})
  ExternalProject_Add(release-windows-${width}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DBUILD_TESTING=OFF
      -DPORTPULSE_WERROR=${PORTPULSE_WERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target portpulse
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  set(zip ${CMAKE_BINARY_DIR}/portpulse-${PROJECT_VERSION}-windows-${width}.zip)
  add_custom_target(zip-windows-${width} ALL
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${dir}/portpulse.exe -DWIDTH=${width}
      -DVERSION=${PROJECT_VERSION} -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      -DZIP=${zip} -P ${PROJECT_SOURCE_DIR}/cmake/pack-windows.cmake
    BYPRODUCTS ${zip}
    VERBATIM)
  add_dependencies(zip-windows-${width} release-windows-${width})
endforeach()
