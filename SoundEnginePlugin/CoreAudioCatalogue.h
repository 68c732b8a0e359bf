// The Core Audio devices with output channels, each under a stable identifier
// derived from its UID, read afresh from the HAL on every use.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

#include <vector>

#include "VantrelCoreAudio.h"

// The catalogue is the macOS sink's own business: it lives in a file of its
// own so that tests can reach it, but the library does not export it.
namespace coreaudio __attribute__((visibility("hidden"))) {

constexpr size_t kNameCapacity = 260;

// One catalogue record; cleared to zero before its fields are set.
struct CoreAudioDevice {
    AudioObjectID objectId;
    AkUInt32 stableId;       // never 0 and never 0xFFFFFFFF
    AkUInt32 outputChannels; // more than 0 for every listed device
    bool isDefault;
    bool isAlive; // true when the device cannot be asked
    char name[kNameCapacity];
};

// The default output device first, then the others in the HAL's order.
// May throw std::bad_alloc.
std::vector<CoreAudioDevice> GetCoreAudioDevices();
// Total output channels over every output stream; 0 when unknown.
AkUInt32 OutputChannelCount(AudioObjectID object);
// A string property as UTF-8, whole or not at all.
bool ReadString(AudioObjectID object, AudioObjectPropertySelector selector, char* out, size_t capacity);
// 32-bit FNV-1a of the text (null counts as empty); 0 and 0xFFFFFFFF become 1.
AkUInt32 StableId(const char* text);
// Fills `out` with the chosen device: the one with `deviceId`, or for 0 and
// 0xFFFFFFFF the default (else the first listed). True when one was chosen and
// it is alive. May throw std::bad_alloc.
bool ResolveDevice(AkUInt32 deviceId, CoreAudioDevice& out);
// Nominal rate rounded to whole Hz; 0 when unknown.
AkUInt32 DeviceSampleRate(AudioObjectID object);
// Output buffer size in frames; 0 when unknown.
AkUInt32 DeviceBufferFrames(AudioObjectID object);

} // namespace coreaudio
