// The end-to-end programs' main. Run by hand without a filter, a program runs the cases of the
// build it tests and leaves out the other system's suites, as the registration for CTest does
// (portpulse_e2e_target in CMakeLists.txt, which gives every run a filter of its own).

#include <gtest/gtest.h>

#include "tests/run_fixture.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(filter) == "*") {
    ::testing::GTEST_FLAG(filter) = portpulse::testing::Target::Get().windows()
                                        ? "-Linux*:*/Linux*.*"
                                        : "-Windows*:*/Windows*.*";
  }
  return RUN_ALL_TESTS();
}
