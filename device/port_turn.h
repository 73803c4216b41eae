#pragma once

#include <string>
#include <string_view>

#include "os/machine_lock.h"
#include "os/monotonic_clock.h"

namespace portpulse {

/// Which port a port text names, for taking turns: a port written as a number with blanks, tabs or
/// leading zeros around it is that number ("1", " 01 "), any other text is itself.
std::string PortTurnName(std::string_view port_text);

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
  /// `low_ns` since any run last reset it. A stamp of that reset that lies ahead of now (a clock
  /// set back) or less than `low_ns` ago waits out the rest of `low_ns` from now, never longer.
  /// Raises RunError (kBusy) when the turn's lock cannot be opened; when the turn does not come
  /// within kOutsideWaitLimitMs (overrun.h) the run ends there. Until it returns nothing has been
  /// changed.
  void Take(const std::string& port_text, MonotonicNs low_ns);

  /// What a look at a port's turn found, without taking it or making anything.
  struct Look {
    std::string where;  // the turn's lock file
    bool used = false;  // some run has taken this port's turn before
    bool free = false;  // nobody holds it at this moment
    long holder = 0;    // who does, when that is known
  };
  /// Looks at the turn of the port that `port_text` names. Raises RunError as Take does when its
  /// lock is there but cannot be opened.
  static Look Check(const std::string& port_text);
  /// The reset command has gone out: the next run's set waits for the port's low time from now.
  void NoteReset();
  /// Hands the turn on.
  void Release() { lock_.Release(); }

 private:
  MachineLock lock_;
};

}  // namespace portpulse
