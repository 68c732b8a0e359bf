// An address inside this library's own image, by which GetModuleHandleExW
// names the library: code of ours that may run after the engine's last call
// (a thread, a driver's callbacks) takes a reference to it or pins it.
#pragma once

#include "VantrelWindows.h"

inline LPCWSTR ModuleAnchor()
{
    static const char anchor = 0; // constant-initialised, so no guard
    return reinterpret_cast<LPCWSTR>(&anchor);
}
