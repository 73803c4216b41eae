#pragma once

#include "os/library.h"

namespace portpulse {

/// The device maker's library by the name the program loads it by: AduHid.DLL on Windows (the
/// stand-in's libAduHid.so on Linux).
inline constexpr char kDeviceLibraryStem[] = "AduHid";

/// The device library, loaded at the first call: from the program directory first, then from the
/// system's own library locations, never from the working directory. Raises RunError
/// (kUnavailable) naming the library and the loader's reason.
const Library& DeviceLibrary();

}  // namespace portpulse
