// The ASIO drivers registered on the machine (HKLM\SOFTWARE\ASIO), read afresh
// from the registry on every use, sorted by description, each under a stable
// 32-bit identifier hashed from its COM class identifier.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <string>
#include <vector>

#include "VantrelWindows.h"

struct AsioDriverInfo {
    std::wstring description; // "Description", or the registry key's name
    CLSID clsid;              // the driver's class, also its interface identifier
    AkUInt32 id;              // StableClsidId(clsid)
};

// Every usable driver, ascending by description (code unit by code unit).
// May throw std::bad_alloc.
std::vector<AsioDriverInfo> EnumerateAsioDrivers();

// True when the class has a non-empty InprocServer32 default value.
bool ClsidHasInprocServer(const CLSID& clsid);

// 32-bit FNV-1a over the class identifier's 16 bytes in memory order; 0 becomes 1.
AkUInt32 StableClsidId(const CLSID& clsid);

// The entry to open for the game's device identifier: the first with that id,
// else the first entry when no device was chosen (0 or 0xFFFFFFFF), else null.
const AsioDriverInfo* FindAsioDriver(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId);

// The device list's ASIO branch: a count query when `devices` is null.
AKRESULT GetAsioDeviceList(AkUInt32& ioCount, AkDeviceDescription* devices);
