// The whole run, end to end, against the built program and the stand-in device library.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// Checks one complete run's calls: open, set, reset at least 300 ms later, close.
void ExpectPulse(const std::vector<DeviceCall>& calls, const std::string& set,
                 const std::string& reset, const std::string& handle = "1") {
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_EQ(calls[0].args.at("unused"), "1");
  const std::string* commands[] = {&set, &reset};
  for (int i = 0; i < 2; ++i) {
    const DeviceCall& write = calls[1 + i];
    EXPECT_EQ(write.name, "WriteAduDevice");
    EXPECT_EQ(write.args.at("handle"), handle);
    EXPECT_EQ(write.args.at("bytes"), Hex(*commands[i]));
    EXPECT_EQ(write.args.at("count"), std::to_string(commands[i]->size()));
    EXPECT_EQ(write.args.at("written"), "0");
    EXPECT_EQ(write.args.at("timeout"), "500");
  }
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(calls[3].name, "CloseAduDevice");
  EXPECT_EQ(calls[3].args.at("handle"), handle);
}

// A run that succeeded says nothing (wine may add its own lines, but never ours).
void ExpectSilentSuccess(const RunResult& result) {
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.errors.find("portpulse:"), std::string::npos) << result.errors;
  if (!Target::Get().windows()) {
    EXPECT_EQ(result.errors, "");
  }
}

