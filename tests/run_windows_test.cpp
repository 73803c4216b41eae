// What only the Windows builds have: the library search that leaves out the working directory (also
// as Windows 7 without updates does it), libraries of the wrong width or with a part missing, runs
// that nobody watches, files held by other programs, and the form of the executable itself.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/event_ids.h"
#include "common/exit_status.h"
#include "tests/pe_file.h"
#include "tests/run_fixture.h"
#include "tests/version_resources.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

// The event IDs of the entries that a run wrote to the event log, as wine traces the calls (with
// fixme+advapi in WINEDEBUG): "ReportEventW (source,type,category,id,...)".
std::vector<unsigned long> EventIds(const std::string& trace) {
  std::vector<unsigned long> ids;
  const std::string call = "ReportEventW (";
  for (size_t at = trace.find(call); at != std::string::npos; at = trace.find(call, at + 1)) {
    size_t field = at + call.size();
    for (int comma = 0; comma < 3 && field != std::string::npos; ++comma) {
      field = trace.find(',', field);
      if (field != std::string::npos) ++field;
    }
    if (field != std::string::npos) ids.push_back(std::stoul(trace.substr(field), nullptr, 16));
  }
  return ids;
}

// The program as built, and as it runs on Windows 7 SP1 without updates.
class ProgramTest : public RunTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    if (std::string(GetParam()) == "windows7") UseProgram(target_.Setting("windows7_program"));
    WritePort();
    WriteFile(kTallyFile, "41");
  }
};

