// Where the device library is looked for and what is never loaded: the program's folder, never the
// working directory; a library missing, of the other width or without a part.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RunTest, MissingLibraryFailsAtOpenAfterCounting) {
  std::filesystem::remove(ProgramFile(target_.library.filename().string()));
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable);
  EXPECT_NE(result.errors.find("portpulse: cannot load device library"), std::string::npos)
      << result.errors;
  // It names each folder it looked in, the program's own first.
  EXPECT_NE(
      result.errors.find("; looked in \"" + target_.HostPath(dir_) + "\" (beside the program)"),
      std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST_F(RunTest, MissingEntryPointFailsAtItsFirstCall) {
  UseLibrary(target_.library_no_write);
  WritePort();
  WriteFile(kTallyFile, "41");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable);
  EXPECT_NE(result.errors.find("portpulse: cannot find WriteAduDevice in device library"),
            std::string::npos)
      << result.errors;
  // The device opened just before is closed all the same.
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "OpenAduDevice");
  EXPECT_EQ(calls[1].name, "CloseAduDevice");
  EXPECT_EQ(calls[1].args.at("handle"), target_.handle);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// A library found nowhere: the report names every folder that was looked in, in order, the
// program's own first, and the loader's cache where the loader's own search was used (only when
// every folder of the search is absolute).
TEST_F(LinuxRunTest, MissingLibraryNamesEveryFolderItLookedIn) {
  WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(target_.library.filename().string()));
  const std::string beside = "\"" + target_.HostPath(dir_) + "\" (beside the program)";
  const struct {
    const char* path;
    bool cache;
  } cases[] = {{"/nonexistent/a:/nonexistent/b", true}, {"/nonexistent/a::/nonexistent/b", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult result = Run({{"LD_LIBRARY_PATH", c.path}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    const size_t looked = result.errors.find("; looked in " + beside +
                                             ", \"/nonexistent/a\", "
                                             "\"/nonexistent/b\"");
    EXPECT_NE(looked, std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("and the loader's cache (ld.so.cache)") != std::string::npos,
              c.cache)
        << result.errors;
  }
}

// The library search after the program directory never looks in the working directory, whatever
// LD_LIBRARY_PATH holds.
TEST_F(LinuxRunTest, LibraryIsNeverLoadedFromTheWorkingDirectory) {
  WriteFile(kTallyFile, "41");
  fs::remove(ProgramFile(target_.library.filename().string()));
  fs::create_directories(cwd_ / "lib");
  for (const fs::path& decoy : {cwd_ / "libAduHid.so", cwd_ / "lib" / "libAduHid.so"}) {
    fs::copy_file(target_.library, decoy);
  }
  for (const char* path : {":/nonexistent/lib", ".", "lib", "/nonexistent/lib::"}) {
    SCOPED_TRACE(path);
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", path}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded()) << "a library in the working directory was loaded";
  }
  // Nor from the subdirectories that the loader also searches below each directory.
  fs::remove(cwd_ / "libAduHid.so");
  for (const char* subdirectory : {"glibc-hwcaps/x86-64-v2", "tls", "x86_64"}) {
    SCOPED_TRACE(subdirectory);
    fs::create_directories(cwd_ / subdirectory);
    fs::copy_file(target_.library, cwd_ / subdirectory / "libAduHid.so");
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", ":/nonexistent/lib"}});
    EXPECT_EQ(result.status, kUnavailable) << result.errors;
    EXPECT_FALSE(LibraryWasLoaded()) << "a library below the working directory was loaded";
    fs::remove_all(cwd_ / fs::path(subdirectory).begin()->string());
  }

  // An absolute directory is searched, also beside a relative element that would find a decoy;
  // the decoy here lacks WriteAduDevice, so loading it would fail the run.
  fs::path installed = root_ / "installed";
  fs::create_directories(installed);
  fs::copy_file(target_.library, installed / "libAduHid.so");
  fs::copy_file(target_.library_no_write, cwd_ / "libAduHid.so",
                fs::copy_options::overwrite_existing);
  // Past a relative element every absolute one is tried in turn, not only the first.
  for (std::string path :
       {installed.string(), ":" + installed.string(), "/nonexistent/lib:" + installed.string(),
        ":/nonexistent/lib:" + installed.string()}) {
    SCOPED_TRACE(path);
    fs::remove(journal_);
    RunResult result = Run({{"LD_LIBRARY_PATH", path}});
    EXPECT_EQ(result.status, kOk) << result.errors;
    EXPECT_EQ(DeviceCalls().size(), 4u);
  }
}

// A device library that needs a function no loaded library has is refused as it loads, naming the
// function, before any device call: never with the loader's error in the middle of the pulse.
TEST_F(LinuxRunTest, LibraryNeedingAnAbsentFunctionFailsAtTheLoad) {
  WriteFile(kTallyFile, "41");
  UseLibrary(target_.library.parent_path() / "needs-symbol" / target_.library.filename());
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("cannot load device library \""), std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("portpulse_standin_absent_function"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(DeviceCalls().empty());
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// The program as built, and as it runs on Windows 7 SP1 without updates.
class WindowsProgramTest : public RunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (std::string(GetParam()) == "windows7") UseProgram(target_.Setting("windows7_program"));
    WritePort();
    WriteFile(kTallyFile, "41");
  }
};

TEST_P(WindowsProgramTest, PulsesWithTheLibraryBesideIt) {
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

TEST_P(WindowsProgramTest, DecoyLibraryInWorkingDirectoryIsNotLoaded) {
  fs::remove(ProgramFile(target_.library.filename().string()));
  fs::copy_file(target_.library, cwd_ / "AduHid.dll");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot load device library \"AduHid.DLL\""),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// A missing library is reported with the two places it was looked for.
TEST_P(WindowsProgramTest, MissingLibraryNamesWhereItWasLookedFor) {
  fs::remove(ProgramFile(target_.library.filename().string()));
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("; looked in \"" + target_.HostPath(dir_) +
                               "\" (beside the program) and \"C:\\windows\\system32\""),
            std::string::npos)
      << result.errors;
}

// What the device library loads by its bare name comes from the program's folder and System32
// alone, never from PATH: a library of that name on PATH is left alone. The test build that acts as
// Windows 7 without the update shows that the library there would have been loaded.
TEST_P(WindowsProgramTest, WhatTheLibraryLoadsByNameNeverComesFromPath) {
  const fs::path on_path = root_ / "on-path";
  fs::create_directories(on_path);
  fs::copy_file(target_.library_no_write, on_path / "portpulse-probe.dll");
  RunResult result = Run(
      {{"WINEPATH", target_.HostPath(on_path)}, {"ADUHID_LOAD_BY_NAME", "portpulse-probe.dll"}});
  EXPECT_EQ(result.status, kOk) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_FALSE(calls.empty());
  const bool restricted = std::string(GetParam()) == "current";
  EXPECT_EQ(calls[0].args.at("loaded"), restricted ? "0" : "1");
}

TEST_P(WindowsProgramTest, LibraryOfTheOtherWidthNamesTheBuildToUse) {
  UseLibrary(target_.Setting("other_width_standin"));
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  const bool x64 = target_.handle != "1";
  const std::string expected = x64 ? "it is a 32-bit (x86) library and this is the 64-bit (x64) "
                                     "build of portpulse; use the x86 build"
                                   : "it is a 64-bit (x64) library and this is the 32-bit (x86) "
                                     "build of portpulse; use the x64 build";
  EXPECT_NE(result.errors.find(expected), std::string::npos) << result.errors;
}

// The system's own libraries that the program loads (winmm where the timer is coarse, user32 for
// its window) come from the system directory: decoys of theirs beside the program, which record
// being loaded as the stand-in does, are left alone.
TEST_P(WindowsProgramTest, DecoySystemLibrariesBesideTheProgramAreNotLoaded) {
  for (const char* name : {"winmm.dll", "user32.dll"}) {
    fs::copy_file(target_.library, ProgramFile(name));
  }
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  int loads = 0;
  for (const DeviceCall& call : Journal()) loads += call.name == "Load";
  EXPECT_EQ(loads, 1) << "a decoy was loaded";
  EXPECT_EQ(DeviceCalls().size(), 4u);
}

// A part that the library needs, found only in the working directory, is not loaded: the library
// cannot load, and the report says what is missing.
TEST_P(WindowsProgramTest, LibraryWithAPartMissingSaysSo) {
  UseLibrary(target_.Setting("library_needs_missing_part"));
  fs::copy_file(target_.Setting("library_part"), cwd_ / "AduHidPart.dll");
  RunResult result = Run();
  EXPECT_EQ(result.status, kUnavailable) << result.errors;
  EXPECT_NE(result.errors.find("a library that AduHid.DLL needs is missing"), std::string::npos)
      << result.errors;
  // The library beside the program is named, the one that the search found and could not load.
  EXPECT_NE(result.errors.find("cannot load device library \"" +
                               target_.HostPath(ProgramFile("AduHid.DLL"))),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(LibraryWasLoaded());
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsProgramTest, ::testing::Values("current", "windows7"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace portpulse::testing
