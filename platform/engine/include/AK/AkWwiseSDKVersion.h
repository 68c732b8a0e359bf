// Engine SDK stand-in: the version the plug-in is built against.
#pragma once

#define AK_WWISESDK_VERSION_MAJOR 2024
#define AK_WWISESDK_VERSION_MINOR 1
#define AK_WWISESDK_VERSION_SUBMINOR 0
#define AK_WWISESDK_VERSION_BUILD 0

// major × 256 + minor, the form plug-ins report in AkPluginInfo::uBuildVersion.
#define AK_WWISESDK_VERSION_COMBINED ((AK_WWISESDK_VERSION_MAJOR << 8) | AK_WWISESDK_VERSION_MINOR)
