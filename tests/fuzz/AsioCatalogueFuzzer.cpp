// The ASIO driver catalogue and the Windows device list over any registry:
// any number of driver keys under HKLM\SOFTWARE\ASIO, class identifiers and
// descriptions of any type, length and content (terminated or not), missing
// or odd InprocServer32 entries, and registry and COM calls that fail. The
// catalogue is sorted, every entry is a registered in-process class under its
// hash, every key is closed; the device list answers any capacity without
// writing past it, and the world balances after every call.
#include <algorithm>
#include <array>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "AsioDriverCatalogue.h"
#include "VantrelSink.h"
#include "WindowsFuzzSupport.h"

using fakewin::World;
using vantrel_fuzz::FuzzReader;
using vantrel_fuzz::RecordBlock;

namespace {

const std::wstring kAsio = L"SOFTWARE\\ASIO\\";

using GuidBytes = std::array<BYTE, 16>;

GUID GuidOf(const GuidBytes& b)
{
    GUID g;
    g.Data1 = DWORD(b[0] | b[1] << 8 | b[2] << 16 | DWORD(b[3]) << 24);
    g.Data2 = WORD(b[4] | b[5] << 8);
    g.Data3 = WORD(b[6] | b[7] << 8);
    std::copy(b.begin() + 8, b.end(), g.Data4);
    return g;
}

// FNV-1a over the class identifier's bytes in memory order; 0 becomes 1.
AkUInt32 ExpectedId(const GUID& g)
{
    const BYTE bytes[16] = {BYTE(g.Data1), BYTE(g.Data1 >> 8), BYTE(g.Data1 >> 16), BYTE(g.Data1 >> 24),
                            BYTE(g.Data2), BYTE(g.Data2 >> 8), BYTE(g.Data3), BYTE(g.Data3 >> 8),
                            g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                            g.Data4[7]};
    AkUInt32 h = 0x811C9DC5u;
    for (BYTE b : bytes)
        h = (h ^ b) * 0x01000193u;
    return h == 0 ? 1 : h;
}

// Code unit by code unit, as unsigned 16-bit values (WCHAR on Windows).
bool Before(const std::wstring& a, const std::wstring& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::uint16_t(x) < std::uint16_t(y);
    });
}

std::wstring UpToNul(const std::wstring& text)
{
    return text.substr(0, text.find(L'\0'));
}

DWORD AnyType(FuzzReader& in)
{
    static const DWORD kTypes[] = {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_NONE, 7 /* REG_MULTI_SZ */};
    const unsigned pick = in.Below(7);
    return pick < 6 ? kTypes[pick] : in.U32();
}

// A registry key name: 1 to 255 code units, no backslash or NUL; the index at
// its end keeps the keys apart however the rest is spelt.
std::wstring KeyName(FuzzReader& in, unsigned index)
{
    std::wstring name = in.Utf16(250);
    for (wchar_t& c : name)
        if (c == L'\\' || c == 0)
            c = L'_';
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    return name + L'#' + kHex[index / 16 % 16] + kHex[index % 16];
}

// A driver the catalogue must list when no call fails.
struct Usable {
    GuidBytes clsid;
    std::wstring description;
};

// The HKCR side of one class: its InprocServer32 default value, last writer wins.
struct ServerEntry {
    bool valid = false;
};

