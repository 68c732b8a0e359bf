// What the two Windows harnesses share: the fake world's accounting, calls
// made to fail as the input says, and the checks every device list must pass.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeWindowsWorld.h"
#include "FuzzSupport.h"
#include "VantrelWindows.h"

#include <AK/SoundEngine/Common/IAkPlugin.h>

namespace vantrel_fuzz {

// Everything the fake world counts is balanced: no key, COM reference,
// apartment, CoTaskMem block, thread or event left, nothing released twice.
inline void CheckNothingLeft()
{
    const fakewin::World& world = fakewin::World::Get();
    FUZZ_CHECK(world.OpenRegistryKeys() == 0);
    FUZZ_CHECK(world.LiveComReferences() == 0);
    FUZZ_CHECK(world.BadReleases() == 0);
    FUZZ_CHECK(world.OutstandingComInits() == 0);
    FUZZ_CHECK(world.BadCoUninitializes() == 0);
    FUZZ_CHECK(world.ReleasesAfterApartment() == 0);
    FUZZ_CHECK(world.LiveCoTaskMemBlocks() == 0);
    FUZZ_CHECK(world.BadCoTaskMemFrees() == 0);
    FUZZ_CHECK(world.LiveThreads() == 0);
    FUZZ_CHECK(world.LiveEvents() == 0);
    FUZZ_CHECK(fakewin::World::ThreadComDepth() == 0);
}

// Up to three calls, named from `calls`, fail once or from their nth call on.
// A failing RegCloseKey is never injected: a key the system refuses to close
// stays open whatever the caller does. Returns whether any call was made to fail.
inline bool InjectFailures(FuzzReader& in, const std::vector<const char*>& calls)
{
    // Registry calls fail with a system error code, the others with a failing HRESULT.
    static const long kRegistryCodes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_MORE_DATA,
                                          ERROR_NO_MORE_ITEMS};
    static const long kComCodes[] = {E_FAIL, E_OUTOFMEMORY, E_NOINTERFACE, RPC_E_CHANGED_MODE};
    const unsigned rules = in.Below(4);
    for (unsigned i = 0; i < rules; ++i) {
        const char* call = calls[in.Below(unsigned(calls.size()))];
        const long code = std::strncmp(call, "Reg", 3) == 0 ? kRegistryCodes[in.Below(4)] : kComCodes[in.Below(4)];
        const unsigned nth = in.U8() % 24;
        if (in.Bool())
            fakewin::World::Get().FailCallsFrom(call, code, nth);
        else
            fakewin::World::Get().FailCall(call, code, nth);
    }
    return rules != 0;
}

// The string's bytes as the registry stores them (WCHARs of this platform),
// with or without a terminator.
inline std::vector<BYTE> StringData(const std::wstring& text, bool terminated)
{
    std::vector<BYTE> data((text.size() + (terminated ? 1 : 0)) * sizeof(WCHAR), 0);
    if (!text.empty())
        std::memcpy(data.data(), text.data(), text.size() * sizeof(WCHAR));
    return data;
}

// What every filled record must hold: a name terminated within the record,
// an identifier that is not 0 (nor 0xFFFFFFFF unless `maxAllowed`), the
// active state; and at most `maxDefaults` records flagged default (one,
// unless endpoints share the default's identifier).
inline void CheckRecords(vantrel_fuzz::RecordBlock& block, AkUInt32 filled, bool maxAllowed, AkUInt32 maxDefaults = 1)
{
    AkUInt32 defaults = 0;
    for (AkUInt32 i = 0; i < filled; ++i) {
        const AkDeviceDescription& record = block[i];
        FUZZ_CHECK(record.idDevice != 0);
        FUZZ_CHECK(maxAllowed || record.idDevice != 0xFFFFFFFFu);
        FUZZ_CHECK(std::find(record.deviceName, record.deviceName + AK_MAX_PATH, AkOSChar(0)) !=
                   record.deviceName + AK_MAX_PATH);
        FUZZ_CHECK(record.deviceStateMask == AkDeviceState_Active);
        unsigned char flag;
        std::memcpy(&flag, &record.isDefaultDevice, 1);
        FUZZ_CHECK(flag == 0 || flag == 1);
        defaults += flag;
    }
    FUZZ_CHECK(defaults <= maxDefaults);
}

} // namespace vantrel_fuzz
