#pragma once

// The binary interface of the device maker's library, as the program calls it.

#include <cstdint>

#if defined(_WIN32)
// The maker's Windows library uses the system's API convention, which on x86 is not the C one.
#define ADUHID_CALL __stdcall
#else
#define ADUHID_CALL
#endif

namespace portpulse {

// The device handle. A 64-bit library may hand back a pointer, which must reach the later calls
// whole, so the x64 build carries it at pointer width; elsewhere it is the 32-bit integer the
// library documents.
#if defined(_WIN64)
using AduHandle = intptr_t;
#else
using AduHandle = int32_t;
#endif

}  // namespace portpulse

extern "C" {
typedef portpulse::AduHandle(ADUHID_CALL* OpenAduDeviceFn)(int32_t unused);
typedef int32_t(ADUHID_CALL* WriteAduDeviceFn)(portpulse::AduHandle handle, const char* bytes,
                                               int32_t count, int32_t* written, int32_t timeout_ms);
typedef int32_t(ADUHID_CALL* CloseAduDeviceFn)(portpulse::AduHandle handle);
}
