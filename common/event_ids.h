#pragma once

// What an entry in Windows' event log is about, by its event ID, so that an Event Forwarding
// subscription, a monitoring rule or a script picks one kind without reading the text. The entry
// of a run that failed has the status it ended with for its ID; the warnings have IDs of their own,
// above every status.

namespace portpulse {

/// Warning: a port that an earlier run left set was reset before this run's pulse.
inline constexpr int kPortLeftSetEvent = 300;
/// Warning: the record of the runs cannot be written.
inline constexpr int kRecordNotWrittenEvent = 301;
/// Warning: a reset that the device took could not be noted in the port's turn.
inline constexpr int kResetNotNotedEvent = 302;

/// Every warning's ID with what README.txt says of it, in order: held against the message table
/// and README.txt.
struct EventMeaning {
  int id;
  const char* meaning;
};
inline constexpr EventMeaning kWarningEvents[] = {
    {kPortLeftSetEvent, "a port left set by an earlier run was reset first"},
    {kRecordNotWrittenEvent, "the record of the runs cannot be written"},
    {kResetNotNotedEvent, "a reset was taken but the port's turn cannot note it"},
};

}  // namespace portpulse
