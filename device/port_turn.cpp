#include "device/port_turn.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>

#include "common/blank.h"
#include "common/name_hash.h"
#include "common/overrun.h"
#include "common/report_text.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "device/commands.h"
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

// The word of the port's last reset: its top bit clear and the next one set, so that a run of
// 1.3.1 or before, which reads the word as nanoseconds on a clock of its own, finds a moment after
// 2116, ahead of now, and waits a whole low from now: never less. Then 42 bits of the reset's
// wall-clock time in ms since 1970, plus one (0: not known; until 2109), and the low 20 bits of its
// monotonic time in ms, which tell apart any two moments less than 17 minutes apart.
constexpr uint64_t kResetBit = uint64_t{1} << 62;
constexpr int kWallShift = 20;
constexpr uint64_t kWallMask = (uint64_t{1} << 42) - 1;
constexpr uint64_t kMonotonicMask = (uint64_t{1} << kWallShift) - 1;
static_assert(kWallMask << kWallShift < kResetBit, "the wall clock's bits stay below the mark");

// How much of `low` is left `since_ms` after a reset, as a span that never comes out short.
MonotonicNs RestAfter(int64_t since_ms, MonotonicNs low) {
  return since_ms >= WholeMsOf(low) ? 0 : low - NsFromMs(since_ms);
}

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

int64_t ResetWord(WallMs wall_now, MonotonicNs monotonic_now) {
  uint64_t word = kResetBit;
  // Both rounded up: a moment after the reset's, never before it, so that no low comes out short.
  // The wall clock is read in whole ms, rounded down.
  if (wall_now >= 0 && static_cast<uint64_t>(wall_now) + 1 <= kWallMask) {
    word |= (static_cast<uint64_t>(wall_now) + 1) << kWallShift;
  }
  word |= static_cast<uint64_t>(MsRoundedUpOf(monotonic_now)) & kMonotonicMask;
  return static_cast<int64_t>(word);
}

MonotonicNs RestOfLow(int64_t word, WallMs wall_now, MonotonicNs monotonic_now,
                      MonotonicNs low_ns) {
  if (word <= 0) return 0;  // nothing yet, or a set in flight, which is reset at once
  const uint64_t bits = static_cast<uint64_t>(word);
  if ((bits & kResetBit) == 0) return low_ns;  // an older run's stamp
  // The wall clock sees across time namespaces and restarts; a clock set back puts the reset ahead
  // of now, which counts as just now.
  MonotonicNs by_wall = low_ns;
  const uint64_t wall_at = (bits >> kWallShift) & kWallMask;
  if (wall_at != 0 && wall_now >= 0 && static_cast<uint64_t>(wall_now) <= kWallMask &&
      wall_now >= static_cast<WallMs>(wall_at)) {
    by_wall = RestAfter(wall_now - static_cast<WallMs>(wall_at), low_ns);
  }
  // The monotonic clock sees across a wall clock stepped forward. Its difference round 2^20 ms is
  // exact for a reset less than 17 minutes ago in this time namespace; for one longer ago, or in
  // another namespace, it is any span, and at worst costs a wait that was not needed.
  const uint64_t since = (static_cast<uint64_t>(WholeMsOf(monotonic_now)) - bits) & kMonotonicMask;
  const MonotonicNs by_monotonic = RestAfter(static_cast<int64_t>(since), low_ns);
  return std::max(by_wall, by_monotonic);
}

std::string PortTurnName(std::string_view port_text) {
  std::string_view trimmed = WithoutBlanksAround(port_text);
  const bool number = IsPlainPortNumber(trimmed);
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
    case Kind::kNotOnePlainFile:
      return "it is not a lock file of portpulse (a link, a folder, a FIFO, a device, a second "
             "name of another file, or a file of another size)";
    case Kind::kKeptChanging:
      return "it was removed or replaced again and again by something else";
    default:
      return GivenReason(OsErrorText(trouble));
  }
}

[[noreturn]] void FailToOpen(const std::string& port_text, const MachineLock& lock,
                             const OsError& trouble) {
  throw RunError(Failure::kBusy, Describe(CannotTake(port_text) + " at", lock.where(),
                                          TroubleText(trouble) + NothingDone()));
}

