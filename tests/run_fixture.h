#pragma once

// Runs the built program as a user would: copied into a fresh program directory whose name has a
// blank and non-ASCII letters, started from another working directory, with the stand-in device
// library beside it. The same tests run the Linux build directly and the Windows builds under wine.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/test_constants.h"

namespace portpulse::testing {

/// The stand-in's ports; those from kFirstPooledPort are handed out to tests, one each at a time,
/// and those below are left to the tables that name a port in their text.
constexpr int kPorts = 32;
constexpr int kFirstPooledPort = 8;

/// The interval of the run's one timer tick, between the set and the reset command.
constexpr int64_t kPulseNs = 300'000'000;

/// One line of the stand-in's journal.
struct DeviceCall {
  int64_t time_ns = 0;
  long pid = 0;
  std::string name;
  std::map<std::string, std::string> args;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when killed
  int signal = 0;   // the signal that ended it, or 0 when it exited
  bool core_dumped = false;
  std::string errors;  // what the program wrote to standard error
  std::string output;  // what it wrote to standard output
  int64_t cpu_ns = 0;  // the processor time it used, its own and the system's for it (Linux)
};

using Environment = std::vector<std::pair<std::string, std::string>>;

/// The build under test, from the file that PORTPULSE_TARGET names.
struct Target {
  std::filesystem::path program;
  std::filesystem::path library;           // the stand-in device library
  std::filesystem::path library_no_write;  // the stand-in without WriteAduDevice
  std::string launcher;                    // "wine" for Windows builds, else empty
  std::string wine_prefix;
  std::string handle;                           // the stand-in's device handle as it journals it
  std::map<std::string, std::string> settings;  // the rest, by name
  bool windows() const { return !launcher.empty(); }
  /// `path` as the program under test names it (Z:\... under wine).
  std::string HostPath(const std::filesystem::path& path) const;
  /// A setting of this build; the test fails when it has none of that name.
  std::string Setting(const std::string& name) const;
  static const Target& Get();
};

/// The base of a table's case: its name is the test's name (CaseName, for
/// INSTANTIATE_TEST_SUITE_P) and what a failure message shows of it (PrintTo).
struct NamedCase {
  const char* name;
};
template <typename Case>
requires std::is_base_of_v<NamedCase, Case>
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

/// Hex of the bytes, as the stand-in journals commands.
std::string Hex(const std::string& bytes);

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// This test's own port: runs on one port take turns machine-wide, so tests that run side by side
  /// each pulse a port of their own (of the stand-in's 32), and wait for nobody else's.
  const std::string& port() const { return port_; }
  /// Waits until a run started on this test's port has its set out, and so holds the port's turn
  /// for no more than the rest of its pulse and the low time after it. A run started now meets
  /// the turn held, and its wait for it is as short as load can make it: the holder's start-up,
  /// which a loaded machine may stretch past the bound on waiting for a turn, is behind it.
  [[nodiscard]] bool AwaitHeldTurn() const;
  /// A second port of this test's own.
  std::string OtherPort();
  std::string SetCommand() const { return "sk" + port_; }
  std::string ResetCommand() const { return "rk" + port_; }
  /// `text` written for port 1 (with "sk1", "rk1" and port "1" in it, as the tables are) for this
  /// test's port.
  std::string ForPort(std::string text) const;
  /// Writes this test's port to the port number file.
  void WritePort() { WriteFile(kPortFile, port_ + "\r\n"); }

  /// Writes `bytes` to `name` in the program directory. A port file that names a port other than
  /// this test's own (a table's "1", say) first puts every port the tables name as a run that
  /// ended well leaves it.
  void WriteFile(const std::string& name, const std::string& bytes);
  /// The bytes of `name` in the program directory.
  std::string ReadFile(const std::string& name) const;
  std::filesystem::path ProgramFile(const std::string& name) const { return dir_ / name; }
  /// Puts `program` in place of the program under test, under its name.
  void UseProgram(const std::filesystem::path& program);
  /// Puts `library` beside the program in place of the stand-in, under its name.
  void UseLibrary(const std::filesystem::path& library);
  /// Gives the program directory another name (its last component).
  void RenameProgramDir(const std::string& name);

  /// The port's turn's lock file, as --check names it, on this machine's file system (the wine
  /// prefix's drive C: for Windows builds). Needs the port file.
  std::filesystem::path TurnFile();

  /// Starts the program once and waits for it.
  RunResult Run(const Environment& extra = {}, const std::vector<std::string>& args = {});
  /// Starts `count` runs at once and waits for them all.
  std::vector<RunResult> RunMany(int count, const Environment& extra = {});
  /// Starts one run and returns its process id without waiting; Wait collects it. The run leads a
  /// process group of its own: signal it with kill(-pid, ...). `extra` settings replace those of
  /// the same name; `wrapper` is a command that the program's command line is appended to.
  int Start(const Environment& extra = {}, const std::vector<std::string>& args = {},
            const std::vector<std::string>& wrapper = {});
  /// Starts `command` as it stands, with the environment Start gives a run.
  int StartCommand(const std::vector<std::string>& command, const Environment& extra = {});
  /// Collects the run that `pid` is. Where wine could not make its process at all, starts it
  /// again (`attempt` counts the starts).
  RunResult Wait(int pid, int attempt = 1);

  /// Windows: starts the helper that sends the run's hidden window `message` ("query", "end",
  /// "cancel" or "close") `delay_ms` after the journal shows `after` ("set" or "load"), and returns
  /// once it is ready for the run (its own start under wine may take seconds); Wait collects it,
  /// with what the window answered as its output.
  int StartSessionMessage(const char* message, const char* after, int delay_ms);

  /// Waits (up to 30 s) until the journal holds a call that `match` accepts.
  bool AwaitCall(const std::function<bool(const DeviceCall&)>& match) const;

  std::vector<DeviceCall> Journal() const;
  /// The journal without its Load lines.
  std::vector<DeviceCall> DeviceCalls() const;
  bool LibraryWasLoaded() const;

  const Target& target_ = Target::Get();
  std::filesystem::path root_;     // holds everything the test makes
  std::filesystem::path dir_;      // the program directory
  std::filesystem::path cwd_;      // the working directory runs start from
  std::filesystem::path journal_;  // where the stand-in notes its calls
  std::string port_;
  // The ports this test took, each with its lock file, held while the test runs.
  std::map<std::string, int> own_ports_;
  bool tables_forgotten_ = false;

 private:
  // A port that no other test running now has, held until TearDown.
  std::string TakePort();
  // An earlier test that killed a run mid-pulse left the port's turn noting a set without its
  // reset, which would make this test's first run reset the port first: each test starts with the
  // port as a run that ended well leaves it.
  void ForgetWhatEarlierTestsLeftSet(const std::filesystem::path& turn);
  // Whether the port file's `bytes` name one of the ports this test took.
  bool OwnPort(std::string_view bytes) const;
  // Forgets what earlier tests left set on every port that is not pooled (the tables' ports).
  void ForgetWhatTablesLeftSet();
  // Where the program under test keeps the ports' turns, on this machine's file system.
  std::filesystem::path TurnFolder() const;

  struct Pending {
    int stderr_fd;
    int stdout_fd;
    std::vector<std::string> command;  // to start it again where wine never started it
    Environment extra;
  };
  std::map<int, Pending> pending_;
};

}  // namespace portpulse::testing
