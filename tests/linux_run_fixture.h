#pragma once

// What the cases that only the Linux build can show share. A suite whose name begins with "Linux"
// runs against the Linux build alone.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {

class LinuxRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    WritePort();
  }
};

// Root is not stopped by file modes, so such runs are made as an unprivileged user who owns the
// whole test tree.
class LinuxUnprivilegedTest : public LinuxRunTest {
 protected:
  std::vector<std::string> AsUser() {
    if (geteuid() != 0) return {};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      EXPECT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(lchown(root_.c_str(), 65534, 65534), 0);
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
};

}  // namespace portpulse::testing
