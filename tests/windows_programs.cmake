# Windows programs that only the tests use, built in the Windows test builds beside the program.

# The program as it runs on Windows 7 SP1 without updates: libraries by full path, the waitable
# timer at the system tick.
portpulse_program(portpulse-windows7 ${PROJECT_SOURCE_DIR}/tests/windows7_features_windows.cpp)

# Holds a file open without sharing it, as a spreadsheet or a backup tool may.
add_executable(hold-file ${PROJECT_SOURCE_DIR}/tests/hold_file_windows.cpp)
target_link_options(hold-file PRIVATE -static -municode)

# Starts a program with no standard handles and no console, as Task Scheduler does.
add_executable(start-unattended ${PROJECT_SOURCE_DIR}/tests/start_unattended_windows.cpp)
target_link_options(start-unattended PRIVATE -static -municode)

# Sends the hidden window the messages of the session's end, during the pulse.
add_executable(send-session-message ${PROJECT_SOURCE_DIR}/tests/send_session_message_windows.cpp
                                    ${PROJECT_SOURCE_DIR}/os/monotonic_clock_windows.cpp)
target_include_directories(send-session-message PRIVATE ${PROJECT_SOURCE_DIR})
target_link_options(send-session-message PRIVATE -static)

# The unit tests (line reading, tally text, report text, the end-request states, the run record's
# line, what is asked of the loader) built for Windows, to run under wine: the C runtime there parses and prints numbers its own
# way. GoogleTest from the sources Debian's googletest package ships, built for this width.
set(googletest_sources /usr/src/googletest/googletest)
if(EXISTS ${googletest_sources}/CMakeLists.txt)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${googletest_sources} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Not our code: built without our warnings, which are errors here. Its one use of std::mutex,
  # which the win32-thread-model compilers lack, is replaced by a Windows event.
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")
  target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
  target_compile_options(gtest PUBLIC
    -include ${PROJECT_SOURCE_DIR}/tests/gtest_notification_win32.h)
  include(${PROJECT_SOURCE_DIR}/tests/unit_test_sources.cmake)
  add_executable(unit-tests ${portpulse_unit_test_sources}
    ${PROJECT_SOURCE_DIR}/tests/loader_windows_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/lock_file_rights_windows_test.cpp
    ${PROJECT_SOURCE_DIR}/os/windows_features_windows.cpp)
  target_include_directories(unit-tests PRIVATE ${PROJECT_SOURCE_DIR})
  # advapi32 for the tests' own reading of an access list.
  target_link_libraries(unit-tests PRIVATE portpulse_core gtest_main advapi32)
  target_link_options(unit-tests PRIVATE -static)
  # What is asked of the loader, as on Windows 7 without updates.
  add_executable(unit-tests-windows7 ${PROJECT_SOURCE_DIR}/tests/loader_windows_test.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/windows7_features_windows.cpp)
  target_include_directories(unit-tests-windows7 PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(unit-tests-windows7 PRIVATE portpulse_core gtest_main)
  target_link_options(unit-tests-windows7 PRIVATE -static)
endif()
