// What only the Linux build can show: access rights, crash safety at every step of the tally
// update.

#include <gtest/gtest.h>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {}  // namespace
}  // namespace portpulse::testing
