# The end-to-end suites against both Windows builds, run under wine. Each cross build is a test of
# its own, the setup of a fixture that the suites need, so that a compile error in a Windows-only
# file fails that build's tests and nothing else.

set(windows_missing "")
foreach(tool x86_64-w64-mingw32-g++-win32 i686-w64-mingw32-g++-win32 wine wineboot wineserver)
  string(MAKE_C_IDENTIFIER "${tool}" var)
  find_program(PORTPULSE_TOOL_${var} ${tool})
  if(NOT PORTPULSE_TOOL_${var})
    list(APPEND windows_missing ${tool})
  endif()
endforeach()

if(windows_missing)
  string(REPLACE ";" ", " windows_missing "${windows_missing}")
  set(reason "Windows suites skipped: ${windows_missing} not installed")
  # CI looks for this test and fails when it is there (see .ci/run).
  message(STATUS "${reason}")
  add_test(NAME windows.skipped COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
  set_tests_properties(windows.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
  return()
endif()

set(wine_prefix ${PROJECT_BINARY_DIR}/wineprefix)
add_test(NAME windows.wineprefix
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/make-wine-prefix.sh ${wine_prefix})
# One fixture for the prefix and both builds: the x64 suite also runs the x86 stand-in (a library of
# the wrong width) and the other way round.
set_tests_properties(windows.wineprefix PROPERTIES FIXTURES_SETUP windows TIMEOUT 600)

foreach(width x64 x86)
  set(dir ${PROJECT_BINARY_DIR}/windows-${width})
  if(width STREQUAL "x64")
    set(other x86)
    set(handle 140668768878593)  # the stand-in's pointer-sized handle, 0x7ff000000001
  else()
    set(other x64)
    set(handle 1)
  endif()
  add_test(NAME windows-${width}.build
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWIDTH=${width} -DBINARY_DIR=${dir}
      "-DOPTIONS=-DPORTPULSE_STANDIN=ON|-DPORTPULSE_WINDOWS_TEST_PROGRAMS=ON|-DPORTPULSE_WERROR=${PORTPULSE_WERROR}"
      -P ${PROJECT_SOURCE_DIR}/cmake/cross-build.cmake)
  set_tests_properties(windows-${width}.build PROPERTIES FIXTURES_SETUP windows TIMEOUT 900)
  portpulse_e2e_target(windows-${width}
    SYSTEM windows
    PROGRAM ${dir}/portpulse.exe
    STANDIN_DIR ${dir}/standin
    LAUNCHER wine
    WINEPREFIX ${wine_prefix}
    HANDLE ${handle}
    SETTINGS "windows7_program=${dir}/portpulse-windows7.exe"
             "hold_file=${dir}/hold-file.exe"
             "start_unattended=${dir}/start-unattended.exe"
             "send_session_message=${dir}/send-session-message.exe"
             "version=${PROJECT_VERSION}"
             "other_width_standin=${PROJECT_BINARY_DIR}/windows-${other}/standin/AduHid.dll"
    FIXTURES windows)
  # The unit tests of this width, under wine: judged by what GoogleTest prints, not wine's status.
  add_test(NAME windows-${width}.UnitTests
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix} WINEDEBUG=-all
      wine ${dir}/unit-tests.exe)
  set_tests_properties(windows-${width}.UnitTests PROPERTIES FIXTURES_REQUIRED windows TIMEOUT 300
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  # The same unit tests built for Debug, so that the program's own checks of its rules (its
  # asserts) run on Windows too: a build of their own, the setup of a fixture of their own.
  set(debug_dir ${PROJECT_BINARY_DIR}/windows-${width}-debug)
  add_test(NAME windows-${width}.build-debug
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWIDTH=${width}
      -DBINARY_DIR=${debug_dir}
      "-DOPTIONS=-DCMAKE_BUILD_TYPE=Debug|-DPORTPULSE_WINDOWS_TEST_PROGRAMS=ON|-DPORTPULSE_WERROR=${PORTPULSE_WERROR}"
      -DBUILD_TARGET=unit-tests -P ${PROJECT_SOURCE_DIR}/cmake/cross-build.cmake)
  set_tests_properties(windows-${width}.build-debug PROPERTIES FIXTURES_SETUP windows-debug-${width}
    TIMEOUT 900)
  add_test(NAME windows-${width}.UnitTestsDebug
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix} WINEDEBUG=-all
      wine ${debug_dir}/unit-tests.exe)
  set_tests_properties(windows-${width}.UnitTestsDebug PROPERTIES
    FIXTURES_REQUIRED "windows;windows-debug-${width}" TIMEOUT 300
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  add_test(NAME windows-${width}.UnitTestsWindows7
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix} WINEDEBUG=-all
      wine ${dir}/unit-tests-windows7.exe)
  set_tests_properties(windows-${width}.UnitTestsWindows7 PROPERTIES FIXTURES_REQUIRED windows
    TIMEOUT 300
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ tests?\\."
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endforeach()
