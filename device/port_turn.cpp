#include "device/port_turn.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/blank.h"
#include "common/name_hash.h"
#include "common/overrun.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "os/deadline.h"
#include "os/os_error.h"
#include "os/process_id.h"

namespace portpulse {
namespace {

// What the report says that is left of the run when it ends waiting for its turn.
std::string NothingDone() { return std::string("; ") + kTallyUnchangedNothingSent; }

// The word of a set in flight: its top bit set (below 0), then whether it is a test pulse, 22 bits
// of the process id (every id Linux gives, and Windows' up to 4 million) and 40 bits of the set's
// wall-clock time in ms since 2024 (until 2058). What does not fit is kept as not known.
constexpr uint64_t kNoteBit = uint64_t{1} << 63;
constexpr uint64_t kTestPulseBit = uint64_t{1} << 62;
constexpr int kPidShift = 40;
constexpr uint64_t kPidMask = (uint64_t{1} << 22) - 1;
constexpr uint64_t kTimeMask = (uint64_t{1} << 40) - 1;
constexpr WallMs kNoteEpochMs = 1'704'067'200'000;  // 2024-01-01 00:00 UTC

}  // namespace

int64_t LeftSetWord(const LeftSet& set) {
  uint64_t word = kNoteBit;
  if (set.test_pulse) word |= kTestPulseBit;
  if (set.pid > 0 && static_cast<uint64_t>(set.pid) <= kPidMask) {
    word |= static_cast<uint64_t>(set.pid) << kPidShift;
  }
  const WallMs since = set.set_at - kNoteEpochMs;
  if (set.set_at != 0 && since > 0 && static_cast<uint64_t>(since) <= kTimeMask) {
    word |= static_cast<uint64_t>(since);
  }
  return static_cast<int64_t>(word);
}

std::optional<LeftSet> LeftSetOfWord(int64_t word) {
  if (word >= 0) return std::nullopt;  // a moment, or nothing: no set is out
  const uint64_t bits = static_cast<uint64_t>(word);
  LeftSet set;
  set.test_pulse = (bits & kTestPulseBit) != 0;
  set.pid = static_cast<long>((bits >> kPidShift) & kPidMask);
  const uint64_t since = bits & kTimeMask;
  set.set_at = since != 0 ? kNoteEpochMs + static_cast<WallMs>(since) : 0;
  return set;
}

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

// Why the turn's lock cannot be had, as the report says it.
std::string TroubleText(const OsError& trouble) {
  using Kind = OsError::Kind;
  switch (trouble.kind) {
    case Kind::kNotThere:  // only the folder: a lock's own file is made where it is not there
      return "the machine's lock folder \"" + trouble.subject + "\" is missing";
    case Kind::kCannotAddTo:
      return WithOsReason(
          "cannot make a file in the machine's lock folder \"" + trouble.subject + "\"", trouble);
    case Kind::kNotPlainFolder:
      return trouble.subject + " is not a plain folder";
    case Kind::kWouldNotOpen:
      return "it is not a lock file of portpulse (a link, a folder or a FIFO)";
    case Kind::kNotOnePlainFile:
      return "it is not a lock file of portpulse (a FIFO, a device, a second name of another "
             "file, or a file of another size)";
    case Kind::kLinkOrOtherFile:
      return "it is not a lock file of portpulse (a link, or a file of something else)";
    case Kind::kKeptVanishing:
      return "it was made and removed again and again by something else";
    case Kind::kKeptReplaced:
      return "it was replaced again and again by something else";
    default:
      return GivenReason(OsErrorText(trouble));
  }
}

[[noreturn]] void FailToOpen(const std::string& port_text, const MachineLock& lock,
                             const OsError& trouble) {
  throw RunError(Failure::kBusy, Describe(CannotTake(port_text) + " at", lock.where(),
                                          TroubleText(trouble) + NothingDone()));
}

MachineLock OpenTurn(const std::string& port_text) {
  MachineLock lock;
  if (OsError trouble = MachineLock::Open(PortTurnName(port_text), lock); trouble.failed()) {
    FailToOpen(port_text, lock, trouble);
  }
  return lock;
}

}  // namespace

PortTurn::Look PortTurn::Check(const std::string& port_text) {
  MachineLock lock;
  const OsError opened = MachineLock::OpenExisting(PortTurnName(port_text), lock);
  Look look;
  look.where = lock.where();
  if (opened.failed()) {
    if (opened.kind != OsError::Kind::kNotThere) FailToOpen(port_text, lock, opened);
    // No run has taken this port's turn yet: nothing to open, and nothing is made; but a run would
    // make its file, and fails where it cannot.
    if (OsError made = MachineLock::CouldMake(PortTurnName(port_text)); made.failed()) {
      FailToOpen(port_text, lock, made);
    }
    return look;
  }
  look.used = true;
  if (OsError trouble = lock.TryTake(look.free); trouble.failed()) {
    FailToOpen(port_text, lock, trouble);
  }
  if (look.free) {
    look.left_set = LeftSetOfWord(lock.Stamp());
  } else {
    look.holder = lock.Holder();  // its word is its own pulse's, not left by anyone
  }
  return look;
}

void PortTurn::Take(const std::string& port_text, MonotonicNs low_ns) {
  lock_ = OpenTurn(port_text);
  bool taken = false;
  if (OsError trouble = lock_.TryTake(taken); trouble.failed()) {
    FailToOpen(port_text, lock_, trouble);
  }
  if (!taken) {
    std::string holder;
    if (long pid = lock_.Holder(); pid != 0) holder = ", process " + std::to_string(pid);
    // Named by its file too: what holds it may be no run of portpulse's.
    const Overrun not_come(RunError(
        Failure::kBusy, CannotTake(port_text) + ": other runs are pulsing it (its lock file \"" +
                            lock_.where() + "\" is held" + holder +
                            ") and its turn has not come within " +
                            std::to_string(kOutsideWaitLimitMs / 1000) + " s" + NothingDone()));
    Deadline bound(not_come);
    if (OsError failed = lock_.Take(); failed.failed()) {
      FailToOpen(port_text, lock_, failed);
    }
  }
  pid_ = ThisProcessId();
  // Whatever the stamp says, the port is low for at most one pulse's length from now: a stamp
  // ahead of now (a clock set back, a file from before a restart) can neither hold the run longer
  // nor let it set sooner.
  const MachineLock::StampNs last_reset = lock_.Stamp();
  left_set_ = LeftSetOfWord(last_reset);
  // A port left set is reset before anything waits: its low time starts from that reset.
  if (!left_set_ && last_reset > 0) {
    const MachineLock::StampNs rest =
        std::clamp<MachineLock::StampNs>(last_reset + low_ns - MachineLock::Now(), 0, low_ns);
    if (rest > 0) SleepUntil(MonotonicNow() + rest);
  }
}

void PortTurn::NoteSet(bool test_pulse) {
  if (lock_.is_open()) lock_.SetStamp(LeftSetWord({pid_, WallNow(), test_pulse}));
}

void PortTurn::NoteReset() {
  if (lock_.is_open()) lock_.SetStamp(MachineLock::Now());
}

}  // namespace portpulse
