# `windows-release`: both Windows widths built for release and packed, each into a zip and a Windows
# Installer package with the program, a short README for Windows users, the licence, the changelog
# and sample data files. The stand-in device library is left out on purpose: beside the program it
# would be loaded instead of the maker's. The packages are installed, repaired, upgraded and
# removed under wine by the release's tests (PORTPULSE_MSI_TESTS).

include(${PROJECT_SOURCE_DIR}/cmake/windows-build.cmake)

# The zips and the packages are the same byte for byte whenever and wherever the same commit is
# built: they carry the commit's time, not the build's.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%H
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT commit_time)
  message(WARNING "no git history: the zip entries and the packages get a fixed date")
  set(commit_time 1767225600)  # 2026-01-01
  set(commit none)
endif()
option(PORTPULSE_MSI_TESTS "Install, repair, upgrade and remove the packages under wine" ON)
# The organisation's code-signing certificate, where the release is to be signed: a PKCS#12 file,
# named here or by the environment at the first configure; its password is read from the
# environment (PORTPULSE_SIGN_PASSWORD) when the release is packed, and kept nowhere.
set(PORTPULSE_SIGN_PFX "$ENV{PORTPULSE_SIGN_PFX}" CACHE FILEPATH
  "PKCS#12 certificate that signs portpulse.exe and the packages (empty: unsigned)")
if(PORTPULSE_SIGN_PFX)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  message(STATUS "the release is signed with ${PORTPULSE_SIGN_PFX}")
endif()
# A version below any release's, for the packages the tests upgrade from.
set(older_version 0.1.0)
if(PORTPULSE_MSI_TESTS)
  enable_testing()
endif()

set(packages "")
foreach(width x64 x86)
  set(dir ${PROJECT_BINARY_DIR}/windows-${width})
  portpulse_windows_build(release-windows-${width} ${width} ${dir})
  set(name portpulse-${PROJECT_VERSION}-windows-${width})
  set(zip ${PROJECT_BINARY_DIR}/${name}.zip)
  add_custom_target(zip-windows-${width} ALL
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${dir}/portpulse.exe -DWIDTH=${width}
      -DVERSION=${PROJECT_VERSION} -DREADME=${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE -DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md
      -DZIP=${zip} -DSOURCE_EPOCH=${commit_time} -DSIGN_PFX=${PORTPULSE_SIGN_PFX}
      -P ${PROJECT_SOURCE_DIR}/cmake/pack-windows.cmake
    BYPRODUCTS ${zip}
    VERBATIM)
  add_dependencies(zip-windows-${width} release-windows-${width})
  # The package takes what the zip holds, from the zip's staged folder.
  set(stage ${PROJECT_BINARY_DIR}/stage-${width}/${name})
  set(msi ${PROJECT_BINARY_DIR}/${name}.msi)
  set(older_msi ${PROJECT_BINARY_DIR}/msi-test/portpulse-${older_version}-windows-${width}.msi)
  set(pack_msi ${CMAKE_COMMAND} -DSTAGE=${stage} -DWIDTH=${width}
    -DWXS=${PROJECT_SOURCE_DIR}/packaging/windows/portpulse.wxs -DSOURCE_EPOCH=${commit_time}
    -DCOMMIT=${commit} -DSIGN_PFX=${PORTPULSE_SIGN_PFX})
  set(msi_script -P ${PROJECT_SOURCE_DIR}/cmake/pack-windows-msi.cmake)
  add_custom_target(msi-windows-${width} ALL
    COMMAND ${pack_msi} -DVERSION=${PROJECT_VERSION} -DMSI=${msi} ${msi_script}
    BYPRODUCTS ${msi}
    VERBATIM)
  add_dependencies(msi-windows-${width} zip-windows-${width})
  list(APPEND packages ${zip} ${msi})
  # The README.txt that an administrator copies commands from, as it lies in the zip and in the
  # package.
  add_test(NAME windows-${width}.ReadmeCommands
    COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DMSI=${msi} -DWIDTH=${width} -DVERSION=${PROJECT_VERSION}
      -DWORK=${PROJECT_BINARY_DIR}/readme-check/${width}
      -P ${PROJECT_SOURCE_DIR}/cmake/check-readme.cmake)
  if(PORTPULSE_SIGN_PFX)
    add_test(NAME windows-${width}.Signatures
      COMMAND ${CMAKE_COMMAND} -DZIP=${zip} -DMSI=${msi} -DPFX=${PORTPULSE_SIGN_PFX}
        -DWORK=${PROJECT_BINARY_DIR}/signature-check/${width}
        -P ${PROJECT_SOURCE_DIR}/cmake/check-signatures.cmake)
  endif()
  if(PORTPULSE_MSI_TESTS)
    # For the tests alone: an older package of the same width to upgrade from, and the stand-in
    # device library to run the installed program with. Neither is part of the release.
    add_custom_target(msi-test-windows-${width} ALL
      COMMAND ${pack_msi} -DVERSION=${older_version} -DMSI=${older_msi} ${msi_script}
      BYPRODUCTS ${older_msi}
      VERBATIM)
    add_dependencies(msi-test-windows-${width} msi-windows-${width})
    set(standin_dir ${PROJECT_BINARY_DIR}/msi-test/standin-${width})
    portpulse_windows_build(msi-test-standin-${width} ${width} ${standin_dir} ONLY AduHid
      -DPORTPULSE_STANDIN=ON)
    add_test(NAME windows-${width}.InstallerPackage
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/installer_package_test.sh ${width} ${msi}
        ${older_msi} ${standin_dir}/standin/AduHid.dll ${PROJECT_BINARY_DIR}/msi-test/${width})
    set_tests_properties(windows-${width}.InstallerPackage PROPERTIES TIMEOUT 900
      SKIP_RETURN_CODE 77)
  endif()
endforeach()

# The two widths' packages of this version apart from each other.
add_test(NAME windows.PackageCodes
  COMMAND ${CMAKE_COMMAND}
    -DX64=${PROJECT_BINARY_DIR}/portpulse-${PROJECT_VERSION}-windows-x64.msi
    -DX86=${PROJECT_BINARY_DIR}/portpulse-${PROJECT_VERSION}-windows-x86.msi
    -P ${PROJECT_SOURCE_DIR}/cmake/check-package-codes.cmake)

# SHA256SUMS beside the zips and the packages, in the format sha256sum -c reads.
add_custom_target(release-checksums ALL
  COMMAND ${CMAKE_COMMAND} -DOUT=${PROJECT_BINARY_DIR}/SHA256SUMS "-DFILES=${packages}"
    -P ${PROJECT_SOURCE_DIR}/cmake/checksums.cmake
  BYPRODUCTS ${PROJECT_BINARY_DIR}/SHA256SUMS
  VERBATIM)
add_dependencies(release-checksums msi-windows-x64 msi-windows-x86)
