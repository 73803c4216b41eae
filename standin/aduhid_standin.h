#pragma once

// The stand-in's own declarations of the device library's entry points, as the maker documents
// them. They are deliberately not taken from the program's headers: a wrong calling convention or
// width there must show as a mismatch (see the ABI check among the tests), not be copied here.

#include <stdint.h>

#if defined(_WIN32)
#define ADUHID_STANDIN_CALL __stdcall
#define ADUHID_STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define ADUHID_STANDIN_CALL
#define ADUHID_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// A 64-bit Windows library may hand back a pointer as the handle.
#if defined(_WIN64)
typedef intptr_t StandinHandle;
#else
typedef int32_t StandinHandle;
#endif

ADUHID_STANDIN_EXPORT StandinHandle ADUHID_STANDIN_CALL OpenAduDevice(int32_t unused);
ADUHID_STANDIN_EXPORT int32_t ADUHID_STANDIN_CALL WriteAduDevice(StandinHandle handle,
                                                                 const char* bytes, int32_t count,
                                                                 int32_t* written,
                                                                 int32_t timeout_ms);
ADUHID_STANDIN_EXPORT int32_t ADUHID_STANDIN_CALL CloseAduDevice(StandinHandle handle);
