// The engine's device-list call, as every catalogue answers it: with no
// records, the number of devices; otherwise up to the given capacity of
// records, and their number. An answer with no device in it is `none`
// (AK_Fail for most lists; the ASIO list answers AK_Success).
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <algorithm>
#include <vector>

// Copies at most AK_MAX_PATH - 1 characters of `name`, pads with NULs, and
// always ends the record's name with a terminator.
inline void SetDeviceName(AkDeviceDescription& record, const AkOSChar* name)
{
    size_t length = 0;
    while (name != nullptr && length < AK_MAX_PATH - 1 && name[length] != 0)
        ++length;
    std::copy(name, name + length, record.deviceName);
    std::fill(record.deviceName + length, record.deviceName + AK_MAX_PATH, AkOSChar(0));
}

// describe(device, record) fills one record.
template <typename Device, typename Describe>
AKRESULT FillDeviceList(const std::vector<Device>& devices, AkUInt32& io_count, AkDeviceDescription* out,
                        Describe&& describe, AKRESULT none = AK_Fail)
{
    if (out == nullptr) {
        io_count = AkUInt32(devices.size());
        return devices.empty() ? none : AK_Success;
    }
    const AkUInt32 n = AkUInt32(std::min<size_t>(io_count, devices.size()));
    for (AkUInt32 i = 0; i < n; ++i)
        describe(devices[i], out[i]);
    io_count = n;
    return n > 0 ? AK_Success : none;
}
