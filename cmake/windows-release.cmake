# `windows-release`: both Windows widths built for release and packed, each into a zip with the
# program, a short README for Windows users and sample data files. The stand-in device library is
# left out on purpose: beside the program it would be loaded instead of the maker's.

include(${PROJECT_SOURCE_DIR}/cmake/windows-build.cmake)

# The zips are the same byte for byte whenever and wherever the same commit is built: their entries
# carry the commit's time, not the build's.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit_time)
  message(WARNING "no git history: the zip entries get a fixed date")
  set(commit_time 1767225600)  # 2026-01-01
endif()

set(zips "")
foreach(width x64 x86)
  set(dir ${PROJECT_BINARY_DIR}/windows-${width})
  portpulse_windows_build(release-windows-${width} ${width} ${dir})
  set(zip ${PROJECT_BINARY_DIR}/portpulse-${PROJECT_VERSION}-windows-${width}.zip)
  add_custom_target(zip-windows-${width} ALL
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${dir}/portpulse.exe -DWIDTH=${width}
      -DVERSION=${PROJECT_VERSION} -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
      -DZIP=${zip} -DSOURCE_EPOCH=${commit_time} -P ${PROJECT_SOURCE_DIR}/cmake/pack-windows.cmake
    BYPRODUCTS ${zip}
    VERBATIM)
  add_dependencies(zip-windows-${width} release-windows-${width})
  list(APPEND zips ${zip})
endforeach()

# SHA256SUMS beside the zips, in the format sha256sum -c reads.
add_custom_target(release-checksums ALL
  COMMAND ${CMAKE_COMMAND} -DOUT=${PROJECT_BINARY_DIR}/SHA256SUMS "-DFILES=${zips}"
    -P ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/SHA256SUMS
  VERBATIM)
add_dependencies(release-checksums zip-windows-x64 zip-windows-x86)
