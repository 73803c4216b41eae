#include "device/port_turn.h"

#include <cstdint>
#include <cstdio>

#include "common/name_hash.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "os/deadline.h"

namespace portpulse {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// What the report says that is left of the run when it ends waiting for its turn.
constexpr char kNothingDone[] = "; the tally is unchanged and nothing was sent";

}  // namespace

std::string PortTurnName(std::string_view port_text) {
  std::string_view trimmed = port_text;
  while (!trimmed.empty() && IsBlank(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
  bool number = !trimmed.empty();
  for (char c : trimmed) number = number && c >= '0' && c <= '9';
  std::string key;
  if (number) {
    while (trimmed.size() > 1 && trimmed.front() == '0') trimmed.remove_prefix(1);
    key = "number " + std::string(trimmed);
  } else {
    key = "text " + std::string(port_text);
  }
  // A name the system takes whatever the port text holds: its hash.
  char name[40];
  std::snprintf(name, sizeof name, "portpulse-port-%016llx",
                static_cast<unsigned long long>(NameHash(key)));
  return name;
}

namespace {

std::string CannotTake(const std::string& port_text) {
  return "cannot take the turn of port " + QuotedBytes(port_text);
}

MachineLock OpenTurn(const std::string& port_text) {
  std::string reason;
  MachineLock lock = MachineLock::Open(PortTurnName(port_text), reason);
  if (!lock.is_open()) {
    throw RunError(Failure::kBusy,
                   Describe(CannotTake(port_text) + " at", lock.where(), reason + kNothingDone));
  }
  return lock;
}

}  // namespace

std::string PortTurn::Check(const std::string& port_text) { return OpenTurn(port_text).where(); }

void PortTurn::Take(const std::string& port_text, MonotonicNs low_ns) {
  const std::string what = CannotTake(port_text);
  lock_ = OpenTurn(port_text);
  if (!lock_.TryTake()) {
    std::string holder;
    if (long pid = lock_.Holder(); pid != 0) holder = " (process " + std::to_string(pid) + ")";
    Deadline bound(RunError(Failure::kBusy, what + ": other runs are pulsing it" + holder +
                                                " and its turn has not come within " +
                                                std::to_string(kOutsideWaitLimitMs / 1000) + " s" +
                                                kNothingDone));
    if (std::string failed = lock_.Take(); !failed.empty()) {
      throw RunError(Failure::kBusy, Describe(what + " at", lock_.where(), failed + kNothingDone));
    }
  }
  // A stamp later than now is from no run of this boot (the file outlived a restart): no wait.
  const MonotonicNs last_reset = lock_.Stamp();
  const MonotonicNs now = MonotonicNow();
  if (last_reset > 0 && last_reset <= now && now - last_reset < low_ns) {
    SleepUntil(last_reset + low_ns);
  }
}

void PortTurn::NoteReset(MonotonicNs at) {
  if (lock_.is_open()) lock_.SetStamp(at);
}

}  // namespace portpulse
