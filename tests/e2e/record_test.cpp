// The record of the runs: kept only where its file exists, and begun anew past 1 MiB with the
// rights of its two files alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// A record of every run, kept only by whoever makes its file: each run, counted or a test pulse,
// failed or not, adds one line.
TEST_F(RunTest, RunRecordIsKeptOnlyWhereItsFileExists) {
  WritePort();
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kRunLog))) << "a record nobody asked for";

  WriteFile(kRunLog, "");
  ExpectSilentSuccess(Run());
  EXPECT_EQ(Run({}, {"--test-pulse"}).status, kOk);
  WriteFile(kTallyFile, "4x");
  RunResult failed = Run();
  EXPECT_EQ(failed.status, kDataError);
  EXPECT_EQ(Run({}, {"--check"}).status, kDataError);  // a check is no run: it records nothing

  const std::string log = ReadFile(kRunLog);
  const std::string end = target_.windows() ? "\r\n" : "\n";
  EXPECT_EQ(log.rfind(kRunLogHeader + end, 0), 0u) << log;
  std::vector<std::vector<std::string>> records = RunRecords(log);
  ASSERT_EQ(records.size(), 3u) << log;
  const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const std::vector<std::string>& record : records) {
    EXPECT_TRUE(std::regex_match(record[0], iso_time)) << record[0];
    EXPECT_EQ(record[2], "\"" + port() + "\"");
  }
  EXPECT_EQ(records[0][1], "0");
  EXPECT_EQ(records[0][3], "42 -> 43");
  EXPECT_EQ(records[0][5], "-");
  EXPECT_EQ(records[1][1], "0");
  EXPECT_EQ(records[1][3], "unchanged");
  EXPECT_EQ(records[1][5], "-");
  for (int i : {0, 1}) {
    const double pulse_ms = std::stod(records[i][4]);
    EXPECT_GE(pulse_ms, 300.0) << records[i][4];
    EXPECT_LT(pulse_ms, 400.0) << records[i][4];
  }
  EXPECT_EQ(records[2][1], "65");
  EXPECT_EQ(records[2][3], "unchanged");
  EXPECT_EQ(records[2][4], "-");
  EXPECT_NE(failed.errors.find(records[2][5]), std::string::npos) << records[2][5];
  EXPECT_EQ(records[2][5].rfind("portpulse: cannot read \"", 0), 0u) << records[2][5];
}

TEST_F(RunTest, RunRecordPastOneMebibyteBeginsAnew) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(std::string(kRunLog) + ".1"), full);
  std::vector<std::vector<std::string>> records = RunRecords(ReadFile(kRunLog));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][3], "41 -> 42");
}

// A full record that cannot be begun anew is a warning: the run pulsed and counted, says so, and
// its line goes at the end of the full record rather than nowhere; --check says so beforehand.
TEST_F(RunTest, RunRecordThatCannotBeBegunAnewIsAWarning) {
  WritePort();
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  // Where the full log's lines would go lies a folder.
  std::filesystem::create_directories(ProgramFile(std::string(kRunLog) + ".1") / "kept");
  const std::string cannot =
      "cannot write \"" + target_.HostPath(ProgramFile(std::string(kRunLog) + ".1")) + "\": ";
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.errors;
  EXPECT_NE(check.output.find("warning: once the record is full (1 MiB) this account cannot "
                              "begin it anew: " +
                              cannot),
            std::string::npos)
      << check.output;
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: warning: the record is full and cannot be begun anew: " +
                               cannot),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("; this run's line is at the end of the full record, and its status "
                               "is its own"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  EXPECT_EQ(DeviceCalls().size(), 4u);
  const std::string log = ReadFile(kRunLog);
  EXPECT_EQ(log.substr(0, full.size()), full);
  EXPECT_NE(log.find("41 -> 42", full.size()), std::string::npos);
}

// The narrowest rights that keep a record: an account that may write the tally and the record's two
// files and nothing else in the program's folder (no file made, renamed or removed there) begins a
// full record anew all the same, and the record keeps its owner and mode. Without the older half,
// which it may not make, the check and each run say so, and no line is lost.
TEST_F(LinuxUnprivilegedTest, FullRecordIsBegunAnewWithWriteRightsOnItsTwoFilesAlone) {
  WriteFile(kTallyFile, "41");
  const std::string full(1024 * 1024, 'x');
  WriteFile(kRunLog, full);
  WriteFile(std::string(kRunLog) + ".1", "older\n");
  const std::vector<std::string> user = AsUser();
  for (const char* name : {kRunLog, kTallyFile}) {
    fs::permissions(ProgramFile(name), fs::perms::owner_read | fs::perms::owner_write);
  }
  fs::permissions(ProgramFile(std::string(kRunLog) + ".1"),
                  fs::perms::owner_read | fs::perms::owner_write);
  // The folder: read and enter, nothing more.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  struct stat before;
  ASSERT_EQ(stat(ProgramFile(kRunLog).c_str(), &before), 0);
  RunResult check = Wait(Start({}, {"--check"}, user));
  EXPECT_EQ(check.status, kOk) << check.output;
  EXPECT_EQ(check.output.find("warning:"), std::string::npos) << check.output;
  RunResult run = Wait(Start({}, {}, user));
  EXPECT_EQ(run.status, kOk) << run.errors;
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(ReadFile(std::string(kRunLog) + ".1"), full);
  EXPECT_NE(ReadFile(kRunLog).find("41 -> 42"), std::string::npos);
  EXPECT_LT(ReadFile(kRunLog).size(), 4096u);
  struct stat after;
  ASSERT_EQ(stat(ProgramFile(kRunLog).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);

  // Without the older half, which the account may not make there.
  fs::permissions(dir_, fs::perms::owner_all);
  fs::remove(ProgramFile(std::string(kRunLog) + ".1"));
  WriteFile(kRunLog, full);
  EXPECT_EQ(lchown(ProgramFile(kRunLog).c_str(), 65534, 65534), 0);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  check = Wait(Start({}, {"--check"}, user));
  EXPECT_EQ(check.status, kReadyWithWarnings) << check.output;
  EXPECT_NE(check.output.find("this account cannot begin it anew: cannot make \""),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("Permission denied"), std::string::npos) << check.output;
  run = Wait(Start({}, {}, user));
  EXPECT_EQ(run.status, kOk) << run.errors;
  EXPECT_NE(run.errors.find("warning: the record is full and cannot be begun anew"),
            std::string::npos)
      << run.errors;
  EXPECT_EQ(ReadFile(kRunLog).substr(0, full.size()), full);
  EXPECT_NE(ReadFile(kRunLog).find("42 -> 43", full.size()), std::string::npos);
  fs::permissions(dir_, fs::perms::owner_all);
}

}  // namespace
}  // namespace portpulse::testing
