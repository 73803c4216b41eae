// What the two files' first lines may hold, and the clear errors of files that cannot be used:
// the tally and the device are left alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/linux_run_fixture.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// Each test puts the port file and the tally file into one bad state, runs the real program once
// or more, and judges it by exit status, report text and what is left on disk. States that plain
// contents can express go through a table: a case gives the bytes of both files, and one
// parameterized test writes them, runs and compares. States that contents cannot express, such as
// a directory, a FIFO or missing read permission, are built by tests of their own. The files must
// be in place before the run starts, since nothing is changed while it lasts.
struct DataErrorCase : NamedCase {
  std::optional<std::string> port;   // nothing: no such file
  std::optional<std::string> tally;  // nothing: no such file
  // In the table, 66 goes with a file that is missing or empty, and 65 with one whose contents
  // cannot be used.
  int status;
  std::string message;  // part of the one line of report
};

class DataErrorTest : public RunTest, public ::testing::WithParamInterface<DataErrorCase> {};

TEST_P(DataErrorTest, EndsRunLeavingTallyAndDeviceAlone) {
  const DataErrorCase& c = GetParam();
  // An empty string still creates a file, of zero bytes; only nullopt leaves it out. That keeps
  // the "Empty" and "Missing" cases apart.
  if (c.port) WriteFile(kPortFile, *c.port);
  if (c.tally) WriteFile(kTallyFile, *c.tally);
  RunResult result = Run();
  EXPECT_EQ(result.status, c.status);
  EXPECT_NE(result.errors.find("portpulse: cannot "), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  // The cases with overlong lines feed in 65537 bytes or 4 MiB of digits, so a report that quoted
  // the line whole would go far past this bound.
  EXPECT_LT(result.errors.size(), 400u) << "the report quotes too much";
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  if (c.tally) {
    // Compared byte for byte, so even a rewrite that only changed spaces or the line end would
    // fail.
    EXPECT_EQ(ReadFile(kTallyFile), *c.tally);
  } else {
    EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  }
  EXPECT_FALSE(LibraryWasLoaded());
}

// The UTF-16 contents hold zero bytes, so their strings are built with an explicit length; without
// it they would end at the first zero. The big-endian one is split into pieces because "\04" would
// be read as a single octal escape. Joined, its four bytes are 00 34 00 31, which is "41" after
// the mark FE FF.
INSTANTIATE_TEST_SUITE_P(
    Table, DataErrorTest,
    ::testing::Values(
        DataErrorCase{"PortFileMissing", std::nullopt, "41", 66, "Port Number.txt\": "},
        DataErrorCase{"PortFileEmpty", "", "41", 66, "Port Number.txt\": the file is empty"},
        DataErrorCase{"TallyFileMissing", "1", std::nullopt, 66, "Drovik Tally.txt\": "},
        DataErrorCase{"TallyFileEmpty", "1", "", 66, "Drovik Tally.txt\": the file is empty"},
        DataErrorCase{"TallyNotANumber", "1", " 4x\r\n", 65, "first line \" 4x\" is not a number"},
        DataErrorCase{"TallyFirstLineEmpty", "1", "\r\n41\r\n", 65,
                      "first line \"\" is not a number"},
        DataErrorCase{"TallyInfinity", "1", "inf", 65, "is not a number"},
        // One more would be the same double, or the value read was already rounded down.
        DataErrorCase{"TallyAtTheLastExactCount", "1", " 9007199254740992 \r\n", 65,
                      "the tally \" 9007199254740992 \" is 2^53 (9007199254740992) or more"},
        DataErrorCase{"TallyPastTheLastExactCount", "1", "9007199254740993", 65,
                      "is 2^53 (9007199254740992) or more"},
        DataErrorCase{"TallyAtTheLastNegativeCount", "1", "-9007199254740992", 65,
                      "is -2^53 (-9007199254740992) or less: there a count cannot go up by exactly "
                      "one; the tally is unchanged"},
        DataErrorCase{"TallyHex", "1", "0x10", 65, "is not a number"},
        DataErrorCase{"TallyBytesOfTheCodePageEscaped", "1", "caf\xe9", 65,
                      "first line \"caf\\xe9\" is not a number"},
        DataErrorCase{"PortLineTooLong", std::string(kMostLine + 1, '7'), "41", 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"PortLineTooLongAfterAByteOrderMark",
                      "\xef\xbb\xbf" + std::string(kMostLine + 1, '7') + "\r\n", "41", 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"TallyLineTooLong", "1", std::string(4 << 20, '7'), 65,
                      "the first line is longer than 65536 bytes"},
        DataErrorCase{"PortFileUtf16", "\xff\xfe" + std::string("1\0\r\0\n\0", 6), "41", 65,
                      "is UTF-16 text; save it as ANSI or UTF-8"},
        DataErrorCase{"TallyFileUtf16", "1",
                      "\xfe\xff" + std::string("\0"
                                               "4\0"
                                               "1",
                                               4),
                      65, "is UTF-16 text; save it as ANSI or UTF-8"}),
    CaseName{});

// A directory where a data file should be is named as such, not as a matter of access rights.
TEST_F(RunTest, DirectoryInPlaceOfADataFileIsAClearError) {
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    WritePort();
    WriteFile(kTallyFile, "41");
    // The name has to be free first: a directory cannot be created where a file already stands.
    std::filesystem::remove(ProgramFile(name));
    std::filesystem::create_directory(ProgramFile(name));
    RunResult result = Run();
    EXPECT_EQ(result.status, kNoInput);
    EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded());
    // The next pass writes both files afresh, which a directory left under that name would
    // prevent.
    std::filesystem::remove(ProgramFile(name));
  }
}

