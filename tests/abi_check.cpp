// Compiled into every build that builds the stand-in: the program's declarations of the device
// library's entry points must have the same signature and calling convention as the stand-in's
// own. (On 32-bit Windows the calling convention is part of the function type, so a __cdecl on
// either side fails here.)

#include <type_traits>

#include "device/aduhid_abi.h"
#include "standin/aduhid_standin.h"

static_assert(std::is_same_v<decltype(&::OpenAduDevice), OpenAduDeviceFn>,
              "OpenAduDevice is declared differently by the program and the stand-in");
static_assert(std::is_same_v<decltype(&::WriteAduDevice), WriteAduDeviceFn>,
              "WriteAduDevice is declared differently by the program and the stand-in");
static_assert(std::is_same_v<decltype(&::CloseAduDevice), CloseAduDeviceFn>,
              "CloseAduDevice is declared differently by the program and the stand-in");
