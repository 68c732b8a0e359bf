// Where the Windows names come from: the real Windows headers when building for
// Windows, our stand-in (platform/windows) everywhere else. Windows sources of
// the plug-in include this header and no Windows header of their own.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The MMDevice identifiers and property keys are defined (as selectany
// constants) wherever they are used, so no import library has to carry them.
#include <initguid.h>
#include <windows.h>
#include <objbase.h>
#include <propidl.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <avrt.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>

#include <wchar.h>

#if !defined(_TRUNCATE)
// The C runtime has the bounded copy, but some headers leave it undeclared.
#define _TRUNCATE ((size_t)-1)
extern "C" errno_t __cdecl wcsncpy_s(wchar_t* strDest, size_t numberOfElements, const wchar_t* strSource,
                                     size_t count);
#endif
#else
#include <WindowsStandIn.h>
#endif
