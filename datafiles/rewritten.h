#pragma once

namespace portpulse {

/// How far a rewrite of a data file got: nothing written (or all of it put back), the new line
/// made lasting, or not known (the rewrite failed and putting the old bytes back failed too).
enum class Rewritten { kNo, kYes, kMaybe };

}  // namespace portpulse
