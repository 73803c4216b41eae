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
