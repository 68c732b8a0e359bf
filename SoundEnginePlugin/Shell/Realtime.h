// Marks functions that run on a real-time thread: a device's, or the engine's
// audio thread. Under clang 20 or newer the attribute lets the realtime
// sanitizer prove they allocate nothing, take no lock and make no unexpected
// system call.
#pragma once

#if defined(__clang__) && __clang_major__ >= 20
#define VANTREL_NONBLOCKING [[clang::nonblocking]]
#else
#define VANTREL_NONBLOCKING
#endif
