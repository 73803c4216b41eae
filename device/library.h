#pragma once

namespace portpulse {

/// An entry point of the device library, before it is cast to its own type.
using EntryPoint = void (*)();

/// Looks up `name` in the device library, loading the library at the first lookup: from the
/// program directory first, then from the system's own library locations. Raises RunError
/// (kUnavailable) naming the library or the entry point, with the loader's reason.
EntryPoint FindDeviceEntryPoint(const char* name);

}  // namespace portpulse
