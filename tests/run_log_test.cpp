// The record's append, in process, against a log whose end a power cut left unfinished.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "datafiles/run_log.h"
#include "os/file_system.h"

namespace portpulse {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The next line starts on a line of its own, whatever the last one was left as, so that every
// line but a cut one keeps its fields.
TEST(RunLogTest, NextLineStartsOnALineOfItsOwn) {
  const std::string end = TextLineEnd();
  const std::string header = "time\tstatus" + end;
  const std::string line = "2027\t0" + end;
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"Empty", "", header + line},
      {"Whole", header + "2026\t0" + end, header + "2026\t0" + end + line},
      {"CutShort", header + "2026\t", header + "2026\t" + end + line},
      // Its new length reached the disk before its bytes.
      {"NulFilled", header + std::string(5, '\0'), header + std::string(5, '\0') + end + line},
  };
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("portpulse-run-log-test-" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before; }
    EXPECT_EQ(AppendToLog(path.string(), line, header, 1024 * 1024), LogState::kAppended);
    EXPECT_EQ(Bytes(path), c.after);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace portpulse
