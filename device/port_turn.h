#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/wait_limits.h"
#include "os/machine_lock.h"
#include "os/monotonic_clock.h"
#include "os/wall_clock.h"

namespace portpulse {

/// Which port a port text names, for taking turns: a port written as a number with blanks, tabs or
/// leading zeros around it is that number ("1", " 01 "), any other text is itself.
std::string PortTurnName(std::string_view port_text);

/// A set command that went out on a port without its reset coming back: the run that sent it
/// ended first (killed, or crashed in the device library), and the port may still be set.
struct LeftSet {
  long pid = 0;       // the process that sent it, as it saw itself; 0 when not known
  WallMs set_at = 0;  // when, on the wall clock; 0 when not known
  bool test_pulse = false;
};

/// The turn's word as it tells of a set in flight, and back: a word of 8 bytes below 0, so that
/// it is never taken for a stamp (a run that knows no notes reads it as no stamp at all).
int64_t LeftSetWord(const LeftSet& set);
std::optional<LeftSet> LeftSetOfWord(int64_t word);

/// The turn's word as it tells of the port's last reset: its moment on the wall clock and on the
/// monotonic clock, rounded up to the millisecond. A wall clock can be stepped (a time service, a
/// person), a monotonic one is per boot and per time namespace: kept both, each shows a short low
/// that the other would miss.
int64_t ResetWord(WallMs wall_now, MonotonicNs monotonic_now);
/// How much longer the port must stay low, at most `low_ns`, after the reset that `word` tells of,
/// at these moments on the two clocks: the longer of what each clock says. A reset that lies ahead
/// of now on the wall clock, or a moment out of the word's range on either side, counts as just
/// now. A stamp of an older run, on a clock this run does not read, also counts as just now; a word
/// of 0 (nothing yet) or a set in flight is no reset to wait for.
MonotonicNs RestOfLow(int64_t word, WallMs wall_now, MonotonicNs monotonic_now, MonotonicNs low_ns);

/// The turn of one port. Runs that pulse the same port take turns, machine-wide: whatever folder
/// each runs from and whichever account or session starts it. Each run's pulse is then its own: the
/// port is never low for less than a pulse between two runs' pulses either.
class PortTurn {
 public:
  PortTurn() = default;
  PortTurn(const PortTurn&) = delete;
  PortTurn& operator=(const PortTurn&) = delete;
  /// Hands the turn on, if it is held.
  ~PortTurn() { Release(); }

  /// Waits for the turn of the port that `port_text` names, then until the port has been low for
  /// `low_ns` since any run last reset it (RestOfLow). Raises RunError (kBusy) when the turn's lock
  /// cannot be opened, or its word cannot be read or written (a full lock folder, a file-size
  /// limit): a turn whose word would be lost cannot keep the next run from a port left set, so the
  /// run ends here. When the turn does not come within kOutsideWaitLimitMs (wait_limits.h) the run
  /// ends there. Until it returns nothing has been changed. A turn whose last holder ended with its
  /// set out (left_set()) is not waited for: its port is to be reset at once.
  void Take(const std::string& port_text, MonotonicNs low_ns);

  /// What the turn's last holder left set, if it did: found by Take.
  const std::optional<LeftSet>& left_set() const { return left_set_; }

  /// What a look at a port's turn found, without taking it or making anything.
  struct Look {
    std::string where;                // the turn's lock file
    bool used = false;                // some run has taken this port's turn before
    bool free = false;                // nobody holds it at this moment
    long holder = 0;                  // who does, when that is known
    std::optional<LeftSet> left_set;  // free, and its last holder ended with its set out
  };
  /// Looks at the turn of the port that `port_text` names. Raises RunError as Take does when its
  /// lock is there but cannot be opened.
  static Look Check(const std::string& port_text);
  /// The set command is about to go out: until NoteReset, a run that takes the turn next finds the
  /// port left set. Costs one write of the turn's word, and no flush. Why not, when the word cannot
  /// be written: then the set must not go out, since no later run would know of it.
  OsError NoteSet(bool test_pulse);
  /// The device took the reset command: the next run's set waits for the port's low time from now.
  /// Only after a reset the device took: a refused one leaves the port as it may be, set. Why not,
  /// when the word cannot be written: the note stays, and the next run resets the port first.
  OsError NoteReset();
  /// The set command was not sent after all (its entry point cannot be had): the word goes back to
  /// what it was before NoteSet, so that no run takes the port for set.
  OsError TakeNoteBack();
  /// The turn's lock file, for reports.
  const std::string& where() const { return lock_.where(); }
  /// Hands the turn on.
  void Release() { lock_.Release(); }

 private:
  MachineLock lock_;
  std::optional<LeftSet> left_set_;
  int64_t before_note_ = 0;  // the word as it was before NoteSet
  long pid_ = 0;
};

}  // namespace portpulse
