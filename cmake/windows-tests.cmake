# The end-to-end suites against both Windows builds, run under wine. The two cross builds are
# made as sub-builds of this one, so that the one test command covers every build.

set(windows_missing "")
foreach(tool x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ wine wineboot wineserver)
  string(MAKE_C_IDENTIFIER "${tool}" var)
  find_program(PORTPULSE_TOOL_${var} ${tool})
  if(NOT PORTPULSE_TOOL_${var})
    list(APPEND windows_missing ${tool})
  endif()
endforeach()

if(windows_missing)
  string(REPLACE ";" ", " windows_missing "${windows_missing}")
  set(reason "Windows suites skipped: ${windows_missing} not installed")
  message(STATUS "${reason}")
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "${reason}; CI must run them (see .ci/run)")
  endif()
  add_test(NAME windows.skipped COMMAND ${CMAKE_COMMAND} -E echo "${reason}")
  set_tests_properties(windows.skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
  return()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/windows-build.cmake)

set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME windows.wineprefix
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/make-wine-prefix.sh ${wine_prefix})
set_tests_properties(windows.wineprefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)

add_executable(run_windows_tests run_windows_test.cpp)
target_link_libraries(run_windows_tests PRIVATE run_fixture GTest::gtest_main)
set_target_properties(run_windows_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

foreach(width x64 x86)
  set(dir ${CMAKE_BINARY_DIR}/windows-${width})
  portpulse_windows_build(portpulse-windows-${width} ${width} ${dir})
  foreach(suite run_tests run_interrupt_tests run_windows_tests)
    add_dependencies(${suite} portpulse-windows-${width})
  endforeach()
  set(PORTPULSE_E2E_PROPERTIES FIXTURES_REQUIRED wine)
  set(PORTPULSE_E2E_WINEPREFIX ${wine_prefix})
  portpulse_e2e_target(windows-${width} ${dir}/portpulse.exe ${dir}/AduHid.dll
    ${dir}/variants/no-write/AduHid.dll wine run_tests run_interrupt_tests run_windows_tests)
endforeach()