TEST_P(ProgramTest, PulsesWithTheLibraryBesideIt) {
  RunResult result = Run();
  EXPECT_EQ(result.status, kOk) << result.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

TEST_P(ProgramTest, DecoyLibraryInWorkingDirectoryIsNotLoaded) {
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
TEST_P(ProgramTest, MissingLibraryNamesWhereItWasLookedFor) {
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
TEST_P(ProgramTest, WhatTheLibraryLoadsByNameNeverComesFromPath) {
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

TEST_P(ProgramTest, LibraryOfTheOtherWidthNamesTheBuildToUse) {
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
TEST_P(ProgramTest, DecoySystemLibrariesBesideTheProgramAreNotLoaded) {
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
TEST_P(ProgramTest, LibraryWithAPartMissingSaysSo) {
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

INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, ::testing::Values("current", "windows7"),
                         [](const auto& info) { return std::string(info.param); });

// Started by Task Scheduler, a shortcut key or Explorer there is no standard error and no console:
// the report goes to the Application event log, which wine traces on its eventlog channel.
// So does a failed --check started that way.
TEST_F(RunTest, UnwatchedRunReportsToTheEventLog) {
  WriteFile(kTallyFile, "41");  // and no port number file
  fs::copy_file(target_.Setting("start_unattended"), root_ / "start-unattended.exe");
  for (const std::string& argument : {std::string(), std::string("--check")}) {
    SCOPED_TRACE(argument);
    std::vector<std::string> command = {
        target_.launcher, (root_ / "start-unattended.exe").string(),
        target_.HostPath(ProgramFile(target_.program.filename().string()))};
    if (!argument.empty()) command.push_back(argument);
    RunResult result = Wait(StartCommand(command, {{"WINEDEBUG", "-all,err+eventlog"}}));
    EXPECT_EQ(result.status, kNoInput) << result.errors;
    EXPECT_NE(result.errors.find(":eventlog:ReportEventW L\"portpulse: cannot read \\\""),
              std::string::npos)
        << result.errors;
    EXPECT_NE(result.errors.find("Port Number.txt\\\": File not found"), std::string::npos)
        << result.errors;
  }
}

// Where the session gives no desktop for the hidden window (here wine without a display), a run
// cannot be asked to end by taskkill or a logoff, and does not pulse: --check finds the same, with
// the same report, and says what to do.
TEST_F(RunTest, NoDesktopForTheHiddenWindowFailsTheCheckAsTheRun) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // A prefix of its own, made by wine at the first start, with its default graphics driver.
  const Environment no_display = {{"WINEPREFIX", (root_ / "no-display").string()},
                                  {"DISPLAY", ""},
                                  {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
  RunResult check = Run(no_display, {"--check"});
  RunResult run = Run(no_display);
  for (const RunResult* result : {&check, &run}) {
    EXPECT_EQ(result->status, kSoftware) << result->errors;
    EXPECT_NE(result->errors.find("cannot make the hidden window that hears taskkill and the end "
                                  "of the session: "),
              std::string::npos)
        << result->errors;
    EXPECT_NE(result->errors.find(": start it again, or in a session with a desktop"),
              std::string::npos)
        << result->errors;
  }
  EXPECT_EQ(check.output.find("ready"), std::string::npos) << check.output;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
  const std::vector<std::string> wineserver = {
      "env", "WINEPREFIX=" + (root_ / "no-display").string(), "wineserver", "-k"};
  Wait(StartCommand(wineserver));
}

// Watched or not, a failed run is also in the event log: a console nobody sees, or a redirection
// whose reader has gone, would otherwise be its only trace. A successful run writes nothing.
TEST_F(RunTest, FailedRunReportsOnStandardErrorAndToTheEventLog) {
  WriteFile(kTallyFile, "41");
  RunResult result = Run({{"WINEDEBUG", "-all,err+eventlog,fixme+advapi"}});
  EXPECT_EQ(result.status, kNoInput);
  EXPECT_NE(result.errors.find("portpulse: cannot read \""), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find(":eventlog:ReportEventW L\"portpulse: cannot read \\\""),
            std::string::npos)
      << result.errors;
  // Its event ID is the status it ends with: each kind of failure is an event of its own.
  EXPECT_EQ(EventIds(result.errors), std::vector<unsigned long>{kNoInput}) << result.errors;

  WritePort();
  result = Run({{"WINEDEBUG", "-all,err+eventlog"}});
  EXPECT_EQ(result.status, kOk);
  EXPECT_EQ(result.errors.find("ReportEventW"), std::string::npos) << result.errors;
}

// taskkill /F during the pulse ends the process at once (TerminateProcess, sent here by the helper,
// since wine's own taskkill takes longer to start than a pulse lasts): the next run resets the port
// first, says so, and leaves a warning entry, not an error, in the event log.
TEST_F(RunTest, TerminatedMidPulseIsPutRightByTheNextRunWithAWarningEntry) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int sender = StartSessionMessage("terminate", "set", 150);
  int run = Start();
  RunResult sent = Wait(sender);
  Wait(run);
  ASSERT_EQ(sent.status, kOk) << "the run was not ended: " << sent.errors;
  const long killed = DeviceCalls().at(0).pid;
  ASSERT_EQ(DeviceCalls().size(), 2u) << "not ended between its set and its reset";
  fs::remove(journal_);
  RunResult next = Run({{"WINEDEBUG", "-all,warn+eventlog,err+eventlog,fixme+advapi"}});
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_EQ(EventIds(next.errors), std::vector<unsigned long>{kPortLeftSetEvent}) << next.errors;
  const std::string warning = "portpulse: warning: port \\\"" + port() +
                              "\\\" was left set by process " + std::to_string(killed) +
                              " (a run), which ended without a reset that the device took";
  EXPECT_NE(next.errors.find("warn:eventlog:ReportEventW L\"" + warning), std::string::npos)
      << next.errors;
  EXPECT_EQ(next.errors.find("err:eventlog"), std::string::npos) << next.errors;
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].args.at("bytes"), Hex(ResetCommand()));
  EXPECT_EQ(calls[2].args.at("bytes"), Hex(SetCommand()));
  EXPECT_GE(calls[2].time_ns - calls[1].time_ns, kPulseNs);
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

// The end of the session during the pulse. WM_QUERYENDSESSION is only a question (another program
// or the user may still cancel the shutdown): it is answered yes and the pulse goes on, as it does
// when WM_ENDSESSION says the shutdown was cancelled. WM_ENDSESSION that says it goes ahead is the
// end: the port is reset at once.
TEST_F(RunTest, SessionEndResetsAtOnceButItsQuestionChangesNothing) {
  WritePort();
  // The set command takes the device a while, as a slow one's may: the run's own measure of the
  // pulse begins before it.
  constexpr int kSetMs = 100;
  for (const char* message : {"query", "cancel", "end"}) {
    SCOPED_TRACE(message);
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    int sender = StartSessionMessage(message, "set", 100);
    int pid = Start(
        {{"WINEDEBUG", "-all,err+eventlog"}, {"ADUHID_SET_DELAY_MS", std::to_string(kSetMs)}});
    RunResult sent = Wait(sender);
    RunResult result = Wait(pid);
    EXPECT_EQ(sent.status, kOk) << "the window was not found: " << sent.errors;
    // Only the end leaves a trace, in the event log, where an unattended run's is looked for.
    const std::string trace_text =
        ":eventlog:ReportEventW L\"portpulse: the pulse was cut short by the end of the session: "
        "the port was reset after ";
    const size_t trace = result.errors.find(trace_text);
    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u) << result.status << " " << result.errors;
    EXPECT_EQ(calls[3].args.at("ports"), "none");
    int64_t pulse = calls[2].time_ns - calls[1].time_ns;
    if (std::string(message) != "end") {
      if (std::string(message) == "query") {
        EXPECT_EQ(sent.output.rfind("1\r\n", 0), 0u) << "not answered yes: " << sent.output;
      }
      EXPECT_EQ(result.status, kOk) << result.errors;
      EXPECT_GE(pulse, kPulseNs) << "the message cut the pulse";
      EXPECT_EQ(result.errors.find("ReportEventW"), std::string::npos) << result.errors;
    } else {
      EXPECT_EQ(result.status, kTerminated) << result.errors;
      // The reset follows the message, not the timer's last stretch (from 1 ms before the tick),
      // when the message came well before that stretch: a machine under load may make the sender
      // itself late.
      const std::string sent_text = "sent ";
      const size_t at = sent.output.find(sent_text);
      ASSERT_NE(at, std::string::npos) << sent.output;
      const int64_t sent_ns = std::atoll(sent.output.c_str() + at + sent_text.size());
      const int64_t spin_ns = calls[1].time_ns + kPulseNs - 1'000'000;
      if (spin_ns - sent_ns >= 50'000'000) {
        EXPECT_LT(calls[2].time_ns, spin_ns) << "the reset waited for the timer";
      }
      EXPECT_LT(pulse, kPulseNs) << "the reset waited for the tick";
      ASSERT_NE(trace, std::string::npos) << result.errors;
      // The run's own measure of the pulse, from before the set (whose write the device took
      // its time over) to after the reset: never less than the device's, and still a pulse cut
      // short.
      const long ms = std::atol(result.errors.c_str() + trace + trace_text.size());
      EXPECT_GE(ms, static_cast<long>(pulse / 1'000'000) + kSetMs) << result.errors;
      EXPECT_LT(ms, kPulseNs / 1'000'000 + kSetMs) << result.errors;
    }
    EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  }
}

// A fault in the device library must end the run, never leave it behind an error-reporting dialog
// or a "no disk" box that nobody clicks: the library runs with both turned off.
// A program at the root of a drive (Q:\portpulse.exe) keeps its files there, not in the drive's
// working folder that "Q:" alone names.
TEST_F(RunTest, ProgramAtTheRootOfADriveRuns) {
  // A drive of this test's own, named for its port, which no test running beside it has.
  const char letter = "abdefghijklmnopqrstuvwxy"[std::stoi(port()) - 8];
  const fs::path drive =
      fs::path(target_.wine_prefix) / "dosdevices" / (std::string(1, letter) + ":");
  const fs::path top = root_ / "drive";
  fs::create_directories(top);
  fs::remove(drive);
  fs::create_directory_symlink(top, drive);
  const std::string program = target_.program.filename().string();
  fs::copy_file(target_.program, top / program);
  fs::copy_file(target_.library, top / target_.library.filename());
  { std::ofstream(top / kPortFile, std::ios::binary) << port() << "\r\n"; }
  { std::ofstream(top / kTallyFile, std::ios::binary) << "41"; }
  const std::string at_root = std::string(1, letter) + ":\\" + program;
  RunResult run = Wait(StartCommand({target_.launcher, "start", "/exec", at_root}));
  RunResult check = Wait(StartCommand({target_.launcher, "start", "/exec", at_root, "--check"}));
  fs::remove(drive);
  EXPECT_EQ(run.status, kOk) << run.errors;
  std::ifstream tally(top / kTallyFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tally), {}), " 42 \r\n");
  EXPECT_EQ(check.status, kOk) << check.errors;
  const std::string folder = std::string(1, letter) + ":\\";
  EXPECT_NE(check.output.find("program folder \"" + folder + "\": found"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("port number file \"" + folder + "Port Number.txt\""),
            std::string::npos)
      << check.output;
}

TEST_F(RunTest, DeviceLibraryRunsWithoutErrorDialogs) {
  WritePort();
  WriteFile(kTallyFile, "41");
  EXPECT_EQ(Run().status, kOk);
  std::vector<DeviceCall> calls = DeviceCalls();
  ASSERT_FALSE(calls.empty());
  const unsigned mode = std::stoul(calls[0].args.at("errormode"));
  EXPECT_NE(mode & 0x1, 0u) << "SEM_FAILCRITICALERRORS is not set";
  EXPECT_NE(mode & 0x2, 0u) << "SEM_NOGPFAULTERRORBOX is not set";
}

// Another program holds a data file open without sharing it, for a moment or for longer.
class HeldFileTest : public RunTest {
 protected:
  // Starts the holder and waits until it holds `file`.
  int Hold(const fs::path& file, int ms) {
    fs::path ready = root_ / "held";
    fs::remove(ready);
    fs::copy_file(target_.Setting("hold_file"), root_ / "hold-file.exe",
                  fs::copy_options::overwrite_existing);
    int pid = fork();
    if (pid == 0) {
      setenv("WINEPREFIX", target_.wine_prefix.c_str(), 1);
      setenv("WINEDEBUG", "-all", 1);
      std::string exe = (root_ / "hold-file.exe").string();
      std::string held_file = target_.HostPath(file);
      std::string held = target_.HostPath(ready);
      std::string time = std::to_string(ms);
      execlp(target_.launcher.c_str(), target_.launcher.c_str(), exe.c_str(), held_file.c_str(),
             time.c_str(), held.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(ready)) << "the holder never held " << file;
    return pid;
  }
  void Release(int holder) { waitpid(holder, nullptr, 0); }
  void Stop(int holder) {
    kill(holder, SIGKILL);
    Release(holder);
  }
};

TEST_F(HeldFileTest, FileLetGoWithinTwoSecondsIsWaitedFor) {
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    int holder = Hold(ProgramFile(name), 700);
    RunResult result = Run();
    Release(holder);
    EXPECT_EQ(result.status, kOk) << result.errors;
  }
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

TEST_F(HeldFileTest, FileHeldLongerIsReportedAsInUse) {
  WritePort();
  WriteFile(kTallyFile, "41");
  for (const char* name : {kPortFile, kTallyFile}) {
    SCOPED_TRACE(name);
    fs::remove(journal_);
    int holder = Hold(ProgramFile(name), 5000);
    RunResult result = Run();
    EXPECT_EQ(result.status, kBusy) << result.errors;
    EXPECT_NE(result.errors.find(std::string(name) + "\": the file is in use by another program"),
              std::string::npos)
        << result.errors;
    Release(holder);
    EXPECT_EQ(ReadFile(kTallyFile), "41");
    EXPECT_FALSE(LibraryWasLoaded());
  }
}

// A write cut short (here by a file-size limit on the wine process) puts the old tally back.
TEST_F(HeldFileTest, ShortWriteLeavesTheOldTally) {
  WritePort();
  // The port's turn, 8 bytes, fits the limit; " 100000000 \r\n", 13 bytes, does not.
  WriteFile(kTallyFile, " 99999999 \r\n");
  // The limit is for the program's process alone: a wine server started under it would fail its
  // own writes. A wine process that holds some other file keeps one running meanwhile.
  std::ofstream(root_ / "unrelated") << "x";
  int keeper = Hold(root_ / "unrelated", 60'000);
  RunResult result = Wait(Start({}, {}, {HOSTILE_STARTER, "--fsize", "12", "--"}));
  Stop(keeper);
  EXPECT_EQ(result.status, kCannotWrite) << result.errors;
  EXPECT_NE(result.errors.find("wrote only 12 of 13 bytes; the tally is unchanged"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 99999999 \r\n");
  EXPECT_FALSE(LibraryWasLoaded());
}

TEST(ExecutableTest, IsAGuiProgramThatImportsOnlySystemLibraries) {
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
TEST(ExecutableTest, ImportsOnlyWhatWindows7Has) {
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

TEST(ExecutableTest, ManifestAsksForNoElevationAndNamesWindows7To11) {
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
TEST(ExecutableTest, TellsWindowsWhatItIs) {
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

TEST(ExecutableTest, StandInExportsPlainNames) {
  // The 32-bit convention decorates names (_OpenAduDevice@4); the maker's library does not.
  PeFile library(Target::Get().library);
  ASSERT_TRUE(library.valid());
  EXPECT_EQ(library.exports(),
            (std::set<std::string>{"CloseAduDevice", "OpenAduDevice", "WriteAduDevice"}));
}

}  // namespace
}  // namespace portpulse::testing