struct PortCase {
  const char* name;
  std::string file;
  std::string set;
  std::string reset;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortTextTest : public RunTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTextTest, SendsSetThenResetAtLeast300msLater) {
  WriteFile("Port Number.txt", GetParam().file);
  WriteFile("Drovik Tally.txt", "41");
  ExpectSilentSuccess(Run({}, {"--ignored", "arguments"}));
  ExpectPulse(DeviceCalls(), GetParam().set, GetParam().reset);
  EXPECT_EQ(DeviceCalls().back().args.at("ports"), "none");
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
  EXPECT_EQ(ReadFile("Port Number.txt"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTextTest,
    ::testing::Values(PortCase{"OneWithLineEnd", "1\r\n", "sk1", "rk1"},
                      PortCase{"TwoWithoutLineEnd", "2", "sk2", "rk2"},
                      PortCase{"FurtherLinesIgnored", "7\r\n3\r\nx", "sk7", "rk7"},
                      PortCase{"EmptyFirstLine", "\r\n5\r\n", "sk", "rk"},
                      PortCase{"BlanksKept", " 12 \r\n", "sk 12 ", "rk 12 "},
                      PortCase{"LoneLineFeedsBelongToTheLine", "3\n4\n", "sk3\n4\n", "rk3\n4\n"},
                      PortCase{"EightBitBytesPassUnchanged", "\xe9\r\n", "sk\xe9", "rk\xe9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TallyCase {
  const char* name;
  std::string before;
  std::string after;
};

void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

class TallyTest : public RunTest, public ::testing::WithParamInterface<TallyCase> {};

TEST_P(TallyTest, AdvancesByOne) {
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", GetParam().before);
  ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TallyTest,
    ::testing::Values(
        TallyCase{"Plain", "41", " 42 \r\n"}, TallyCase{"AsWritten", " 42 \r\n", " 43 \r\n"},
        TallyCase{"MadeByEcho", "41\n", " 42 \r\n"}, TallyCase{"TabsAround", "\t7\t", " 8 \r\n"},
        TallyCase{"Negative", "-3", "-2 \r\n"}, TallyCase{"Fraction", "2.5", " 3.5 \r\n"},
        TallyCase{"NoExponentForWholeValues", "999999", " 1000000 \r\n"},
        TallyCase{"LongerOldContentIsCut", "7\r\nold second line\r\n", " 8 \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, TallyAdvancesOnEveryRun) {
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "0");
  for (int i = 0; i < 3; ++i) ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 3 \r\n");
}

struct DeviceFailureCase {
  const char* name;
  const char* variable;
  std::string handle;
  std::string write_result;
};

void PrintTo(const DeviceFailureCase& c, std::ostream* os) { *os << c.name; }

class DeviceFailureTest : public RunTest,
                          public ::testing::WithParamInterface<DeviceFailureCase> {};

TEST_P(DeviceFailureTest, RunGoesOnUnchanged) {
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "41");
  ExpectSilentSuccess(Run({{GetParam().variable, "1"}}));
  std::vector<DeviceCall> calls = DeviceCalls();
  ExpectPulse(calls, "sk1", "rk1", GetParam().handle);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].args.at("result"), GetParam().write_result);
  EXPECT_EQ(calls[2].args.at("result"), GetParam().write_result);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceFailureTest,
    ::testing::Values(DeviceFailureCase{"OpenFails", "ADUHID_FAIL_OPEN", "-1", "0"},
                      DeviceFailureCase{"WritesFail", "ADUHID_FAIL_WRITE", "1", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, MissingLibraryFailsAtOpenAfterCounting) {
  std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, 69);
  EXPECT_NE(result.errors.find("portpulse: cannot load device library"), std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST_F(RunTest, MissingEntryPointFailsAtItsFirstCall) {
  std::filesystem::copy_file(target_.library_no_write,
                             ProgramFile(target_.library.filename().string()),
                             std::filesystem::copy_options::overwrite_existing);
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, 69);
  EXPECT_NE(result.errors.find("portpulse: cannot find WriteAduDevice in device library"),
            std::string::npos)
      << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
}

struct DataErrorCase {
  const char* name;
  const char* port;   // nullptr: no such file
  const char* tally;  // nullptr: no such file
  int status;
  std::string message;  // part of the one line of report
};

void PrintTo(const DataErrorCase& c, std::ostream* os) { *os << c.name; }

class DataErrorTest : public RunTest, public ::testing::WithParamInterface<DataErrorCase> {};

TEST_P(DataErrorTest, EndsRunLeavingTallyAndDeviceAlone) {
  const DataErrorCase& c = GetParam();
  if (c.port != nullptr) WriteFile("Port Number.txt", c.port);
  if (c.tally != nullptr) WriteFile("Drovik Tally.txt", c.tally);
  RunResult result = Run();
  EXPECT_EQ(result.status, c.status);
  EXPECT_NE(result.errors.find("portpulse: cannot read \""), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
  if (c.tally != nullptr) {
    EXPECT_EQ(ReadFile("Drovik Tally.txt"), c.tally);
  } else {
    EXPECT_FALSE(std::filesystem::exists(ProgramFile("Drovik Tally.txt")));
  }
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataErrorTest,
    ::testing::Values(
        DataErrorCase{"PortFileMissing", nullptr, "41", 66, "Port Number.txt\": "},
        DataErrorCase{"PortFileEmpty", "", "41", 66, "Port Number.txt\": the file is empty"},
        DataErrorCase{"TallyFileMissing", "1", nullptr, 66, "Drovik Tally.txt\": "},
        DataErrorCase{"TallyFileEmpty", "1", "", 66, "Drovik Tally.txt\": the file is empty"},
        DataErrorCase{"TallyNotANumber", "1", " 4x\r\n", 65, "first line \" 4x\" is not a number"},
        DataErrorCase{"TallyFirstLineEmpty", "1", "\r\n41\r\n", 65,
                      "first line \"\" is not a number"},
        DataErrorCase{"TallyInfinity", "1", "inf", 65, "is not a number"},
        DataErrorCase{"TallyHex", "1", "0x10", 65, "is not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, ReportIsOneLineNamingTheFileAndTheSystemsReason) {
  WriteFile("Drovik Tally.txt", "41");
  RunResult result = Run();
  const std::string file = "Port Number.txt\": ";
  size_t at = result.errors.find(file);
  ASSERT_NE(at, std::string::npos) << result.errors;
  size_t end = result.errors.find_first_of("\r\n", at);
  EXPECT_GT(end, at + file.size()) << "no reason given: " << result.errors;
  EXPECT_EQ(result.errors.find("\n"), result.errors.size() - 1) << result.errors;
}

TEST_F(RunTest, ConcurrentRunsEachCountAndEachPulses) {
  WriteFile("Port Number.txt", "1");
  WriteFile("Drovik Tally.txt", "100");
  const int runs = target_.windows() ? 12 : 200;
  for (const RunResult& result : RunMany(runs)) ExpectSilentSuccess(result);
  EXPECT_EQ(ReadFile("Drovik Tally.txt"), " " + std::to_string(100 + runs) + " \r\n");

  // Each run's own set and reset, in order and at least 300 ms apart.
  std::map<long, std::vector<DeviceCall>> by_run;
  for (DeviceCall& call : DeviceCalls()) by_run[call.pid].push_back(std::move(call));
  EXPECT_EQ(by_run.size(), static_cast<size_t>(runs));
  for (const auto& [pid, calls] : by_run) {
    SCOPED_TRACE("run " + std::to_string(pid));
    ExpectPulse(calls, "sk1", "rk1");
  }
}

}  // namespace
}  // namespace portpulse::testing
