// The device-list callback as the engine calls it: a count query, then a fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../SoundEnginePlugin/CoreAudioCatalogue.h"
#include "MacFixtures.h"

using fake_macos::Device;
using fake_macos::FakeMacWorld;
using mac_test::OutputDevice;

namespace {

// Each test gets its own fake world and four records that start out uncleared, so a test that
// checks for an untouched record first writes a marker into it. The count argument works both
// ways: going in it is the room offered, coming back it is the number of devices.
class DeviceList : public testing::Test {
protected:
    // The default is the device added last and the dead one sits in the middle, so the expected
    // order c, a, b differs from the order of adding.
    void AddThree()
    {
        world.AddDevice(OutputDevice(10, "A", "a"));
        Device dead = OutputDevice(11, "B", "b");
        dead.alive = false;
        world.AddDevice(dead);
        world.AddDevice(OutputDevice(12, "C", "c"));
        world.SetDefaultOutput(12);
    }

    FakeMacWorld world;
    AkDeviceDescription records[4];
};

TEST_F(DeviceList, CountQueryReportsTheCatalogueSize)
{
    // Starting from 99 shows that a failing count query still writes zero.
    AkUInt32 count = 99;
    EXPECT_EQ(GetVantrelCoreAudioDeviceList(count, nullptr), AK_Fail);
    EXPECT_EQ(count, 0u);
    AddThree();
    EXPECT_EQ(GetVantrelCoreAudioDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 3u);
}

TEST_F(DeviceList, FillWritesRecordsDefaultFirstAndStopsAtTheRoomGiven)
{
    AddThree();
    // A marker in the first record beyond the room of two, where the third device would land.
    records[2].idDevice = 77;
    AkUInt32 count = 2;
    ASSERT_EQ(GetVantrelCoreAudioDeviceList(count, records), AK_Success);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(records[0].idDevice, coreaudio::StableId("c"));
    EXPECT_STREQ(records[0].deviceName, "C");
    EXPECT_EQ(records[0].deviceStateMask, AkDeviceState_Active);
    EXPECT_TRUE(records[0].isDefaultDevice);
    EXPECT_EQ(records[1].idDevice, coreaudio::StableId("a"));
    EXPECT_FALSE(records[1].isDefaultDevice);
    EXPECT_EQ(records[2].idDevice, 77u) << "records past the count are not touched";

    count = 4;
    ASSERT_EQ(GetVantrelCoreAudioDeviceList(count, records), AK_Success);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(records[2].deviceStateMask, AkDeviceState_Disabled) << "a dead device is listed as disabled";
}

TEST_F(DeviceList, NamesAreNulPaddedAndTerminated)
{
    world.AddDevice(OutputDevice(10, "Short", "a"));
    // 259 characters fill indices 0 to 258 and leave index 259 for the terminator.
    world.AddDevice(OutputDevice(11, std::string(259, 'n').c_str(), "b"));
    // Prefilled so that the zeros checked below must come from the call itself.
    for (AkDeviceDescription& r : records)
        std::memset(r.deviceName, 'x', sizeof r.deviceName);
    AkUInt32 count = 2;
    ASSERT_EQ(GetVantrelCoreAudioDeviceList(count, records), AK_Success);
    for (size_t i = 5; i < AK_MAX_PATH; ++i)
        ASSERT_EQ(records[0].deviceName[i], '\0') << i;
    EXPECT_EQ(std::string(records[1].deviceName), std::string(259, 'n'));
    EXPECT_EQ(records[1].deviceName[259], '\0');
}

TEST_F(DeviceList, FillWithoutRoomOrWithoutDevicesFails)
{
    AkUInt32 count = 4;
    EXPECT_EQ(GetVantrelCoreAudioDeviceList(count, records), AK_Fail);
    EXPECT_EQ(count, 0u);

    AddThree();
    records[0].idDevice = 77;
    // A non-null array with no room is a fill that fails, not a count query.
    count = 0;
    EXPECT_EQ(GetVantrelCoreAudioDeviceList(count, records), AK_Fail);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records[0].idDevice, 77u);
}

} // namespace
