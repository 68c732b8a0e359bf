#include "CoreAudioCatalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Shell/StableId.h"

namespace coreaudio {
namespace {

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

// Reads a fixed-size property into `value`; the status tells whether it did.
template <typename T>
bool ReadValue(AudioObjectID object, const AudioObjectPropertyAddress& address, T& value)
{
    UInt32 size = sizeof(T);
    return AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value) == noErr;
}

// A device without a UID is known by "name:id". The ":id" part is what tells
// two such devices apart, so a long name is cut to leave room for it.
void FallbackUid(const char* name, AudioObjectID id, char* uid, size_t capacity)
{
    char suffix[16];
    const int suffixLength = std::snprintf(suffix, sizeof suffix, ":%u", unsigned(id));
    if (suffixLength < 0 || size_t(suffixLength) >= capacity) {
        uid[0] = '\0';
        return;
    }
    const size_t nameLength = std::min(std::strlen(name), capacity - 1 - size_t(suffixLength));
    std::memcpy(uid, name, nameLength);
    std::memcpy(uid + nameLength, suffix, size_t(suffixLength) + 1);
}

} // namespace

std::vector<CoreAudioDevice> GetCoreAudioDevices()
{
    std::vector<CoreAudioDevice> catalogue;
    const AudioObjectPropertyAddress devicesAddress = Address(kAudioHardwarePropertyDevices);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &devicesAddress, 0, nullptr, &size) != noErr)
        return catalogue;
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID), 0);
    if (ids.empty())
        return catalogue;
    size = UInt32(ids.size() * sizeof(AudioObjectID));
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &devicesAddress, 0, nullptr, &size, ids.data()) != noErr)
        return catalogue;
    // Every element is walked: one the read left at 0 names no object and has no channels.

    AudioObjectID defaultId = 0;
    ReadValue(kAudioObjectSystemObject, Address(kAudioHardwarePropertyDefaultOutputDevice), defaultId);

    for (const AudioObjectID id : ids) {
        const AkUInt32 channels = OutputChannelCount(id);
        if (channels == 0)
            continue;
        CoreAudioDevice record;
        std::memset(&record, 0, sizeof record);
        record.objectId = id;
        record.outputChannels = channels;
        record.isDefault = id == defaultId;
        record.isAlive = true;

        UInt32 alive = 1;
        if (ReadValue(id, Address(kAudioDevicePropertyDeviceIsAlive), alive))
            record.isAlive = alive != 0;

        // The fall-backs are cut to the buffer like any formatted text.
        if (!ReadString(id, kAudioObjectPropertyName, record.name, sizeof record.name) &&
            std::snprintf(record.name, sizeof record.name, "Core Audio Device %u", unsigned(id)) < 0)
            record.name[0] = '\0';

        char uid[kNameCapacity] = {};
        if (!ReadString(id, kAudioDevicePropertyDeviceUID, uid, sizeof uid))
            FallbackUid(record.name, id, uid, sizeof uid);
        record.stableId = StableId(uid);

        if (record.isDefault)
            catalogue.insert(catalogue.begin(), record);
        else
            catalogue.push_back(record);
    }
    return catalogue;
}

AkUInt32 OutputChannelCount(AudioObjectID object)
{
    const AudioObjectPropertyAddress address =
        Address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput);
    UInt32 size = 0;
    if (AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size) != noErr || size < sizeof(AudioBufferList))
        return 0;
    // Whole AudioBuffer-aligned storage for a list of `size` bytes.
    std::vector<AudioBuffer> storage((size + sizeof(AudioBuffer) - 1) / sizeof(AudioBuffer) + 1);
    std::memset(storage.data(), 0, storage.size() * sizeof(AudioBuffer));
    UInt32 returned = size;
    if (AudioObjectGetPropertyData(object, &address, 0, nullptr, &returned, storage.data()) != noErr)
        return 0;

    const auto* list = reinterpret_cast<const AudioBufferList*>(storage.data());
    // Only the entries that lie within the data the HAL returned count, whatever
    // mNumberBuffers claims.
    const size_t header = offsetof(AudioBufferList, mBuffers);
    const size_t filled = returned < size ? returned : size;
    const size_t fit = filled > header ? (filled - header) / sizeof(AudioBuffer) : 0;
    const size_t count = list->mNumberBuffers < fit ? list->mNumberBuffers : fit;
    const AudioBuffer* buffers = list->mBuffers;
    AkUInt32 channels = 0;
    for (size_t i = 0; i < count; ++i)
        channels += buffers[i].mNumberChannels;
    return channels;
}

bool ReadString(AudioObjectID object, AudioObjectPropertySelector selector, char* out, size_t capacity)
{
    CFStringRef string = nullptr;
    if (!ReadValue(object, Address(selector), string) || string == nullptr)
        return false;
    const bool converted = CFStringGetCString(string, out, CFIndex(capacity), kCFStringEncodingUTF8);
    CFRelease(string);
    return converted;
}

AkUInt32 StableId(const char* text)
{
    Fnv1a hash;
    hash.Add(text);
    return ListedId(hash.Value());
}

bool ResolveDevice(AkUInt32 deviceId, CoreAudioDevice& out)
{
    const std::vector<CoreAudioDevice> catalogue = GetCoreAudioDevices();
    for (const CoreAudioDevice& device : catalogue) {
        if (IsNoDeviceId(deviceId) ? device.isDefault : device.stableId == deviceId) {
            out = device;
            return device.isAlive;
        }
    }
    // A device the game named and that is gone is not replaced by another.
    if (!IsNoDeviceId(deviceId) || catalogue.empty())
        return false;
    out = catalogue.front();
    return out.isAlive;
}

AkUInt32 DeviceSampleRate(AudioObjectID object)
{
    Float64 rate = 0.0;
    ReadValue(object, Address(kAudioDevicePropertyNominalSampleRate), rate);
    // A rate with no whole-hertz value in 32 bits (negative, NaN, huge) is unknown.
    if (!(rate >= 0.0 && rate + 0.5 < 4294967296.0))
        return 0;
    return AkUInt32(rate + 0.5);
}

AkUInt32 DeviceBufferFrames(AudioObjectID object)
{
    UInt32 frames = 0;
    ReadValue(object, Address(kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeOutput), frames);
    return frames;
}

} // namespace coreaudio
