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
    std::string not_begun_anew;
    EXPECT_EQ(AppendToLog(path.string(), line, header, 1024 * 1024, not_begun_anew),
              LogState::kAppended);
    EXPECT_EQ(not_begun_anew, "");
    EXPECT_EQ(Bytes(path), c.after);
  }
  std::filesystem::remove(path);
}

// A full log is begun anew in place: its lines go over the older half's, and the log itself, the
// same file, starts again with the header. Where the older half cannot be written the line goes at
// the end of the full log, and the caller is told why: no line is lost.
TEST(RunLogTest, FullLogIsBegunAnewInPlaceOrKeptWhole) {
  const std::string end = TextLineEnd();
  const std::string header = "time\tstatus" + end;
  const std::string line = "2027\t0" + end;
  const std::string full = header + std::string(100, 'x') + end;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("portpulse-run-log-full-" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  const std::filesystem::path path = folder / "portpulse.log";
  const std::filesystem::path older = folder / "portpulse.log.1";
  for (const char* before : {"none", "longer", "a folder"}) {
    SCOPED_TRACE(before);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    { std::ofstream(path, std::ios::binary) << full; }
    if (std::string(before) == "longer") {
      std::ofstream(older, std::ios::binary) << std::string(500, 'o');
    }
    if (std::string(before) == "a folder") std::filesystem::create_directories(older / "kept");
    std::string not_begun_anew;
    EXPECT_EQ(AppendToLog(path.string(), line, header, full.size(), not_begun_anew),
              LogState::kAppended);
    if (std::string(before) == "a folder") {
      EXPECT_NE(not_begun_anew.find("cannot write \"" + older.string() + "\": "), std::string::npos)
          << not_begun_anew;
      EXPECT_EQ(Bytes(path), full + line);
    } else {
      EXPECT_EQ(not_begun_anew, "");
      EXPECT_EQ(Bytes(older), full);
      EXPECT_EQ(Bytes(path), header + line);
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace portpulse
