// The port's turn: runs on one port take turns and keep a whole pulse's low between them, runs on
// other ports do not wait, and a turn that cannot be taken or used ends the run with nothing
// changed.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux_run_fixture.h"
#include "tests/run_expectations.h"
#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {
namespace fs = std::filesystem;

TEST_F(RunTest, TestPulsesAndRunsTakeTurns) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int run = Start();
  ASSERT_TRUE(AwaitHeldTurn()) << "the first run's set never came";
  int test = Start({}, {"--test-pulse"});
  ExpectSilentSuccess(Wait(run));
  EXPECT_EQ(Wait(test).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsStartedTogetherOnOnePortEachMakeTheirOwnPulse) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start();
  ASSERT_TRUE(AwaitHeldTurn()) << "the first run's set never came";
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsOneAfterAnotherLeaveThePortLowForAPulse) {
  WritePort();
  WriteFile(kTallyFile, "0");
  for (int i = 0; i < 3; ++i) ExpectSilentSuccess(Run());
  EXPECT_EQ(ReadFile(kTallyFile), " 3 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 3u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, RunsOnOtherPortsDoNotWait) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // A second installation beside the first, pulsing the next port.
  const std::filesystem::path first_dir = dir_;
  const std::filesystem::path other = root_ / "other";
  std::filesystem::create_directories(other);
  for (const auto& name : {target_.program.filename(), target_.library.filename()}) {
    std::filesystem::copy_file(dir_ / name, other / name);
  }
  dir_ = other;
  WriteFile(kPortFile, OtherPort());
  WriteFile(kTallyFile, "7");
  dir_ = first_dir;
  // The first run holds its port's turn through an open of three seconds.
  int first = Start({{"ADUHID_OPEN_DELAY_MS", "3000"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  dir_ = other;
  int second = Start();
  dir_ = first_dir;
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
  // The second port's whole pulse came while the first run was still opening the device.
  EXPECT_LT(pulses[0].reset_ns, pulses[1].set_ns);
  int64_t first_open = -1;
  for (const DeviceCall& call : DeviceCalls()) {
    if (call.name == "OpenAduDevice" && call.pid == pulses[1].pid) first_open = call.time_ns;
  }
  EXPECT_GT(first_open, pulses[0].reset_ns) << "the second port waited for the first";
}

// The port's low time counts from when the reset call came back, not from when it went out: a
// library slow to return from the reset must not shorten the next run's wait.
TEST_F(RunTest, LowTimeCountsFromTheResetsReturn) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start({{"ADUHID_RESET_DELAY_MS", "250"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  EXPECT_GE(pulses[1].set_ns - pulses[0].reset_ns, 250'000'000 + kPulseNs)
      << "the next set came sooner than a pulse after the reset call returned";
}

// A port written as a number with blanks or leading zeros around it is that number: " 09 " and
// "9" take turns.
TEST_F(RunTest, PortsThatAreOneNumberTakeTurns) {
  WritePort();
  WriteFile(kTallyFile, "41");
  int first = Start();
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  WriteFile(kPortFile, " 0" + port() + "\t\r\n");
  int second = Start();
  ExpectSilentSuccess(Wait(first));
  ExpectSilentSuccess(Wait(second));
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<Pulse> pulses = Pulses(DeviceCalls());
  ASSERT_EQ(pulses.size(), 2u);
  ExpectDistinctPulses(pulses);
}

TEST_F(RunTest, TurnOfARunThatWasKilledPassesOnAtOnce) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // Killed before its set, so that nothing is left to put right (run_left_set_test.cpp).
  int holder = Start({{"ADUHID_HANG", "open"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "OpenAduDevice"; }));
  kill(-holder, SIGKILL);
  Wait(holder);
  std::filesystem::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  ExpectSilentSuccess(Run());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "the next run waited for a turn that nobody held";
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

// The stamp of the port's last reset is trusted no further than one pulse: one that lies ahead
// of now (a clock set back; on Windows, a file from before a restart) holds the next run for at
// most a pulse, and never lets it set sooner than a pulse after the reset it has seen.
TEST_F(RunTest, StampAheadOfNowHoldsTheRunForOnePulseAtMost) {
  WritePort();
  WriteFile(kTallyFile, "41");
  ExpectSilentSuccess(Run());  // the turn's file is made by a run
  const std::filesystem::path turn = TurnFile();
  ASSERT_TRUE(std::filesystem::exists(turn)) << turn;
  // An hour ahead of any clock a stamp is kept on here (the wall clock's ns since 1970, or the
  // performance counter's since the machine started).
  int64_t ahead = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                      .count();
  {
    std::ofstream file(turn, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(&ahead), sizeof ahead);
  }
  std::filesystem::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  ExpectSilentSuccess(Run());
  // Far short of the hour (a loaded machine can take half a minute to start a run under wine).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(2))
      << "the run waited out a stamp from the future";
  ExpectPulse(DeviceCalls(), SetCommand(), ResetCommand());
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

TEST_F(RunTest, TurnThatDoesNotComeEndsTheRunWithNothingChanged) {
  WritePort();
  WriteFile(kTallyFile, "41");
  // Holds the port's turn for longer than a run waits for it: a slow open, then a set that hangs.
  int holder = Start({{"ADUHID_OPEN_DELAY_MS", "9000"}, {"ADUHID_HANG", "set"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
  const long holder_pid = Journal().at(0).pid;
  RunResult waiting = Run();
  EXPECT_EQ(waiting.status, kBusy) << waiting.errors;
  EXPECT_NE(waiting.errors.find("portpulse: cannot take the turn of port \"" + port() +
                                "\": other runs are pulsing it"),
            std::string::npos)
      << waiting.errors;
  EXPECT_NE(waiting.errors.find("within 10 s; the tally is unchanged and nothing was sent"),
            std::string::npos)
      << waiting.errors;
  // Named by its file, since what holds it may be no run.
  EXPECT_NE(waiting.errors.find("(its lock file \""), std::string::npos) << waiting.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n") << "only the holder counted";
  for (const DeviceCall& call : Journal()) EXPECT_EQ(call.pid, holder_pid) << call.name;
  // The check says the turn is held, rather than that it can be taken.
  RunResult check = Run({}, {"--check"});
  EXPECT_EQ(check.status, kOk) << check.errors;
  EXPECT_NE(check.output.find("\": held now"), std::string::npos) << check.output;
  kill(-holder, SIGKILL);
  Wait(holder);
}

// Many starts on one port at once: each run that counted made a whole pulse of its own, each that
// did not changed nothing, and every one ended within about the bound and a pulse.
TEST_F(RunTest, ManyRunsStartedTogetherEachPulseOrChangeNothing) {
  WritePort();
  WriteFile(kTallyFile, "100");
  const int runs = target_.windows() ? 12 : 200;
  auto started = std::chrono::steady_clock::now();
  std::vector<RunResult> results = RunMany(runs);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  int counted = 0;
  for (const RunResult& result : results) {
    if (result.status == kOk) {
      ExpectSilentSuccess(result);
      ++counted;
    } else {
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find("other runs are pulsing it"), std::string::npos)
          << result.errors;
    }
  }
  EXPECT_GT(counted, 1);
  EXPECT_EQ(ReadFile(kTallyFile), " " + std::to_string(100 + counted) + " \r\n");
  // Only the runs that counted touched the device, each with its own whole pulse.
  std::map<long, std::vector<DeviceCall>> by_run;
  for (DeviceCall& call : DeviceCalls()) by_run[call.pid].push_back(std::move(call));
  EXPECT_EQ(by_run.size(), static_cast<size_t>(counted));
  for (const auto& [pid, calls] : by_run) {
    SCOPED_TRACE("run " + std::to_string(pid));
    ExpectPulse(calls, SetCommand(), ResetCommand());
  }
  ExpectDistinctPulses(Pulses(DeviceCalls()));
}

// A child that the device library forks, and that outlives the run, does not keep its turn.
TEST_F(LinuxRunTest, ChildOfTheLibraryDoesNotKeepTheTurn) {
  WriteFile(kTallyFile, "41");
  int first = Start({{"ADUHID_FORK_IN_OPEN", "5000"}});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "CloseAduDevice"; }));
  auto started = std::chrono::steady_clock::now();
  RunResult second = Run();
  EXPECT_EQ(second.status, kOk) << second.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3))
      << "the second run waited for the first one's child";
  EXPECT_EQ(Wait(first).status, kOk);
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
}

// The turn's lock file, made by one account and closed to the others by its maker: a run of
// another account is told which and why, at once, with nothing changed.
TEST_F(LinuxUnprivilegedTest, TurnClosedByAnotherAccountIsAClearError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second account";
  WriteFile(kTallyFile, "41");
  ASSERT_EQ(Run().status, kOk);  // the turn's file, made by root's run
  const fs::path turn = TurnFile();
  ASSERT_EQ(chown(turn.c_str(), 0, 0), 0);
  fs::permissions(turn, fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(kTallyFile, "41");
  fs::remove(journal_);
  RunResult result = Wait(Start({}, {}, AsUser()));
  fs::permissions(turn, fs::perms(0666));
  EXPECT_EQ(result.status, kBusy) << result.errors;
  EXPECT_NE(result.errors.find("portpulse: cannot take the turn of port \"" + port() + "\" at \"" +
                               turn.string() +
                               "\": Permission denied; the tally is unchanged and "
                               "nothing was sent"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), "41");
  EXPECT_FALSE(LibraryWasLoaded());
}

// What lies at the lock file's path is never trusted further than a wait: a link, a FIFO, a folder
// or a second name of another file is refused, at once, naming the path, and nothing is changed,
// not even what a link points to.
TEST_F(LinuxRunTest, TurnFileThatIsNoLockFileIsRefused) {
  WriteFile(kTallyFile, "41");
  ASSERT_EQ(Run().status, kOk);
  const fs::path turn = TurnFile();
  const fs::path victim = root_ / "victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"link", [&] { fs::create_symlink(victim, turn); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(turn.c_str(), 0666), 0); }},
      {"folder", [&] { fs::create_directory(turn); }},
      {"second name", [&] { fs::create_hard_link(victim, turn); }},
      {"wrong size", [&] { std::ofstream(turn, std::ios::binary) << "12345"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(victim, std::ios::binary) << "keep me"; }
    fs::remove_all(turn);
    c.plant();
    WriteFile(kTallyFile, "41");
    fs::remove(journal_);
    RunResult result = Run();
    EXPECT_EQ(result.status, kBusy) << result.errors;
    EXPECT_NE(
        result.errors.find("at \"" + turn.string() + "\": it is not a lock file of portpulse"),
        std::string::npos)
        << result.errors;
    EXPECT_EQ(ReadFile(kTallyFile), "41");
    EXPECT_FALSE(LibraryWasLoaded());
    std::ifstream kept(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    fs::remove_all(turn);
    fs::remove(victim);
  }
  fs::remove(journal_);
  EXPECT_EQ(Run().status, kOk) << "the port's turn was not made anew";
  EXPECT_EQ(ReadFile(kTallyFile), " 42 \r\n");
}

// Without the machine's lock folder, without the right to make a file there, or without room in
// it for the turn's word, a run cannot take turns with the others: it says so and changes nothing,
// rather than keep a turn nobody sees or one that forgets a port left set.
TEST_F(LinuxUnprivilegedTest, LockFolderMissingAFileClosedOrFullIsAClearError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a mount namespace of the test's own";
  struct Case {
    const char* name;
    std::string prepare;  // run in a mount namespace of the run's own, before it
    bool as_user;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", "mount -t tmpfs none /run", false,
       "the machine's lock folder \"/run/lock\" is missing"},
      {"a file", "mount -t tmpfs none /run && touch /run/lock", false,
       "/run/lock is not a plain folder"},
      {"closed", "mount -t tmpfs none /run && mkdir -m 755 /run/lock", true,
       "cannot make a file in the machine's lock folder \"/run/lock\": Permission denied"},
      // Room for files, and none for the bytes of one.
      {"full", "mount -t tmpfs -o size=4k none /run/lock && head -c 4096 /dev/zero >/run/lock/fill",
       false, "its word cannot be written: No space left on device"},
  };
  for (const Case& c : cases) {
    // --check meets what a run meets, with the same report and status.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
      SCOPED_TRACE(std::string(c.name) + (args.empty() ? ", a run" : ", --check"));
      WriteFile(kTallyFile, "41");
      fs::remove(journal_);
      std::vector<std::string> wrapper = {"unshare",
                                          "--mount",
                                          "--propagation",
                                          "private",
                                          "sh",
                                          "-c",
                                          c.prepare + " && exec \"$@\"",
                                          "sh"};
      if (c.as_user) {
        for (const std::string& part : AsUser()) wrapper.push_back(part);
      }
      RunResult result = Wait(Start({}, args, wrapper));
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find(c.reason + "; the tally is unchanged and nothing was sent"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(result.output.find("ready"), std::string::npos) << result.output;
      EXPECT_EQ(ReadFile(kTallyFile), "41");
      EXPECT_FALSE(LibraryWasLoaded());
    }
  }
}

// Under a file-size limit that the tally's line fits and the turn's word does not, the turn could
// keep no note of a set out: --check, a run and a test pulse each end before the count, with the
// turn's file as it was (none, a stamp, or a killed run's note, which the next run still finds).
TEST_F(LinuxRunTest, FileSizeLimitTheTurnsWordDoesNotFitEndsBeforeTheCount) {
  const std::vector<std::string> limited = {HOSTILE_STARTER, "--fsize", "7", "--"};
  for (const std::string before : {"nothing", "a stamp", "a note"}) {
    SCOPED_TRACE(before);
    WriteFile(kTallyFile, "41");
    const fs::path turn = TurnFile();
    fs::remove(turn);
    if (before == "a stamp") {
      ASSERT_EQ(Run().status, kOk);
    }
    if (before == "a note") {
      fs::remove(journal_);
      const int killed = Start({{"ADUHID_HANG", "set"}});
      ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
      kill(-killed, SIGKILL);
      Wait(killed);
    }
    WriteFile(kTallyFile, "41");
    const std::string word = fs::exists(turn) ? ReadFile(turn.string()) : "";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check"}, {}, {"--test-pulse"}}) {
      SCOPED_TRACE(args.empty() ? "a run" : args[0]);
      fs::remove(journal_);
      RunResult result = Wait(Start({}, args, limited));
      EXPECT_EQ(result.status, kBusy) << result.errors;
      EXPECT_NE(result.errors.find("its word cannot be written: File too large; the tally is "
                                   "unchanged and nothing was sent"),
                std::string::npos)
          << result.errors;
      EXPECT_EQ(result.output.find("ready"), std::string::npos) << result.output;
      EXPECT_EQ(ReadFile(kTallyFile), "41");
      EXPECT_FALSE(LibraryWasLoaded());
      // A file made by the run holds no part of a word: a later run still takes it.
      EXPECT_EQ(fs::exists(turn) ? ReadFile(turn.string()) : "", word);
    }
    fs::remove(journal_);
    RunResult next = Run();
    EXPECT_EQ(next.status, kOk) << next.errors;
    const std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), before == "a note" ? 5u : 4u) << "the note was lost";
    EXPECT_EQ(calls[1].args.at("bytes"), Hex(before == "a note" ? ResetCommand() : SetCommand()));
  }
}

// A wall clock stepped between two runs (a time service, a person), or one outside what the turn's
// word can hold, never shortens the low between their pulses, nor makes a run warn of a port that
// nobody left set.
TEST_F(LinuxRunTest, WallClockSteppedOrOutOfRangeKeepsTheLowAndWarnsOfNothing) {
  struct Case {
    const char* name;
    const char* first;   // the first run's wall clock, shifted by so many seconds
    const char* second;  // and the second's, started as soon as the first has ended
  };
  const Case cases[] = {
      {"ForwardAnHour", "0", "3600"},         {"ForwardThirtyDays", "0", "2592000"},
      {"BackAnHour", "0", "-3600"},           {"FirstBefore1970", "-1900000000", "0"},
      {"FirstAfter2262", "9500000000", "0"},  {"SecondBefore1970", "0", "-1900000000"},
      {"SecondAfter2262", "0", "9500000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kTallyFile, "41");
    // The turn as a run that ended long ago left it.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    fs::remove(journal_);
    for (const char* shift : {c.first, c.second}) {
      RunResult result = Run({{"LD_PRELOAD", FAULT_SHIM}, {"FAULT_SHIM_WALL_SHIFT_S", shift}});
      EXPECT_EQ(result.status, kOk) << result.errors;
      EXPECT_EQ(result.errors, "") << "shifted by " << shift << " s";
    }
    const std::vector<DeviceCall> calls = DeviceCalls();
    EXPECT_EQ(calls.size(), 8u) << "a reset that no run needed";
    const std::vector<Pulse> pulses = Pulses(calls);
    ASSERT_EQ(pulses.size(), 2u);
    ExpectDistinctPulses(pulses);
    EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  }
}

// The lock file removed, or another put in its place, while one run holds the turn and another
// waits for it: the kernel's lock on the old file is nobody's turn any more, so the waiter checks
// that the file it locked is still the one there, and takes the turn of the one that is. Never two
// pulses at once.
TEST_F(LinuxRunTest, TurnFileRemovedOrReplacedWhileHeldStillGivesOnePulseAtATime) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    WriteFile(kTallyFile, "41");
    ASSERT_EQ(Run().status, kOk);
    const fs::path turn = TurnFile();
    fs::remove(journal_);
    int holder = Start({{"ADUHID_OPEN_DELAY_MS", "600"}});
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
    int waiting = Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (replace) {
      const fs::path other = turn.string() + ".new";
      { std::ofstream(other, std::ios::binary); }
      fs::permissions(other, fs::perms(0666));
      fs::rename(other, turn);
    } else {
      fs::remove(turn);
    }
    EXPECT_EQ(Wait(holder).status, kOk);
    EXPECT_EQ(Wait(waiting).status, kOk);
    EXPECT_EQ(Run().status, kOk);  // and later runs take turns by the file now there
    EXPECT_EQ(ReadFile(kTallyFile), " 45 \r\n");
    std::vector<DeviceCall> calls = DeviceCalls();
    // One at a time: between each set and its reset, no other run's set.
    int64_t high_until = -1;
    std::map<long, int64_t> set_at;
    std::vector<std::pair<int64_t, int64_t>> pulses;
    for (const DeviceCall& call : calls) {
      if (call.name != "WriteAduDevice") continue;
      if (call.args.at("bytes").rfind(Hex("sk"), 0) == 0) set_at[call.pid] = call.time_ns;
      if (call.args.at("bytes").rfind(Hex("rk"), 0) == 0) {
        pulses.emplace_back(set_at[call.pid], call.time_ns);
      }
    }
    ASSERT_EQ(pulses.size(), 3u);
    std::sort(pulses.begin(), pulses.end());
    for (const auto& [set, reset] : pulses) {
      EXPECT_GT(set, high_until) << "two runs' pulses overlap";
      EXPECT_GE(set - high_until, 300'000'000) << "the port was low for less than a pulse";
      high_until = reset;
    }
  }
}

// The turn means the same in every PID and time namespace that sees the lock folder: a run in a
// container of its own (its own process ids, its clocks an hour ahead) takes turns with the
// host's, and a killed holder's process id given to another process keeps nobody waiting.
TEST_F(LinuxRunTest, TurnsAreSharedAcrossPidAndTimeNamespaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs namespaces of the test's own";
  const std::vector<std::string> contained = {"unshare",      "--pid",      "--fork",
                                              "--mount-proc", "--time",     "--monotonic",
                                              "3600",         "--boottime", "3600"};
  WriteFile(kTallyFile, "41");
  int host = Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(135));
  int guest = Start({}, {}, contained);
  EXPECT_EQ(Wait(host).status, kOk);
  RunResult guest_result = Wait(guest);
  EXPECT_EQ(guest_result.status, kOk) << guest_result.errors;
  EXPECT_EQ(ReadFile(kTallyFile), " 43 \r\n");
  std::vector<DeviceCall> calls = DeviceCalls();
  std::vector<int64_t> sets, resets;
  for (const DeviceCall& call : calls) {
    if (call.name != "WriteAduDevice") continue;
    (call.args.at("bytes").rfind(Hex("sk"), 0) == 0 ? sets : resets).push_back(call.time_ns);
  }
  ASSERT_EQ(sets.size(), 2u);
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_GE(sets[1] - resets[0], 300'000'000) << "the contained run set during the host's pulse";

  // A holder in its own PID namespace (process 1 there) is killed; another process is then given
  // process id 1 in a namespace of its own, and lives on. The next run's turn comes at once.
  fs::remove(journal_);
  int killed = Start({{"ADUHID_HANG", "set"}}, {}, {"unshare", "--pid", "--fork"});
  ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "WriteAduDevice"; }));
  kill(-killed, SIGKILL);
  Wait(killed);
  int heir = StartCommand({"unshare", "--pid", "--fork", "sleep", "30"});
  fs::remove(journal_);
  auto started = std::chrono::steady_clock::now();
  RunResult next = Run();
  EXPECT_EQ(next.status, kOk) << next.errors;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "the next run waited for a turn that nobody held";
  kill(-heir, SIGKILL);
  Wait(heir);
}

}  // namespace
}  // namespace portpulse::testing
