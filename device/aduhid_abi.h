#pragma once

// The binary interface of the device maker's library, shared by the program and the stand-in
// library so that both sides agree on types and calling convention.

#include <cstdint>

#if defined(_WIN32)
// The maker's Windows library uses the system's API convention, which on x86 is not the C one.
#define ADUHID_CALL __stdcall
#else
#define ADUHID_CALL
#endif

extern "C" {
typedef int32_t(ADUHID_CALL* OpenAduDeviceFn)(int32_t unused);
typedef int32_t(ADUHID_CALL* WriteAduDeviceFn)(int32_t handle, const char* bytes, int32_t count,
                                               int32_t* written, int32_t timeout_ms);
typedef int32_t(ADUHID_CALL* CloseAduDeviceFn)(int32_t handle);
}
