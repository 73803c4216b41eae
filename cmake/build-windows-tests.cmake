# Configures and builds one Windows width for the tests: the program, the test-only programs and
# the stand-in device library. Run as a CTest fixture (see windows-tests.cmake).
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    -DPORTPULSE_STANDIN=ON -DPORTPULSE_WINDOWS_TEST_PROGRAMS=ON -DPORTPULSE_WERROR=${WERROR}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