// The turn's word, what it is needed for, cannot be `done` ("read", "written"): a turn whose word
// is lost would let a later run set a port left set, or set again before the low is over.
[[noreturn]] void FailWord(const std::string& port_text, const MachineLock& lock, const char* done,
                           const OsError& trouble) {
  std::string reason = std::string("its word cannot be ") + done + ": ";
  reason += trouble.kind == OsError::Kind::kCutShort
                ? "the file holds part of one (cut short by something else)"
                : GivenReason(OsErrorText(trouble));
  throw RunError(Failure::kBusy,
                 Describe(CannotTake(port_text) + " at", lock.where(), reason + NothingDone()));
}

// What the file's word and the word of a file replaced meanwhile tell together: a set in flight
// over any reset, and of two resets the one that holds the port low the longer.
int64_t Merged(int64_t word, int64_t carried, MonotonicNs low_ns) {
  if (word < 0 || carried == 0) return word;
  if (carried < 0 || word == 0) return carried;
  const WallMs wall = WallNow();
  const MonotonicNs now = MonotonicNow();
  return RestOfLow(carried, wall, now, low_ns) > RestOfLow(word, wall, now, low_ns) ? carried
                                                                                    : word;
}

// The taken turn's word, or the run ends with why it cannot be read.
int64_t ReadWordOrFail(const std::string& port_text, const MachineLock& lock) {
  int64_t word = 0;
  if (OsError unread = lock.ReadWord(word); unread.failed()) {
    FailWord(port_text, lock, "read", unread);
  }
  return word;
}

// Makes sure of the word's bytes by writing `word` over them, or the run ends with why not: every
// later note and stamp is then an overwrite in place.
void ClaimWordOrFail(const std::string& port_text, MachineLock& lock, int64_t word) {
  if (OsError unclaimed = lock.ClaimWord(word); unclaimed.failed()) {
    FailWord(port_text, lock, "written", unclaimed);
  }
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
    if (OsError room = MachineLock::CouldWriteNewWord(); room.failed()) {
      FailWord(port_text, lock, "written", room);
    }
    return look;
  }
  look.used = true;
  if (OsError trouble = lock.TryTake(look.free); trouble.failed()) {
    FailToOpen(port_text, lock, trouble);
  }
  if (look.free) {
    // Read, and written back as it stands, as a run's take does: what stops a run stops the check,
    // and the file is as it was. What a file replaced meanwhile told counts as for a run.
    const int64_t word = ReadWordOrFail(port_text, lock);
    ClaimWordOrFail(port_text, lock, word);
    look.left_set = LeftSetOfWord(Merged(word, lock.carried(), NsFromMs(kPulseMs)));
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
                            SecondsText(kOutsideWaitLimitMs) + NothingDone()));
    Deadline bound(not_come);
    if (OsError failed = lock_.Take(); failed.failed()) {
      FailToOpen(port_text, lock_, failed);
    }
  }
  pid_ = ThisProcessId();
  const int64_t word = Merged(ReadWordOrFail(port_text, lock_), lock_.carried(), low_ns);
  // Its bytes are made sure of now, before anything changes, with what a file replaced meanwhile
  // told, so that a note of it is kept in the file now there: a turn that cannot keep one ends the
  // run here.
  ClaimWordOrFail(port_text, lock_, word);
  before_note_ = word;
  left_set_ = LeftSetOfWord(word);
  // A port left set is reset before anything waits: its low time starts from that reset. Whatever
  // the stamp says, the port is low for at most one pulse's length from now.
  if (!left_set_) {
    const MonotonicNs rest = RestOfLow(word, WallNow(), MonotonicNow(), low_ns);
    if (rest > 0) SleepUntil(MonotonicNow() + rest);
  }
}

OsError PortTurn::NoteSet(bool test_pulse) {
  assert(lock_.is_open() && "a set is noted in a turn that was taken");
  return lock_.WriteWord(LeftSetWord({pid_, WallNow(), test_pulse}));
}

OsError PortTurn::NoteReset() {
  assert(lock_.is_open() && "a reset is noted in a turn that was taken");
  const int64_t stamp = ResetWord(WallNow(), MonotonicNow());
  OsError written = lock_.WriteWord(stamp);
  if (!written.failed()) before_note_ = stamp;
  return written;
}

OsError PortTurn::TakeNoteBack() {
  assert(lock_.is_open() && "a note is taken back in a turn that was taken");
  return lock_.WriteWord(before_note_);
}

}  // namespace portpulse
