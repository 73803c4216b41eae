// Requests to end the program, during the wait and before it: the port is never left set.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_fixture.h"

namespace portpulse::testing {
namespace {

// How a request to end the program reaches each build: signals on Linux; on Windows Ctrl-C
// (which wine makes of SIGINT) and the close message that taskkill sends without /F.
struct EndRequest {
  const char* name;
  int status;           // the exit status it leads to
  bool before_set_too;  // whether it can reach the program before the set command
  void (*send)(int pid, long windows_pid);
};

std::vector<EndRequest> EndRequests() {
  if (Target::Get().windows()) {
    return {{"Ctrl-C", 130, true, [](int pid, long) { kill(-pid, SIGINT); }},
            {"taskkill", 143, false, [](int, long windows_pid) {
               std::string command = "WINEPREFIX='" + Target::Get().wine_prefix +
                                     "' WINEDEBUG=-all wine taskkill /pid " +
                                     std::to_string(windows_pid) + " >/dev/null 2>&1";
               ASSERT_EQ(std::system(command.c_str()), 0);
             }}};
  }
  return {{"SIGTERM", 128 + SIGTERM, true, [](int pid, long) { kill(-pid, SIGTERM); }},
          {"SIGINT", 128 + SIGINT, true, [](int pid, long) { kill(-pid, SIGINT); }},
          {"SIGHUP", 128 + SIGHUP, true, [](int pid, long) { kill(-pid, SIGHUP); }}};
}

bool IsSet(const DeviceCall& call) {
  return call.name == "WriteAduDevice" && call.args.at("bytes") == Hex("sk1");
}

TEST_F(RunTest, EndRequestAfterSetResetsAtOnce) {
  WriteFile("Port Number.txt", "1");
  for (const EndRequest& request : EndRequests()) {
    SCOPED_TRACE(request.name);
    WriteFile("Drovik Tally.txt", "41");
    std::filesystem::remove(journal_);
    int pid = Start();
    ASSERT_TRUE(AwaitCall(IsSet));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request.send(pid, DeviceCalls().at(0).pid);
    RunResult result = Wait(pid);
    EXPECT_EQ(result.status, request.status) << result.errors;

    std::vector<DeviceCall> calls = DeviceCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].args.at("bytes"), Hex("rk1"));
    EXPECT_EQ(calls[3].name, "CloseAduDevice");
    EXPECT_EQ(calls[3].args.at("ports"), "none");
    int64_t pulse = calls[2].time_ns - calls[1].time_ns;
    EXPECT_GE(pulse, 100'000'000);
    EXPECT_LT(pulse, kPulseNs) << "the reset waited for the timer";
    EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");
  }
}

TEST_F(RunTest, EndRequestBeforeSetSendsNothing) {
  WriteFile("Port Number.txt", "1");
  for (const EndRequest& request : EndRequests()) {
    if (!request.before_set_too) continue;
    SCOPED_TRACE(request.name);
    WriteFile("Drovik Tally.txt", "41");
    std::filesystem::remove(journal_);
    // The device takes its time to open, and the request comes meanwhile.
    int pid = Start({{"ADUHID_OPEN_DELAY_MS", "1500"}});
    ASSERT_TRUE(AwaitCall([](const DeviceCall& call) { return call.name == "Load"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request.send(pid, 0);
    RunResult result = Wait(pid);
    EXPECT_EQ(result.status, request.status) << result.errors;
    EXPECT_TRUE(DeviceCalls().empty());
    EXPECT_EQ(ReadFile("Drovik Tally.txt"), " 42 \r\n");  // counted before the device step
  }
}

}  // namespace
}  // namespace portpulse::testing
