// The WASAPI endpoint catalogue over any endpoints: id strings and friendly
// names of any length and content (zeros and lone surrogates included), ids
// that cannot be read, names that are missing or not strings, any mix format,
// any default (or none), and endpoint calls that fail. The device list answers
// any capacity without writing past it, lists no endpoint under 0 or
// 0xFFFFFFFF and flags only the default's identifier; the lookup and the mix
// format find the endpoint the identifier names; the world balances after
// every call. With no call failing, every answer is predicted from the
// endpoints alone.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ComHolders.h"
#include "WasapiEndpointCatalogue.h"
#include "WindowsFuzzSupport.h"

using fakewin::Endpoint;
using fakewin::World;
using vantrel_fuzz::FuzzReader;
using vantrel_fuzz::RecordBlock;

namespace {

constexpr AkUInt32 kNone = 0xFFFFFFFFu;

// FNV-1a over the id's UTF-16LE bytes up to its first zero; 0 and 0xFFFFFFFF become 1.
AkUInt32 ExpectedId(const std::wstring& id)
{
    AkUInt32 h = 0x811C9DC5u;
    for (wchar_t unit : id) {
        if (unit == 0)
            break;
        h = (h ^ (unit & 0xFFu)) * 0x01000193u;
        h = (h ^ ((unit >> 8) & 0xFFu)) * 0x01000193u;
    }
    return (h == 0 || h == kNone) ? 1 : h;
}

AkUInt32 IdOf(const Endpoint& e)
{
    return e.id ? ExpectedId(*e.id) : kNone;
}

std::wstring ExpectedName(const Endpoint& e)
{
    if (!e.friendlyName || !e.friendlyNameIsString)
        return L"System Output";
    const std::wstring& name = *e.friendlyName;
    return name.substr(0, std::min(name.find(L'\0'), size_t(AK_MAX_PATH - 1)));
}

Endpoint ReadEndpoint(FuzzReader& in)
{
    Endpoint e;
    if (in.Below(5) == 0)
        e.id.reset();
    else
        e.id = in.Utf16(in.Bool() ? 40 : 600);
    switch (in.Below(4)) {
    case 0:
        e.friendlyName.reset();
        break;
    case 1:
        e.friendlyNameIsString = false;
        break;
    default:
        e.friendlyName = in.Utf16(in.Bool() ? 40 : 600);
        break;
    }
    e.active = in.Below(4) != 0;
    e.channels = in.U16();
    e.extensible = in.Bool();
    e.cbSize = in.U16();
    e.channelMask = in.U32();
    return e;
}

// What the catalogue should find for `deviceId` when no call fails: the
// first active endpoint with that identifier, else the default, else none.
std::optional<Endpoint> ExpectedChoice(const std::vector<Endpoint>& endpoints, int defaultIndex, AkUInt32 deviceId)
{
    if (deviceId != 0 && deviceId != kNone)
        for (const Endpoint& e : endpoints)
            if (e.active && e.id && IdOf(e) == deviceId)
                return e;
    if (defaultIndex >= 0 && size_t(defaultIndex) < endpoints.size() && endpoints[size_t(defaultIndex)].active)
        return endpoints[size_t(defaultIndex)];
    return std::nullopt;
}

void CheckLookup(const std::vector<Endpoint>& endpoints, int defaultIndex, AkUInt32 deviceId, bool failures)
{
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK)
        return;
    {
        ComSlot<IMMDeviceEnumerator> enumerator;
        if (SUCCEEDED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.PutVoid()))) {
            ComSlot<IMMDevice> found;
            *found.Put() = FindEndpoint(enumerator.Get(), deviceId);
            if (!failures) {
                const std::optional<Endpoint> expected = ExpectedChoice(endpoints, defaultIndex, deviceId);
                FUZZ_CHECK(bool(found) == bool(expected));
                if (found)
                    FUZZ_CHECK(StableEndpointId(found.Get()) == IdOf(*expected));
            }
        }
    }
    CoUninitialize();
    vantrel_fuzz::CheckNothingLeft();

    MixFormatInfo info{7, 7};
    const bool known = QueryMixFormat(deviceId, info);
    vantrel_fuzz::CheckNothingLeft();
    if (known)
        FUZZ_CHECK(info.channels >= 1 && info.channels <= 255);
    else
        FUZZ_CHECK(info.channels == 0 && info.channelMask == 0);
    if (!failures) {
        const std::optional<Endpoint> expected = ExpectedChoice(endpoints, defaultIndex, deviceId);
        const bool usable = expected && expected->channels >= 1 && expected->channels <= 255;
        FUZZ_CHECK(known == usable);
        if (usable) {
            FUZZ_CHECK(info.channels == expected->channels);
            FUZZ_CHECK(info.channelMask == (expected->extensible && expected->cbSize >= 22 ? expected->channelMask : 0));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    World& world = World::Get();
    world.Reset();
    std::vector<Endpoint> endpoints(in.Below(13));
    for (Endpoint& e : endpoints) {
        e = ReadEndpoint(in);
        world.AddEndpoint(e);
    }
    const int defaultIndex = int(in.Below(unsigned(endpoints.size()) + 2)) - 1;
    world.SetDefaultEndpoint(defaultIndex);
    const bool failures = vantrel_fuzz::InjectFailures(
        in, {"CoInitializeEx", "CoCreateInstance", "IMMDeviceEnumerator::EnumAudioEndpoints",
             "IMMDeviceEnumerator::GetDefaultAudioEndpoint", "IMMDeviceCollection::GetCount",
             "IMMDeviceCollection::Item", "IMMDevice::GetId", "IMMDevice::OpenPropertyStore",
             "IPropertyStore::GetValue", "CoTaskMemAlloc", "IMMDevice::Activate", "IAudioClient::GetMixFormat"});

    // What the list must be when no call fails: the active endpoints with an id, in order.
    std::vector<Endpoint> listed;
    for (const Endpoint& e : endpoints)
        if (e.active && e.id)
            listed.push_back(e);
    const std::optional<Endpoint> defaultEndpoint = ExpectedChoice(endpoints, defaultIndex, 0);
    const AkUInt32 defaultId = defaultEndpoint ? IdOf(*defaultEndpoint) : kNone;
    // Endpoints whose id string hashes like the default's are all flagged.
    const AkUInt32 sharingDefault = AkUInt32(std::count_if(listed.begin(), listed.end(), [&](const Endpoint& e) {
        return defaultId != kNone && IdOf(e) == defaultId;
    }));

    AkUInt32 count = in.U32();
    const AKRESULT counted = GetWasapiDeviceList(count, nullptr);
    vantrel_fuzz::CheckNothingLeft();
    FUZZ_CHECK(counted == AK_Success || (counted == AK_Fail && count == 0));
    FUZZ_CHECK(count <= endpoints.size());
    FUZZ_CHECK(failures || count == listed.size());
    for (AkUInt32 capacity : vantrel_fuzz::Capacities(in, count)) {
        RecordBlock block(capacity);
        AkUInt32 filled = capacity;
        const AKRESULT result = GetWasapiDeviceList(filled, block.Records());
        vantrel_fuzz::CheckNothingLeft();
        FUZZ_CHECK(result == AK_Success || (result == AK_Fail && filled == 0));
        FUZZ_CHECK(filled <= capacity);
        FUZZ_CHECK(block.UntouchedFrom(filled));
        vantrel_fuzz::CheckRecords(block, filled, false, std::max<AkUInt32>(1, sharingDefault));
        if (failures)
            continue;
        FUZZ_CHECK(filled == std::min<AkUInt32>(capacity, AkUInt32(listed.size())));
        for (AkUInt32 i = 0; i < filled; ++i) {
            FUZZ_CHECK(block[i].idDevice == IdOf(listed[i]));
            FUZZ_CHECK(std::wstring(block[i].deviceName) == ExpectedName(listed[i]));
            FUZZ_CHECK(block[i].isDefaultDevice == (defaultId != kNone && block[i].idDevice == defaultId));
        }
    }

    std::vector<AkUInt32> choices = {0u, kNone, in.U32()};
    for (const Endpoint& e : endpoints)
        choices.push_back(IdOf(e));
    for (AkUInt32 deviceId : choices)
        CheckLookup(endpoints, defaultIndex, deviceId, failures);
    world.Reset();
    return 0;
}
