// How the engine recognises the plug-in in a loaded library, and the globals
// every library defines once.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

constexpr AkPluginType kVantrelPluginType = AkPluginTypeSink;
constexpr AkUInt32 kVantrelCompanyId = 419;
constexpr AkUInt32 kVantrelPluginId = 29183;