void BuildRegistry(FuzzReader& in, std::vector<Usable>& usable, size_t& driverKeys)
{
    World& world = World::Get();
    struct Candidate {
        GuidBytes clsid;
        std::wstring description;
    };
    std::vector<Candidate> candidates;
    std::map<GuidBytes, ServerEntry> servers;
    const unsigned drivers = in.Below(25);
    driverKeys = drivers;
    if (drivers != 0 || in.Bool())
        world.CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO");
    for (unsigned index = 0; index < drivers; ++index) {
        const std::wstring key = kAsio + KeyName(in, index);
        world.CreateKey(HKEY_LOCAL_MACHINE, key);

        bool wellFormed = false;
        GuidBytes clsid{};
        switch (in.Below(4)) {
        case 0: { // a class identifier's braced text, in either case
            for (BYTE& b : clsid)
                b = in.U8();
            std::wstring text = fakewin::GuidText(GuidOf(clsid));
            if (in.Bool())
                std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(towlower(wint_t(c))); });
            world.SetValue(HKEY_LOCAL_MACHINE, key, L"CLSID", REG_SZ, vantrel_fuzz::StringData(text, in.Bool()));
            wellFormed = true;
            break;
        }
        case 1: // any type, any bytes
            world.SetValue(HKEY_LOCAL_MACHINE, key, L"CLSID", AnyType(in), in.Bytes(in.U16() % 320));
            break;
        case 2: // any text
            world.SetValue(HKEY_LOCAL_MACHINE, key, L"CLSID", REG_SZ,
                           vantrel_fuzz::StringData(in.Utf16(80), in.Bool()));
            break;
        default: // none
            break;
        }

        std::wstring description = key.substr(kAsio.size());
        switch (in.Below(3)) {
        case 0: {
            const std::wstring text = in.Utf16(600);
            world.SetValue(HKEY_LOCAL_MACHINE, key, L"Description", REG_SZ, vantrel_fuzz::StringData(text, in.Bool()));
            // A text that does not fit the catalogue's 256 units gives way to the key's name.
            if (text.size() <= 255)
                description = UpToNul(text);
            break;
        }
        case 1: {
            const DWORD type = AnyType(in);
            world.SetValue(HKEY_LOCAL_MACHINE, key, L"Description", type, in.Bytes(in.U16() % 1100));
            wellFormed = wellFormed && type != REG_SZ; // the text of raw bytes is not predicted
            break;
        }
        default:
            break;
        }

        const std::wstring server = L"CLSID\\" + fakewin::GuidText(GuidOf(clsid)) + L"\\InprocServer32";
        switch (in.Below(4)) {
        case 0: // a path
            world.SetValue(HKEY_CLASSES_ROOT, server, L"", in.Bool() ? REG_SZ : REG_EXPAND_SZ,
                           vantrel_fuzz::StringData(L"C:\\" + in.Utf16(40), true));
            servers[clsid].valid = true;
            break;
        case 1: // any type, any bytes (a few bytes either side of one character's)
            world.SetValue(HKEY_CLASSES_ROOT, server, L"", AnyType(in), in.Bytes(in.U8() % 12));
            servers[clsid].valid = false;
            break;
        case 2: // the key without a default value
            world.CreateKey(HKEY_CLASSES_ROOT, server);
            break;
        default:
            break;
        }
        if (wellFormed)
            candidates.push_back(Candidate{clsid, description});
    }
    for (const Candidate& c : candidates)
        if (servers[c.clsid].valid)
            usable.push_back(Usable{c.clsid, c.description});

    // A few WASAPI endpoints, for the device list's other branch.
    const unsigned endpoints = in.Below(3);
    for (unsigned i = 0; i < endpoints; ++i) {
        fakewin::Endpoint endpoint;
        endpoint.id = L"{endpoint " + std::to_wstring(i) + L"}";
        endpoint.friendlyName = in.Utf16(40);
        world.AddEndpoint(endpoint);
    }
    world.SetDefaultEndpoint(int(in.Below(4)) - 1);
}

void CheckCatalogue(const std::vector<AsioDriverInfo>& catalogue, size_t driverKeys, const std::vector<Usable>& usable,
                    bool failures)
{
    FUZZ_CHECK(catalogue.size() <= driverKeys);
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const AsioDriverInfo& entry = catalogue[i];
        FUZZ_CHECK(entry.id == ExpectedId(entry.clsid));
        FUZZ_CHECK(entry.id != 0);
        FUZZ_CHECK(entry.description.size() <= 255);
        FUZZ_CHECK(entry.description.find(L'\0') == std::wstring::npos);
        if (i > 0)
            FUZZ_CHECK(!Before(entry.description, catalogue[i - 1].description));
    }
    if (failures)
        return;
    FUZZ_CHECK(catalogue.size() >= usable.size());
    // Every driver registered as it should be is there, under its description.
    std::vector<bool> matched(catalogue.size(), false);
    for (const Usable& u : usable) {
        const GUID clsid = GuidOf(u.clsid);
        bool found = false;
        for (size_t i = 0; i < catalogue.size() && !found; ++i)
            if (!matched[i] && IsEqualGUID(catalogue[i].clsid, clsid) && catalogue[i].description == u.description)
                matched[i] = found = true;
        FUZZ_CHECK(found);
    }
    for (const AsioDriverInfo& entry : catalogue)
        FUZZ_CHECK(ClsidHasInprocServer(entry.clsid));
}