// A missing tally is never made: the report says what the file must hold.
TEST_F(RunTest, MissingTallySaysWhatTheFileMustHold) {
  WritePort();
  for (const char* args : {"", "--check"}) {
    // The empty string stands for a plain run. It must not be passed on, as the program would then
    // get one empty argument instead of none.
    RunResult result = args[0] ? Run({}, {args}) : Run();
    EXPECT_EQ(result.status, kNoInput) << result.errors;
    EXPECT_NE(result.errors.find("Drovik Tally.txt\": "), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("; the tally file must exist and hold the count so far on its "
                                 "first line (for example 0)"),
              std::string::npos)
        << result.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(ProgramFile(kTallyFile)));
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST_F(LinuxUnprivilegedTest, UnreadablePortFileIsAnError) {
  WriteFile(kTallyFile, "41");
  // Mode bits do not stop root from reading, so the run is started through AsUser() to make the
  // refusal real.
  fs::permissions(ProgramFile(kPortFile), fs::perms::none);
  RunResult result = Wait(Start({}, {}, AsUser()));
  EXPECT_EQ(result.status, kNoInput) << result.errors;
  EXPECT_NE(result.errors.find("Permission denied"), std::string::npos) << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
}

struct OddFileCase : NamedCase {
  const char* file;
  int status;
};

class LinuxOddFileTest : public LinuxRunTest, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(LinuxOddFileTest, IsAClearErrorNeverAHang) {
  // With the FIFO in the port file's place, a valid tally leaves the port file as the only thing
  // to complain of.
  if (std::string(GetParam().file) != kTallyFile) WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(GetParam().file));
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
  // run that simply opened the file would hang instead of reporting. mkfifo also fails if the name
  // exists, hence the removal before it; removing a file that is not there is no error.
  ASSERT_EQ(mkfifo(ProgramFile(GetParam().file).c_str(), 0644), 0);
  RunResult result = Run();
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_NE(result.errors.find("not a regular file"), std::string::npos) << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(Fifo, LinuxOddFileTest,
                         ::testing::Values(OddFileCase{"PortFile", kPortFile, kNoInput},
                                           OddFileCase{"TallyFile", kTallyFile, kNoInput}),
                         CaseName{});

}  // namespace
}  // namespace portpulse::testing
