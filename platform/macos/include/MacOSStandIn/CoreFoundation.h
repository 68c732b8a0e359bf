// macOS stand-in: the CoreFoundation strings the plug-in reads device names and
// UIDs from. A string converts to a C string only as a whole: when the buffer
// cannot hold every byte and the terminator, CFStringGetCString fails.
#pragma once

#include "MacTypes.h"

typedef signed long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFString* CFStringRef;
typedef UInt32 CFStringEncoding;

enum { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
void CFRelease(CFTypeRef cf);
}
