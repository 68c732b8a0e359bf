// Where the macOS sources get Apple's names from: the real frameworks on a Mac,
// our stand-in (platform/macos) everywhere else. Plug-in sources include only
// this header for Core Audio, CoreFoundation and AudioToolbox.
#pragma once

#if defined(__APPLE__)
#include <AudioToolbox/AudioToolbox.h>
#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CoreFoundation.h>
#else
#include <MacOSStandIn/AudioToolbox.h>
#include <MacOSStandIn/CoreAudio.h>
#include <MacOSStandIn/CoreFoundation.h>
#endif
