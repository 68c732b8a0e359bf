// WASAPI render endpoints: their stable identifiers, the lookup of the game's
// chosen endpoint, the mix format's channel layout and the device list used
// when no ASIO driver is registered.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include "VantrelWindows.h"

struct MixFormatInfo {
    AkUInt32 channels;
    AkUInt32 channelMask; // of a WAVEFORMATEXTENSIBLE, else 0
};

// 32-bit FNV-1a over the endpoint id string's UTF-16LE bytes; 0xFFFFFFFF when
// there is no device or id, and a hash of 0 or 0xFFFFFFFF is reported as 1.
AkUInt32 StableEndpointId(IMMDevice* device);

// The active render endpoint with that identifier (the first enumerated), else
// the default console render endpoint; one reference for the caller, or null.
IMMDevice* FindEndpoint(IMMDeviceEnumerator* enumerator, AkUInt32 deviceId);

// Channel count (1..255) and speaker mask of the endpoint's shared-mode mix format.
bool QueryMixFormat(AkUInt32 deviceId, MixFormatInfo& info);

// The device list's WASAPI branch: a count query when `devices` is null.
// Endpoints whose id string cannot be read are left out.
AKRESULT GetWasapiDeviceList(AkUInt32& ioCount, AkDeviceDescription* devices);
