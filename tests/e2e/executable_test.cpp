// The form of the Windows executable itself: a GUI program importing only system libraries, and
// only what Windows 7 has, its manifest and version resource, and the stand-in's exports.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/event_ids.h"
#include "common/exit_status.h"
#include "tests/pe_file.h"
#include "tests/run_fixture.h"
#include "tests/version_resources.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST(WindowsExecutableTest, IsAGuiProgramThatImportsOnlySystemLibraries) {
  PeFile exe(Target::Get().program);
  ASSERT_TRUE(exe.valid());
  EXPECT_EQ(exe.subsystem(), 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI: no console window
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll",
                                        "ntdll.dll"};
  std::set<std::string> imports = exe.imports();
  EXPECT_FALSE(imports.empty());
  for (const std::string& name : imports) {
    EXPECT_TRUE(system.count(name) == 1) << name << " is not a system library";
  }
}

// Every function the program imports, against what Windows 7 SP1 has. Wine exports newer functions,
// so only this table can tell that an import added later would keep the program from starting
// there. Checked against Windows 7 SP1's kernel32.dll and msvcrt.dll; a function missing there is
// bound at run time instead (as AddDllDirectory, the window functions and the event log are).
TEST(WindowsExecutableTest, ImportsOnlyWhatWindows7Has) {
  // One line for each function: its library, a blank, its name.
  std::map<std::string, std::set<std::string>> windows7;
  std::ifstream list(WINDOWS7_IMPORTS);
  ASSERT_TRUE(list) << WINDOWS7_IMPORTS;
  for (std::string library, function; list >> library >> function;) {
    windows7[library].insert(function);
  }
  for (const fs::path& program :
       {Target::Get().program, fs::path(Target::Get().Setting("windows7_program"))}) {
    SCOPED_TRACE(program.filename().string());
    PeFile exe(program);
    ASSERT_TRUE(exe.valid());
    for (const auto& [library, functions] : exe.imported_functions()) {
      auto known = windows7.find(library);
      ASSERT_NE(known, windows7.end()) << library << " is not in the table";
      for (const std::string& function : functions) {
        EXPECT_EQ(known->second.count(function), 1u)
            << library << "!" << function << " is not known to be on Windows 7 SP1";
      }
    }
  }
}

TEST(WindowsExecutableTest, ManifestAsksForNoElevationAndNamesWindows7To11) {
  PeFile exe(Target::Get().program);
  ASSERT_TRUE(exe.valid());
  std::string manifest = exe.resource(/*RT_MANIFEST=*/24, /*id=*/1);
  ASSERT_FALSE(manifest.empty()) << "no application manifest";
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
  for (const char* windows : {"35138b9a-5d96-4fbd-8e2d-a2440225f93a",     // 7
                              "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",     // 8
                              "1f676c76-80e1-4239-95bb-83d0f6d0da78",     // 8.1
                              "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {  // 10 and 11
    EXPECT_NE(manifest.find(std::string("{") + windows + "}"), std::string::npos) << windows;
  }
}

// What the executable tells Windows: nothing newer than Windows 7 (6.1) in its version fields,
// which would keep it from starting there; Terminal Server aware; no time stamp; the event log's
// message table and the version information.
TEST(WindowsExecutableTest, TellsWindowsWhatItIs) {
  PeFile exe(Target::Get().program);
  ASSERT_TRUE(exe.valid());
  EXPECT_LE(exe.os_version(), std::make_pair(6, 1));
  EXPECT_LE(exe.subsystem_version(), std::make_pair(6, 1));
  EXPECT_NE(exe.dll_characteristics() & 0x8000, 0) << "not TERMINAL_SERVER_AWARE";
  EXPECT_EQ(exe.time_stamp(), 0u);

  // The event log's messages are the report line alone, as the program wrote it: one for each
  // status a failed run ends with, each request's, each warning's, and 1, which older versions
  // wrote every entry with.
  std::string table = exe.resource(/*RT_MESSAGETABLE=*/11, /*id=*/1);
  ASSERT_GE(table.size(), 16u) << "no message table";
  std::vector<int> ids = {1};
  for (const StatusMeaning& status : kStatusMeanings) {
    if (status.status != 0 && status.status != kReadyWithWarnings) ids.push_back(status.status);
  }
  for (int status : kWindowsRequestStatuses) ids.push_back(status);
  for (const EventMeaning& warning : kWarningEvents) ids.push_back(warning.id);
  for (int id : ids) {
    const std::optional<std::string> message = MessageText(table, static_cast<uint32_t>(id));
    ASSERT_TRUE(message.has_value()) << "no message " << id;
    EXPECT_TRUE(*message == "%1\r\n" || *message == "%1\n") << id << ": " << *message;
  }

  // What Explorer shows: the strings of the table that the version information's own Translation
  // entry names.
  std::string version = exe.resource(/*RT_VERSION=*/16, /*id=*/1);
  ASSERT_FALSE(version.empty()) << "no version information";
  auto strings = VersionStrings(version);
  ASSERT_TRUE(strings.has_value()) << "no string table for the Translation entry";
  const std::string width = Target::Get().program.parent_path().filename() == "windows-x86"
                                ? "Windows x86"
                                : "Windows x64";
  EXPECT_EQ((*strings)["ProductName"], "portpulse");
  EXPECT_EQ((*strings)["OriginalFilename"], "portpulse.exe");
  EXPECT_EQ((*strings)["FileVersion"].rfind(Target::Get().Setting("version"), 0), 0u)
      << (*strings)["FileVersion"];
  EXPECT_EQ((*strings)["FileDescription"].rfind("portpulse for " + width + ":", 0), 0u)
      << (*strings)["FileDescription"];
  EXPECT_EQ(VersionFileType(version), 1u) << "the version information does not call it a program";
}

TEST(WindowsExecutableTest, StandInExportsPlainNames) {
  // The 32-bit convention decorates names (_OpenAduDevice@4); the maker's library does not.
  PeFile library(Target::Get().library);
  ASSERT_TRUE(library.valid());
  EXPECT_EQ(library.exports(),
            (std::set<std::string>{"CloseAduDevice", "OpenAduDevice", "WriteAduDevice"}));
}

}  // namespace
}  // namespace portpulse::testing