void CheckLookup(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId)
{
    const AsioDriverInfo* found = FindAsioDriver(catalogue, deviceId);
    const auto first = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const AsioDriverInfo& e) { return e.id == deviceId; });
    if (first != catalogue.end())
        FUZZ_CHECK(found == &*first);
    else if (!catalogue.empty() && (deviceId == 0 || deviceId == 0xFFFFFFFFu))
        FUZZ_CHECK(found == &catalogue.front());
    else
        FUZZ_CHECK(found == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    World& world = World::Get();
    world.Reset();
    std::vector<Usable> usable;
    size_t driverKeys = 0;
    BuildRegistry(in, usable, driverKeys);
    const bool failures = vantrel_fuzz::InjectFailures(
        in, {"RegOpenKeyExW", "RegEnumKeyExW", "RegGetValueW", "RegQueryValueExW", "CLSIDFromString",
             "StringFromGUID2", "CoInitializeEx", "CoCreateInstance", "IMMDeviceEnumerator::EnumAudioEndpoints",
             "IMMDeviceCollection::Item", "IMMDevice::GetId", "CoTaskMemAlloc"});

    const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
    vantrel_fuzz::CheckNothingLeft();
    CheckCatalogue(catalogue, driverKeys, usable, failures);
    for (AkUInt32 deviceId : {0u, 0xFFFFFFFFu, in.U32()})
        CheckLookup(catalogue, deviceId);
    for (const AsioDriverInfo& entry : catalogue)
        CheckLookup(catalogue, entry.id);

    // The ASIO branch of the device list: the count, then the capacities around it and one the input picks.
    AkUInt32 count = in.U32();
    FUZZ_CHECK(GetAsioDeviceList(count, nullptr) == AK_Success);
    vantrel_fuzz::CheckNothingLeft();
    FUZZ_CHECK(failures || count == catalogue.size());
    for (AkUInt32 capacity : vantrel_fuzz::Capacities(in, count)) {
        RecordBlock block(capacity);
        AkUInt32 filled = capacity;
        FUZZ_CHECK(GetAsioDeviceList(filled, block.Records()) == AK_Success);
        vantrel_fuzz::CheckNothingLeft();
        FUZZ_CHECK(filled <= capacity);
        FUZZ_CHECK(block.UntouchedFrom(filled));
        vantrel_fuzz::CheckRecords(block, filled, true);
        for (AkUInt32 i = 0; i < filled; ++i)
            FUZZ_CHECK(block[i].isDefaultDevice == (i == 0));
        if (!failures) {
            FUZZ_CHECK(filled == std::min<AkUInt32>(capacity, AkUInt32(catalogue.size())));
            for (AkUInt32 i = 0; i < filled; ++i) {
                FUZZ_CHECK(block[i].idDevice == catalogue[i].id);
                FUZZ_CHECK(std::wstring(block[i].deviceName) == catalogue[i].description.substr(0, AK_MAX_PATH - 1));
            }
        }
    }

    // The Windows device list: the ASIO drivers, or the WASAPI endpoints when there are none.
    AkUInt32 total = in.U32();
    const AKRESULT counted = GetVantrelDeviceList(total, nullptr);
    vantrel_fuzz::CheckNothingLeft();
    FUZZ_CHECK(counted == AK_Success || counted == AK_Fail);
    if (counted != AK_Success)
        FUZZ_CHECK(total == 0);
    // Its ASIO branch is the one above: the exact capacity and one the input picks.
    for (AkUInt32 capacity : {total, AkUInt32(in.Below(total + 2))}) {
        RecordBlock block(capacity);
        AkUInt32 filled = capacity;
        const AKRESULT result = GetVantrelDeviceList(filled, block.Records());
        vantrel_fuzz::CheckNothingLeft();
        FUZZ_CHECK(result == AK_Success || result == AK_Fail);
        FUZZ_CHECK(filled <= capacity);
        FUZZ_CHECK(block.UntouchedFrom(filled));
        // A driver's hash may be 0xFFFFFFFF; an endpoint's never is.
        vantrel_fuzz::CheckRecords(block, filled, !catalogue.empty() || failures);
    }
    world.Reset();
    return 0;
}
