// The HAL property interface and CoreFoundation strings of the fake world,
// and the world's device set-up.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "WorldState.h"

namespace fake_macos {

// Answers property queries about a set of made-up audio devices and keeps account of the strings
// it hands out. A test fills the one process-wide WorldState through FakeMacWorld; the C functions
// read it under its lock. A query looks for an injected fault first, then for raw bytes set by the
// test, and only then works out an answer from the devices, with PropertySize deciding both
// whether a property exists and how large it is. Names and UIDs are new strings on each read,
// owned by the caller until CFRelease.
WorldState& World()
{
    static WorldState world;
    return world;
}

// Returns a pointer into the world's device list, or null for an unknown id. The caller holds the
// lock and uses the pointer only while holding it.
const Device* FindDevice(const WorldState& world, AudioObjectID id)
{
    for (const Device& d : world.devices)
        if (d.id == id)
            return &d;
    return nullptr;
}

namespace {

// Bytes in front of the first AudioBuffer, padding included: 8 on a 64-bit platform, where the
// buffers' pointers need that alignment. It is also the whole size of a list without streams.
constexpr UInt32 kBufferListHeader = UInt32(offsetof(AudioBufferList, mBuffers));

// Matches object, selector and stage but neither scope nor element, so a fault hits the property
// however it is addressed. The first match wins, and status is left alone when there is none. Lock
// held.
bool Faulted(const WorldState& world, AudioObjectID object, AudioObjectPropertySelector selector, Stage stage,
             OSStatus& status)
{
    for (const PropertyFault& f : world.propertyFaults)
        if (f.object == object && f.selector == selector && (f.stage == stage || f.stage == Stage::Both)) {
            status = f.status;
            return true;
        }
    return false;
}

// The raw data set for a property, if any (main element only).
const RawProperty* Raw(const WorldState& world, AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    // Raw bytes are set without an element, so a query for a channel passes them by. Among entries
    // for the same property and scope, the one set first wins.
    if (address.mElement != kAudioObjectPropertyElementMain)
        return nullptr;
    for (const RawProperty& raw : world.rawProperties)
        if (raw.object == object && raw.selector == address.mSelector && raw.scope == address.mScope)
            return &raw;
    return nullptr;
}

// Null for scopes other than input and output. Callers dereference the result without a test,
// which ServedInScope allows: it lets a stream layout query through in these two scopes only.
const std::vector<UInt32>* Streams(const Device& device, AudioObjectPropertyScope scope)
{
    if (scope == kAudioObjectPropertyScopeOutput)
        return &device.outputStreams;
    if (scope == kAudioObjectPropertyScopeInput)
        return &device.inputStreams;
    return nullptr;
}

// Whether the world answers `selector` in `scope`: the stream layout in either
// direction, the buffer size in the output scope, every other property (the
// system's, and the device's name, UID, liveness and nominal rate) in the
// global scope of its object. Anywhere else the property is not there.
bool ServedInScope(AudioObjectPropertySelector selector, AudioObjectPropertyScope scope)
{
    switch (selector) {
    case kAudioDevicePropertyStreamConfiguration:
        return scope == kAudioObjectPropertyScopeOutput || scope == kAudioObjectPropertyScopeInput;
    case kAudioDevicePropertyBufferFrameSize:
        return scope == kAudioObjectPropertyScopeOutput;
    default:
        return scope == kAudioObjectPropertyScopeGlobal;
    }
}

// The size of a property's data, or an error for objects and properties the HAL does not know.
OSStatus PropertySize(const WorldState& world, AudioObjectID object, const AudioObjectPropertyAddress& address,
                      UInt32& size)
{
    // Every property the plug-in reads lives on the main element; other
    // elements are channels, which have none of them. A property asked for in
    // a scope it does not live in is unknown there, like one asked for on a
    // channel.
    if (address.mElement != kAudioObjectPropertyElementMain || !ServedInScope(address.mSelector, address.mScope))
        return kAudioHardwareUnknownPropertyError;
    // The system object is handled before the device lookup, since it is never in the list:
    // AddDevice refuses its id.
    if (object == kAudioObjectSystemObject) {
        switch (address.mSelector) {
        case kAudioHardwarePropertyDevices:
            // The full list, whatever ShortenDeviceList says. With three devices and a limit of
            // one, the size is 12 bytes while the data read returns 4, as if devices had vanished
            // between the two calls.
            size = UInt32(world.devices.size() * sizeof(AudioObjectID));
            return noErr;
        case kAudioHardwarePropertyDefaultOutputDevice:
            size = sizeof(AudioObjectID);
            return noErr;
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }
    const Device* device = FindDevice(world, object);
    if (device == nullptr)
        return kAudioHardwareBadObjectError;
    switch (address.mSelector) {
    case kAudioDevicePropertyStreamConfiguration:
        // The header plus one AudioBuffer per stream: on a 64-bit platform two streams make 8 + 2
        // * 16 = 40 bytes. claimedOutputBuffers does not enter into it.
        size = kBufferListHeader + UInt32(Streams(*device, address.mScope)->size() * sizeof(AudioBuffer));
        return noErr;
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyBufferFrameSize:
        size = sizeof(UInt32);
        return noErr;
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyDeviceUID:
        size = sizeof(CFStringRef);
        return noErr;
    case kAudioDevicePropertyNominalSampleRate:
        size = sizeof(Float64);
        return noErr;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

// Each string is entered in liveStrings, where CFRelease looks it up, and counted, so a test can
// compare strings created with strings released. Lock held.
CFStringRef NewString(WorldState& world, const std::string& text)
{
    auto* string = new __CFString{text};
    world.liveStrings.insert(string);
    ++world.counts.stringsCreated;
    return string;
}

// Copies bytes rather than assigning through a cast pointer, so the caller's buffer needs no
// particular alignment. There must be room for sizeof(T) bytes.
template <typename T>
void Put(void* out, const T& value)
{
    std::memcpy(out, &value, sizeof(T));
}

} // namespace
} // namespace fake_macos

using namespace fake_macos;

extern "C" OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                                   UInt32, const void*, UInt32* outDataSize)
{
    if (inAddress == nullptr || outDataSize == nullptr)
        return kAudioHardwareIllegalOperationError;
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    OSStatus status = noErr;
    if (Faulted(world, inObjectID, inAddress->mSelector, Stage::Size, status))
        return status;
    // Comes before PropertySize, so a test can give raw data even to an object or property the
    // world would otherwise not know.
    if (const RawProperty* raw = Raw(world, inObjectID, *inAddress)) {
        *outDataSize = raw->sizeAnswer;
        return noErr;
    }
    UInt32 size = 0;
    status = PropertySize(world, inObjectID, *inAddress, size);
    // On an error the caller's size variable keeps its old value.
    if (status == noErr)
        *outDataSize = size;
    return status;
}

extern "C" OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                               UInt32, const void*, UInt32* ioDataSize, void* outData)
{
    if (inAddress == nullptr || ioDataSize == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    OSStatus status = noErr;
    if (Faulted(world, inObjectID, inAddress->mSelector, Stage::Data, status))
        return status;
    if (const RawProperty* raw = Raw(world, inObjectID, *inAddress)) {
        // Copies what fits and reports that number: 4 raw bytes into a buffer of 8 give 4. A short
        // buffer is no error here, unlike for the computed properties below.
        const size_t copied = std::min<size_t>(*ioDataSize, raw->bytes.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (copied != 0)
            std::memcpy(outData, raw->bytes.data(), copied);
        *ioDataSize = UInt32(copied);
        return noErr;
    }
    UInt32 size = 0;
    status = PropertySize(world, inObjectID, *inAddress, size);
    if (status != noErr)
        return status;

    // Handled before the size check below, because a list that does not fit is cut short instead
    // of refused.
    if (inAddress->mSelector == kAudioHardwarePropertyDevices) {
        // As many ids as fit, and no more than the (possibly shortened) list holds.
        const size_t count = std::min<size_t>({*ioDataSize / sizeof(AudioObjectID), world.devices.size(),
                                               size_t(world.deviceListLimit)});
        // Room for 16 bytes, five devices and a limit of three give min(4, 5, 3) = 3 ids, so 12
        // bytes are reported.
        for (size_t i = 0; i < count; ++i)
            Put(static_cast<AudioObjectID*>(outData) + i, world.devices[i].id);
        *ioDataSize = UInt32(count * sizeof(AudioObjectID));
        return noErr;
    }
    // All other properties come whole or not at all. A larger buffer is accepted, and the size is
    // then set to what was really written.
    if (*ioDataSize < size)
        return kAudioHardwareBadPropertySizeError;
    *ioDataSize = size;
    // Only the default output device is left for the system object: the device list was answered
    // above, and PropertySize turned the rest away.
    if (inObjectID == kAudioObjectSystemObject) {
        Put(outData, world.defaultOutput);
        return noErr;
    }
    // PropertySize found this device under the same lock, so the lookup cannot come back null.
    const Device& device = *FindDevice(world, inObjectID);
    switch (inAddress->mSelector) {
    case kAudioDevicePropertyStreamConfiguration: {
        const std::vector<UInt32>& streams = *Streams(device, inAddress->mScope);
        auto* bytes = static_cast<unsigned char*>(outData);
        const bool output = inAddress->mScope == kAudioObjectPropertyScopeOutput;
        // A nonzero claim replaces the count in the list's header, for output only. With two
        // streams and a claim of 5 the header says 5 while two buffers follow, so readers must
        // bound their loop by the size they received.
        const UInt32 claimed = output && device.claimedOutputBuffers ? device.claimedOutputBuffers
                                                                     : UInt32(streams.size());
        Put(bytes, claimed);
        // Only the channel count of each buffer means something in a stream layout; byte size and
        // data pointer stay zero.
        for (size_t i = 0; i < streams.size(); ++i)
            Put(bytes + offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer),
                AudioBuffer{streams[i], 0, nullptr});
        return noErr;
    }
    case kAudioDevicePropertyDeviceIsAlive:
        Put(outData, UInt32(device.alive ? 1 : 0));
        return noErr;
    case kAudioDevicePropertyBufferFrameSize:
        Put(outData, device.bufferFrames);
        return noErr;
    case kAudioDevicePropertyNominalSampleRate:
        Put(outData, device.nominalRate);
        return noErr;
    case kAudioObjectPropertyName:
        // A null name is returned with noErr, so callers must test the string as well as the
        // status. Otherwise they own a new string and must release it.
        Put(outData, device.nullName ? CFStringRef(nullptr) : NewString(world, device.name));
        return noErr;
    case kAudioDevicePropertyDeviceUID:
        Put(outData, device.nullUid ? CFStringRef(nullptr) : NewString(world, device.uid));
        return noErr;
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

extern "C" Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                      CFStringEncoding encoding)
{
    if (theString == nullptr || buffer == nullptr || bufferSize <= 0 || encoding != kCFStringEncodingUTF8)
        return false;
    const std::string& text = theString->text;
    // The terminating zero counts: "abc" needs 4 bytes, so a buffer of 3 is refused. Lengths are
    // in bytes of UTF-8, not in characters.
    if (CFIndex(text.size()) + 1 > bufferSize) {
        // All or nothing: no usable result, though the buffer may have been written.
        std::memcpy(buffer, text.data(), size_t(bufferSize));
        // The buffer is now full and has no terminator, so a caller that ignores the result reads
        // past its end.
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

extern "C" void CFRelease(CFTypeRef cf)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // Looked up by address before anything is read through it, so a null, foreign or already
    // released pointer is counted in badReleases instead of being deleted.
    const auto found = world.liveStrings.find(static_cast<const __CFString*>(cf));
    if (found == world.liveStrings.end()) {
        ++world.counts.badReleases;
        return;
    }
    delete *found;
    world.liveStrings.erase(found);
    ++world.counts.stringsReleased;
}

namespace fake_macos {

// Begins from an empty world, whatever ran before. The state is process-wide, so a second
// FakeMacWorld alive at the same time would wipe the first one's.
FakeMacWorld::FakeMacWorld()
{
    ReleaseEverything();
}

// Also joins I/O threads and deletes graphs that the code under test left behind.
FakeMacWorld::~FakeMacWorld()
{
    ReleaseEverything();
}

void FakeMacWorld::AddDevice(const Device& device)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // Ids up to kAudioObjectSystemObject are not devices, and a duplicate would be hidden behind
    // the first match in FindDevice.
    if (device.id <= kAudioObjectSystemObject || FindDevice(world, device.id) != nullptr)
        throw std::invalid_argument("fake device ids are unique and above 1");
    world.devices.push_back(device);
}

// The id is not checked against the devices, so a test can name one that does not exist; 0 is the
// value after a reset. A unit takes the default in AUGraphOpen, so one that is already open keeps
// its device.
void FakeMacWorld::SetDefaultOutput(AudioObjectID id)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    world.defaultOutput = id;
}

// Lets a test change a device after adding it, such as its liveness or rate. The lock covers the
// lookup only, not what is done through the reference afterwards.
Device& FakeMacWorld::DeviceAt(AudioObjectID id)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    for (Device& d : world.devices)
        if (d.id == id)
            return d;
    throw std::invalid_argument("no fake device with this id");
}

void FakeMacWorld::FailProperty(AudioObjectID object, AudioObjectPropertySelector selector, Stage stage,
                                OSStatus status)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // Faults pile up until the world is reset, and the earliest match decides, so a second status
    // for the same property and stage has no effect.
    world.propertyFaults.push_back(PropertyFault{object, selector, stage, status});
}

void FakeMacWorld::ShortenDeviceList(UInt32 count)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // Cuts only the ids that a data read returns; the size query and lookups by id still see every
    // device.
    world.deviceListLimit = count;
}

void FakeMacWorld::SetPropertyBytes(AudioObjectID object, AudioObjectPropertySelector selector,
                                    AudioObjectPropertyScope scope, UInt32 sizeAnswer, std::vector<unsigned char> bytes)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // sizeAnswer is what the size query reports and need not equal the number of bytes, so a test
    // can make the two calls disagree.
    world.rawProperties.push_back(RawProperty{object, selector, scope, sizeAnswer, std::move(bytes)});
}

} // namespace fake_macos
