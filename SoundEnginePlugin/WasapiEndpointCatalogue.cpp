/*
 * Turns the active render endpoints into 32-bit identifiers and finds an endpoint again from one.
 * GetWasapiDeviceList hashes each endpoint's id string into its record, and FindEndpoint later
 * enumerates and hashes afresh until one matches, so no table is kept between the calls. The mix
 * format query reaches its endpoint through the same lookup. Both queries run their whole body
 * inside RunInOwnMta and hand back plain values, while StableEndpointId and FindEndpoint work
 * directly on the caller's interface pointers.
 */
#include "WasapiEndpointCatalogue.h"

#include <algorithm>
#include <cstdint>

#include "ComHolders.h"
#include "ComWorkThread.h"
#include "Shell/StableId.h"

namespace {

constexpr AkUInt32 kNoEndpoint = 0xFFFFFFFFu;
// Counts the terminator, so a longer name is cut to 259 characters. It is also passed as the size
// of a record's deviceName and must not exceed that array.
constexpr size_t kNameLength = 260;

HRESULT CreateEnumerator(ComSlot<IMMDeviceEnumerator>& enumerator)
{
    return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                            enumerator.PutVoid());
}

// The endpoint's friendly name, or "System Output" when it cannot be read.
void ReadFriendlyName(IMMDevice* device, WCHAR (&name)[kNameLength])
{
    std::fill(name, name + kNameLength, WCHAR(0));
    // Written first, so that each failure below simply leaves this name standing.
    wcsncpy_s(name, kNameLength, L"System Output", _TRUNCATE);
    PROPVARIANT value;
    PropVariantInit(&value);
    ComSlot<IPropertyStore> store;
    // The value is a tagged union: pwszVal may be read only when vt says VT_LPWSTR.
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.Put())) && store &&
        SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr)
        wcsncpy_s(name, kNameLength, value.pwszVal, _TRUNCATE);
    // Frees the string the store handed out, so the name has to be copied before this.
    // PropVariantInit makes the call valid even when no value was read.
    PropVariantClear(&value);
}

// The bodies of QueryMixFormat and GetWasapiDeviceList, run in an apartment of our own.
bool ReadMixFormat(AkUInt32 deviceId, MixFormatInfo& info);
bool ListEndpoints(AkUInt32 capacity, AkUInt32& ioCount, AkDeviceDescription* devices);

} // namespace

AkUInt32 StableEndpointId(IMMDevice* device)
{
    if (device == nullptr)
        return kNoEndpoint;
    LPWSTR id = nullptr;
    if (FAILED(device->GetId(&id)) || id == nullptr) {
        CoTaskMemFree(id);
        return kNoEndpoint;
    }
    // The id string's UTF-16 code units, little-endian.
    Fnv1a hash;
    for (LPCWSTR unit = id; *unit != 0; ++unit) {
        // Split by hand so that the byte order is fixed: L'A' (0x0041) adds 0x41, then 0x00.
        // Another order would give the same endpoint a different identifier.
        const auto u = static_cast<std::uint16_t>(*unit);
        hash.Add(static_cast<unsigned char>(u & 0xFFu));
        hash.Add(static_cast<unsigned char>(u >> 8));
    }
    CoTaskMemFree(id);
    // FindEndpoint reads 0 and kNoEndpoint as "no choice", so a real endpoint must not be given
    // either.
    return ListedId(hash.Value());
}

IMMDevice* FindEndpoint(IMMDeviceEnumerator* enumerator, AkUInt32 deviceId)
{
    if (enumerator == nullptr)
        return nullptr;
    // Without a choice the search is skipped. A chosen endpoint that is no longer active matches
    // nothing and ends at the same default.
    if (deviceId != 0 && deviceId != kNoEndpoint) {
        ComSlot<IMMDeviceCollection> collection;
        if (SUCCEEDED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Put())) &&
            collection) {
            UINT count = 0;
            collection->GetCount(&count);
            for (UINT index = 0; index < count; ++index) {
                ComSlot<IMMDevice> endpoint;
                if (FAILED(collection->Item(index, endpoint.Put())) || !endpoint)
                    continue;
                if (StableEndpointId(endpoint.Get()) == deviceId)
                    return endpoint.Detach();
            }
        }
    }
    ComSlot<IMMDevice> fallback;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, fallback.Put())))
        return nullptr;
    return fallback.Detach();
}

