/*
 * Builds a list of audio drivers from the subkeys of one registry key, keeping those whose CLSID
 * text parses and whose class names an in-process server. Ids come from the class bytes alone, so
 * separate enumerations give a driver the same id whatever its position. GetAsioDeviceList
 * enumerates anew and fills the caller's records, while FindAsioDriver searches a catalogue the
 * caller already holds and returns a pointer into it, valid only while that vector lives
 * unchanged.
 */
#include "AsioDriverCatalogue.h"

#include <algorithm>
#include <cstdint>

#include "Shell/DeviceListFill.h"
#include "Shell/StableId.h"

namespace {

// The 64-bit view is named explicitly because a 32-bit process would otherwise be redirected to
// the 32-bit one.
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;

// Reads a string value of `key` into `buffer` (cleared first); false when it
// is missing, not REG_SZ or does not fit.
template <size_t N>
bool ReadString(HKEY key, LPCWSTR name, WCHAR (&buffer)[N])
{
    std::fill(buffer, buffer + N, WCHAR(0));
    DWORD bytes = DWORD(sizeof(buffer));
    // On success RegGetValueW guarantees a terminator even if the stored data lacks one, so the
    // buffer can be used as a C string.
    return RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) == ERROR_SUCCESS;
}

// Code unit by code unit as unsigned 16-bit values; a prefix sorts first.
bool DescriptionBefore(const AsioDriverInfo& a, const AsioDriverInfo& b)
{
    // The order is ordinal and ignores locale: "Z" (0x5A) sorts before "a" (0x61).
    return std::lexicographical_compare(
        a.description.begin(), a.description.end(), b.description.begin(), b.description.end(),
        [](WCHAR x, WCHAR y) { return static_cast<std::uint16_t>(x) < static_cast<std::uint16_t>(y); });
}

} // namespace

bool ClsidHasInprocServer(const CLSID& clsid)
{
    // "CLSID\{...}\InprocServer32" built in place: nothing here may throw while
    // the caller holds a driver key open.
    static const WCHAR prefix[] = L"CLSID\\";
    static const WCHAR suffix[] = L"\\InprocServer32";
    constexpr size_t prefixLength = sizeof(prefix) / sizeof(WCHAR) - 1;
    WCHAR path[prefixLength + 64 + sizeof(suffix) / sizeof(WCHAR)] = {};
    std::copy(prefix, prefix + prefixLength, path);
    // A GUID takes 38 characters plus the terminator, so this returns 39 and the suffix starts at
    // 6 + 39 - 1 = 44.
    const int textLength = StringFromGUID2(clsid, path + prefixLength, 64);
    if (textLength == 0)
        return false;
    // textLength counts the terminator, which the suffix overwrites.
    std::copy(suffix, suffix + sizeof(suffix) / sizeof(WCHAR), path + prefixLength + textLength - 1);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
    RegCloseKey(key);
    // At least one character besides the terminator (more than 2 bytes on Windows).
    return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > sizeof(WCHAR);
}

AkUInt32 StableClsidId(const CLSID& clsid)
{
    const std::uint32_t d1 = clsid.Data1;
    // The integer fields are split low byte first: Data1 0x12345678 gives 78 56 34 12.
    const BYTE bytes[16] = {BYTE(d1), BYTE(d1 >> 8), BYTE(d1 >> 16), BYTE(d1 >> 24),
                            BYTE(clsid.Data2), BYTE(clsid.Data2 >> 8), BYTE(clsid.Data3), BYTE(clsid.Data3 >> 8),
                            clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3],
                            clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]};
    Fnv1a hash;
    for (BYTE b : bytes)
        hash.Add(b);
    // FindAsioDriver reads 0 as no device chosen, so no driver may carry it.
    return hash.Value() == 0 ? 1 : hash.Value();
}

std::vector<AsioDriverInfo> EnumerateAsioDrivers()
{
    std::vector<AsioDriverInfo> catalogue;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, kReadAccess, &root) != ERROR_SUCCESS)
        return catalogue;
    try {
        for (DWORD index = 0;; ++index) {
            WCHAR name[256] = {};
            // Reset on each pass, since the call replaces the capacity with the length of the name
            // found.
            DWORD nameLength = 256;
            if (RegEnumKeyExW(root, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            HKEY driverKey = nullptr;
            if (RegOpenKeyExW(root, name, 0, kReadAccess, &driverKey) != ERROR_SUCCESS)
                continue;
            WCHAR clsidText[64];
            CLSID clsid = {};
            const bool usable = ReadString(driverKey, L"CLSID", clsidText) &&
                                SUCCEEDED(CLSIDFromString(clsidText, &clsid)) && ClsidHasInprocServer(clsid);
            WCHAR description[256];
            if (!ReadString(driverKey, L"Description", description))
                std::copy(name, name + 256, description);
            // Closed before push_back, which may throw, so the handler has only the root key to
            // close.
            RegCloseKey(driverKey);
            if (usable)
                catalogue.push_back(AsioDriverInfo{description, clsid, StableClsidId(clsid)});
        }
    } catch (...) {
        RegCloseKey(root);
        throw;
    }
    RegCloseKey(root);
    // The order matters beyond display: the front entry becomes the default device and the
    // fallback in FindAsioDriver.
    std::sort(catalogue.begin(), catalogue.end(), DescriptionBefore);
    return catalogue;
}

const AsioDriverInfo* FindAsioDriver(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId)
{
    // Two keys registering the same class share an id, and the first in sorted order wins.
    for (const AsioDriverInfo& entry : catalogue)
        if (entry.id == deviceId)
            return &entry;
    // An unknown id that does name a device gets null, not the default driver.
    if (!catalogue.empty() && IsNoDeviceId(deviceId))
        return &catalogue.front();
    return nullptr;
}

AKRESULT GetAsioDeviceList(AkUInt32& ioCount, AkDeviceDescription* devices)
{
    const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
    return FillDeviceList(
        catalogue, ioCount, devices,
        [&](const AsioDriverInfo& driver, AkDeviceDescription& record) {
            record.idDevice = driver.id;
            SetDeviceName(record, driver.description.c_str());
            record.deviceStateMask = AkDeviceState_Active;
            // The default is recognised by address, so this relies on receiving the catalogue's
            // own elements, not copies.
            record.isDefaultDevice = &driver == &catalogue.front();
        },
        AK_Success);
}
