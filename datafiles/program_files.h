#pragma once

#include <functional>
#include <string>

#include "datafiles/first_line.h"

namespace portpulse {

inline constexpr char kPortNumberFileName[] = "Port Number.txt";
inline constexpr char kTallyFileName[] = "Drovik Tally.txt";
/// The record of the runs, kept only where somebody made this file beside the program.
inline constexpr char kRunLogFileName[] = "portpulse.log";

/// The port text: the first line of the port number file in the program directory, exactly as
/// read (without a UTF-8 byte order mark). At most kMostLineBytes long (first_line.h), so a command
/// made of it fits the device library's byte count. Raises RunError as ReadFirstLine does.
std::string ReadPortText();

/// What a tally update did, for a record of the run.
struct TallyChange {
  std::string before;  // the value that was read, as it would be written; empty until then
  std::string after;   // the value it was to be rewritten to
  Rewritten rewritten = Rewritten::kNo;
};

/// Advances the tally in the tally file in the program directory by one. Raises RunError when the
/// file is missing, has no first line, does not hold a number on it, or cannot be written; in each
/// of those cases the file stays as it was. `on_rewrite` is called just before the file is first
/// written (see RewriteFirstLine). `change` says what was done, also when it raises.
/// `held_too_long` is what the report adds of a lock that another program holds past its bound (see
/// RewriteFirstLine).
void UpdateTally(const std::function<void()>& on_rewrite, TallyChange& change,
                 const std::string& held_too_long = "");

/// What a tally update would do, without doing it.
struct TallyCheck {
  std::string path;  // the tally file
  std::string line;  // its first line as read
  std::string next;  // the value it would be rewritten to
};

/// Goes through the tally update up to its first write: the file is read, its first line taken as
/// a number and advanced, and the file opened for writing; nothing is written, so its bytes and
/// its time stamps stay as they were. Raises RunError as UpdateTally does.
TallyCheck CheckTally();

}  // namespace portpulse