bool QueryMixFormat(AkUInt32 deviceId, MixFormatInfo& info)
{
    info = MixFormatInfo{0, 0};
    return RunInOwnMta([&] { return ReadMixFormat(deviceId, info); });
}

AKRESULT GetWasapiDeviceList(AkUInt32& ioCount, AkDeviceDescription* devices)
{
    // ioCount carries the capacity in and the number of records out, so the capacity is saved
    // before the count restarts at 0.
    const AkUInt32 capacity = ioCount;
    ioCount = 0;
    return RunInOwnMta([&] { return ListEndpoints(capacity, ioCount, devices); }) ? AK_Success : AK_Fail;
}

namespace {

bool ReadMixFormat(AkUInt32 deviceId, MixFormatInfo& info)
{
    ComSlot<IMMDeviceEnumerator> enumerator;
    if (FAILED(CreateEnumerator(enumerator)) || !enumerator)
        return false;
    ComSlot<IMMDevice> endpoint;
    *endpoint.Put() = FindEndpoint(enumerator.Get(), deviceId);
    if (!endpoint)
        return false;
    ComSlot<IAudioClient> client;
    if (FAILED(endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.PutVoid())) || !client)
        return false;
    WAVEFORMATEX* format = nullptr;
    if (FAILED(client->GetMixFormat(&format)) || format == nullptr) {
        CoTaskMemFree(format);
        return false;
    }
    bool ok = false;
    if (format->nChannels >= 1 && format->nChannels <= 255) {
        info.channels = format->nChannels;
        // cbSize counts the bytes after the WAVEFORMATEX part. Below 22 the block is too short to
        // hold dwChannelMask, and the mask stays 0.
        if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format->cbSize >= 22)
            info.channelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->dwChannelMask;
        ok = true;
    }
    CoTaskMemFree(format);
    return ok;
}

bool ListEndpoints(AkUInt32 capacity, AkUInt32& ioCount, AkDeviceDescription* devices)
{
    ComSlot<IMMDeviceEnumerator> enumerator;
    if (FAILED(CreateEnumerator(enumerator)) || !enumerator)
        return false;
    ComSlot<IMMDeviceCollection> collection;
    if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Put())) || !collection)
        return false;

    ComSlot<IMMDevice> defaultEndpoint;
    enumerator->GetDefaultAudioEndpoint(eRender, eConsole, defaultEndpoint.Put());
    const AkUInt32 defaultId = StableEndpointId(defaultEndpoint.Get());
    UINT count = 0;
    collection->GetCount(&count);

    for (UINT index = 0; index < count; ++index) {
        // With five endpoints and a capacity of 2, two records are filled and ioCount ends at 2; a
        // count query ignores the capacity and gets 5.
        if (devices != nullptr && ioCount >= capacity)
            break;
        ComSlot<IMMDevice> endpoint;
        if (FAILED(collection->Item(index, endpoint.Put())) || !endpoint)
            continue;
        // An endpoint whose id string cannot be read has no identifier a game
        // could choose it by again: it is not listed. So a listed identifier
        // is never kNoEndpoint, and a missing default flags no record.
        const AkUInt32 id = StableEndpointId(endpoint.Get());
        if (id == kNoEndpoint)
            continue;
        WCHAR name[kNameLength];
        ReadFriendlyName(endpoint.Get(), name);
        if (devices != nullptr) {
            // Indexed by the records written, not by the enumeration, so a skipped endpoint leaves
            // no gap.
            AkDeviceDescription& record = devices[ioCount];
            record.idDevice = id;
            wcsncpy_s(record.deviceName, kNameLength, name, _TRUNCATE);
            record.deviceStateMask = AkDeviceState_Active;
            record.isDefaultDevice = id == defaultId;
        }
        ++ioCount;
    }
    return true;
}

} // namespace
