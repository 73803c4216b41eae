# The unit tests that every build runs in process (text_tests on Linux, unit-tests on Windows).
set(portpulse_unit_test_sources
  text_test.cpp report_text_test.cpp end_request_states_test.cpp run_record_test.cpp
  rewrite_in_place_test.cpp run_log_test.cpp left_set_word_test.cpp)
list(TRANSFORM portpulse_unit_test_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
