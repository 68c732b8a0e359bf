// The Core Audio catalogue: which devices are listed, in which order, under
// which identifier and name, and which one a chosen identifier resolves to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "../../SoundEnginePlugin/CoreAudioCatalogue.h"
#include "FakeMacWorld.h"
#include "MacFixtures.h"

using namespace coreaudio;
using fake_macos::Device;
using fake_macos::FakeMacWorld;
using fake_macos::Stage;
using mac_test::OutputDevice;

namespace {

// Base fixture for the tests that reach the HAL through `world`. Each test gets a fresh instance,
// so devices, injected failures and string counts start clean and never carry over to the next
// test.
class Catalogue : public testing::Test {
protected:
    void TearDown() override
    {
        // Every string the HAL handed out was released exactly once.
        const fake_macos::Accounting counts = world.Counts();
        // Equal totals alone could hide one leaked string offset by one released twice, so the bad
        // releases are checked separately below. Because this runs in TearDown, error paths in the
        // catalogue are held to the same balance as successful reads.
        EXPECT_EQ(counts.stringsCreated, counts.stringsReleased);
        EXPECT_EQ(counts.badReleases, 0);
    }

    // Keeps the catalogue's own order, so a comparison with a list of ids checks sequence as well
    // as membership.
    std::vector<AudioObjectID> ListedIds() const
    {
        std::vector<AudioObjectID> ids;
        for (const CoreAudioDevice& d : GetCoreAudioDevices())
            ids.push_back(d.objectId);
        return ids;
    }

    // The catalogue functions take no world argument, so tests steer them only by changing this
    // object before the call. TearDown can still read its counts because members are destroyed
    // after TearDown has run.
    FakeMacWorld world;
};

// The identifiers 0 and 0xFFFFFFFF ask ResolveDevice for the default device, so a text hashing to
// either must get another value or its device could never be chosen by identifier. A null text
// hashes like an empty one: no byte is mixed in and the starting value 0x811C9DC5 comes back.
TEST(StableIdentifier, IsFnv1aOfTheTextWithTheNoDeviceValuesRemapped)
{
    EXPECT_EQ(StableId(""), 0x811C9DC5u);
    EXPECT_EQ(StableId(nullptr), 0x811C9DC5u);
    EXPECT_EQ(StableId("a"), 0xE40C292Cu);
    // Written out step by step for the bytes C3 and A9. If char were sign-extended, the first step
    // would XOR with 0xFFFFFFC3 instead of 0xC3 and give a different hash.
    EXPECT_EQ(StableId("\xC3\xA9"), (((0x811C9DC5u ^ 0xC3u) * 16777619u) ^ 0xA9u) * 16777619u)
        << "bytes count as unsigned";
    EXPECT_EQ(StableId("sXbssr"), 1u) << "hashes to 0";
    EXPECT_EQ(StableId("yCXcFk"), 1u) << "hashes to 0xFFFFFFFF";
}

// The default is added last, so finding it at index 0 proves it was moved to the front, while 10
// and 12 keep their relative order. The microphone has an input stream only, which must not count
// as output.
TEST_F(Catalogue, ListsTheDefaultFirstThenOutputDevicesInSystemOrder)
{
    world.AddDevice(OutputDevice(10, "Built-in", "uid-10"));
    Device inputOnly = OutputDevice(11, "Microphone", "uid-11", {});
    inputOnly.inputStreams = {1};
    world.AddDevice(inputOnly);
    world.AddDevice(OutputDevice(12, "Interface", "uid-12", {2, 6}));
    world.AddDevice(OutputDevice(13, "Speakers", "uid-13"));
    world.SetDefaultOutput(13);

    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].objectId, 13u);
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_EQ(devices[1].objectId, 10u);
    EXPECT_EQ(devices[2].objectId, 12u);
    EXPECT_FALSE(devices[1].isDefault || devices[2].isDefault);
    // The two output streams of 2 and 6 channels add up to 8; taking just the first stream would
    // give 2.
    EXPECT_EQ(devices[2].outputChannels, 8u) << "every output stream counts";
    EXPECT_STREQ(devices[2].name, "Interface");
    EXPECT_EQ(devices[2].stableId, StableId("uid-12"));
    EXPECT_TRUE(devices[2].isAlive);
}

// Four ways to end up without usable output channels: no stream, a stream of zero channels, a
// failed size query and a failed data read. One such device must not stop the enumeration, so
// device 14, added after them, is still listed.
TEST_F(Catalogue, LeavesOutDevicesWithoutReadableOutputChannels)
{
    world.AddDevice(OutputDevice(10, "No streams", "a", {}));
    world.AddDevice(OutputDevice(11, "Zero channels", "b", {0}));
    world.AddDevice(OutputDevice(12, "Unreadable size", "c"));
    world.AddDevice(OutputDevice(13, "Unreadable data", "d"));
    world.AddDevice(OutputDevice(14, "Fine", "e"));
    world.FailProperty(12, kAudioDevicePropertyStreamConfiguration, Stage::Size);
    world.FailProperty(13, kAudioDevicePropertyStreamConfiguration, Stage::Data);
    world.SetDefaultOutput(10); // the default without outputs is not listed

    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].objectId, 14u);
    // The default here is device 10, which is left out; the flag must not pass to whichever device
    // comes first instead.
    EXPECT_FALSE(devices[0].isDefault);
}

// Checks the fake HAL itself by calling the Audio Object functions directly. The other tests
// depend on this strictness: catalogue code that asked in the wrong scope or on the wrong element
// would get an error here instead of a plausible answer.
TEST_F(Catalogue, TheHalAnswersEachPropertyOnlyInItsScopeOnTheMainElement)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    const struct Property {
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        std::vector<AudioObjectPropertyScope> scopes; // where it lives
    } properties[] = {
        {kAudioObjectSystemObject, kAudioHardwarePropertyDevices, {kAudioObjectPropertyScopeGlobal}},
        {kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice, {kAudioObjectPropertyScopeGlobal}},
        {10,
         kAudioDevicePropertyStreamConfiguration,
         {kAudioObjectPropertyScopeOutput, kAudioObjectPropertyScopeInput}},
        {10, kAudioDevicePropertyBufferFrameSize, {kAudioObjectPropertyScopeOutput}},
        {10, kAudioDevicePropertyDeviceIsAlive, {kAudioObjectPropertyScopeGlobal}},
        {10, kAudioObjectPropertyName, {kAudioObjectPropertyScopeGlobal}},
        {10, kAudioDevicePropertyDeviceUID, {kAudioObjectPropertyScopeGlobal}},
        {10, kAudioDevicePropertyNominalSampleRate, {kAudioObjectPropertyScopeGlobal}},
    };
    for (const Property& p : properties) {
        for (AudioObjectPropertyScope scope :
             {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput}) {
            for (AudioObjectPropertyElement element : {AudioObjectPropertyElement(kAudioObjectPropertyElementMain),
                                                       AudioObjectPropertyElement(1)}) {
                // Both conditions must hold. The stream configuration, for example, answers in the
                // input and output scopes on the main element, but not in the global scope, nor in
                // any scope on element 1.
                const bool lives = element == kAudioObjectPropertyElementMain &&
                                   std::find(p.scopes.begin(), p.scopes.end(), scope) != p.scopes.end();
                const OSStatus expected = lives ? OSStatus(noErr) : OSStatus(kAudioHardwareUnknownPropertyError);
                const AudioObjectPropertyAddress address{p.selector, scope, element};
                UInt32 size = 0;
                EXPECT_EQ(AudioObjectGetPropertyDataSize(p.object, &address, 0, nullptr, &size), expected)
                    << p.selector << " scope " << scope << " element " << element;
                // Raw storage shared by all the property types, aligned for AudioBufferList
                // because the stream configuration is written into it as one.
                alignas(AudioBufferList) unsigned char data[64] = {};
                UInt32 dataSize = sizeof data;
                EXPECT_EQ(AudioObjectGetPropertyData(p.object, &address, 0, nullptr, &dataSize, data), expected)
                    << p.selector << " scope " << scope << " element " << element;
                // A successful read of a name or UID hands over a string reference that the caller
                // owns. Without this release the string counts in TearDown would not match. The
                // pointer is copied out with memcpy since the buffer is plain bytes.
                if (lives && (p.selector == kAudioObjectPropertyName || p.selector == kAudioDevicePropertyDeviceUID)) {
                    CFStringRef string = nullptr;
                    std::memcpy(&string, data, sizeof string);
                    CFRelease(string);
                }
            }
        }
    }
}

// The buffer count inside the returned list is not proof of how much data came with it. The device
// claims 100000 buffers but has one stream of 4 channels, so the walk must be bounded by the
// returned byte size, or it would read past the end.
TEST_F(Catalogue, CountsOnlyTheBufferEntriesThatTheReturnedDataHolds)
{
    Device lying = OutputDevice(10, "Claims many buffers", "a", {4});
    lying.claimedOutputBuffers = 100000;
    world.AddDevice(lying);
    EXPECT_EQ(OutputChannelCount(10), 4u);
}

TEST_F(Catalogue, EnumerationFailuresGiveAnEmptyOrShorterCatalogue)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    world.AddDevice(OutputDevice(11, "B", "b"));
    world.AddDevice(OutputDevice(12, "C", "c"));

    // The size query and the data read can disagree, as when devices vanish between the two. Three
    // devices exist but the read delivers one, so the result must be 10 alone, with no entries for
    // object 0.
    world.ShortenDeviceList(1);
    EXPECT_EQ(ListedIds(), std::vector<AudioObjectID>({10})) << "slots the read left at 0 name no device";
    // Lifts the limit again, so the next check rests on the failed read alone.
    world.ShortenDeviceList(UINT32_MAX);

    world.FailProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, Stage::Data);
    EXPECT_TRUE(ListedIds().empty());
}

// Two different routes to an empty list: a system without devices, then a device that exists while
// the size query fails.
TEST_F(Catalogue, EmptyEnumerationAndFailedSizeQueryGiveNoDevice)
{
    EXPECT_TRUE(ListedIds().empty());
    world.AddDevice(OutputDevice(10, "A", "a"));
    world.FailProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, Stage::Size);
    EXPECT_TRUE(ListedIds().empty());
}

// Device 11 is the default but is added second. Had the default been recognised it would lead the
// list, so 10 at the front shows that the failed query left the order untouched.
TEST_F(Catalogue, FailedDefaultQueryMarksNoDeviceAndKeepsSystemOrder)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    world.AddDevice(OutputDevice(11, "B", "b"));
    world.SetDefaultOutput(11);
    world.FailProperty(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].objectId, 10u);
    EXPECT_FALSE(devices[0].isDefault || devices[1].isDefault);
}

// Both devices are really dead. Device 10 reports it, while device 11's query fails, so its true
// flag can only come from the assumption; a device is not refused merely because its state is
// unreadable.
TEST_F(Catalogue, AliveFlagIsReadAndAssumedWhenItCannotBe)
{
    Device dead = OutputDevice(10, "Dead", "a");
    dead.alive = false;
    world.AddDevice(dead);
    Device unknown = OutputDevice(11, "Unknown", "b");
    unknown.alive = false;
    world.AddDevice(unknown);
    world.FailProperty(11, kAudioDevicePropertyDeviceIsAlive);

    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_FALSE(devices[0].isAlive);
    EXPECT_TRUE(devices[1].isAlive);
}

// The name buffer takes 259 bytes plus the terminator. A name of 260 bytes is replaced as a whole
// by the object id form rather than cut. A missing or overlong UID is replaced by the listed name,
// a colon and the object id, which gives "Long UID:24" for device 24 and "Core Audio Device 22:22"
// where the name itself is already a fallback.
TEST_F(Catalogue, NameAndUidFallBackToTheObjectId)
{
    const std::string longest(259, 'n');
    const std::string tooLong(260, 'x');
    Device fits = OutputDevice(20, longest.c_str(), "uid-20");
    Device overLong = OutputDevice(21, tooLong.c_str(), "uid-21");
    Device unreadable = OutputDevice(22, "ignored", "uid-22");
    Device nullStrings = OutputDevice(23, "ignored", "ignored");
    nullStrings.nullName = true;
    nullStrings.nullUid = true;
    Device longUid = OutputDevice(24, "Long UID", tooLong.c_str());
    for (const Device& d : {fits, overLong, unreadable, nullStrings, longUid})
        world.AddDevice(d);
    world.FailProperty(22, kAudioObjectPropertyName);
    world.FailProperty(22, kAudioDevicePropertyDeviceUID);

    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0].name, longest);
    EXPECT_EQ(devices[0].stableId, StableId("uid-20"));
    EXPECT_STREQ(devices[1].name, "Core Audio Device 21");
    EXPECT_STREQ(devices[2].name, "Core Audio Device 22");
    EXPECT_EQ(devices[2].stableId, StableId("Core Audio Device 22:22"));
    EXPECT_STREQ(devices[3].name, "Core Audio Device 23");
    EXPECT_EQ(devices[3].stableId, StableId("Core Audio Device 23:23"));
    EXPECT_STREQ(devices[4].name, "Long UID");
    EXPECT_EQ(devices[4].stableId, StableId("Long UID:24"));
}

// With a 259-byte name, appending ":25" would need 262 bytes. Cutting the text at its end would
// drop the id and give both devices the same hash, so the name gives way: 256 + 3 = 259.
TEST_F(Catalogue, UidFallBackKeepsTheObjectIdWhenTheNameFillsTheBuffer)
{
    const std::string longest(259, 'n');
    for (AudioObjectID id : {25u, 26u}) {
        Device noUid = OutputDevice(id, longest.c_str(), "ignored");
        noUid.nullUid = true;
        world.AddDevice(noUid);
    }
    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 2u);
    // The name is cut to leave room for ":id" within the 259 bytes.
    EXPECT_EQ(devices[0].stableId, StableId((std::string(256, 'n') + ":25").c_str()));
    EXPECT_EQ(devices[1].stableId, StableId((std::string(256, 'n') + ":26").c_str()));
    EXPECT_NE(devices[0].stableId, devices[1].stableId);
}

// An identifier comes from the UID alone, so devices sharing one cannot be told apart by it. The
// search takes the first match, here device 10, as no default is set to change the order.
TEST_F(Catalogue, DuplicateUidsShareAnIdentifierAndResolveToTheFirstListed)
{
    world.AddDevice(OutputDevice(10, "First", "same"));
    world.AddDevice(OutputDevice(11, "Second", "same"));
    const std::vector<CoreAudioDevice> devices = GetCoreAudioDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].stableId, devices[1].stableId);

    CoreAudioDevice chosen{};
    EXPECT_TRUE(ResolveDevice(StableId("same"), chosen));
    EXPECT_EQ(chosen.objectId, 10u);
}

// One request to ResolveDevice and its outcome. The return value and the device written are
// separate expectations, because a refused device may still be filled in.
struct ResolveCase {
    const char* what;
    AkUInt32 deviceId;
    bool defaultListed;
    bool expected;
    AudioObjectID chosen; // 0: `out` left untouched
};

class Resolve : public Catalogue, public testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolve, ChoosesByIdentifierOrTheDefault)
{
    const ResolveCase& c = GetParam();
    world.AddDevice(OutputDevice(10, "A", "a"));
    world.AddDevice(OutputDevice(11, "B", "b"));
    Device dead = OutputDevice(12, "Dead", "dead");
    dead.alive = false;
    world.AddDevice(dead);
    if (c.defaultListed)
        world.SetDefaultOutput(11);

    CoreAudioDevice out{};
    // No device has the id 999, so finding it afterwards proves that the call wrote nothing.
    out.objectId = 999;
    EXPECT_EQ(ResolveDevice(c.deviceId, out), c.expected);
    EXPECT_EQ(out.objectId, c.chosen ? c.chosen : 999u);
}

// Both 0 and all ones ask for the default, or for the first listed device when there is no
// default. An unknown identifier fails instead of falling back to the default. A dead device is
// refused, yet `out` then holds device 12, so a caller can tell it from an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    testing::Values(ResolveCase{"zero_default", 0, true, true, 11},
                    ResolveCase{"all_ones_default", 0xFFFFFFFFu, true, true, 11},
                    ResolveCase{"zero_no_default_first", 0, false, true, 10},
                    ResolveCase{"match", StableId("a"), true, true, 10},
                    ResolveCase{"miss_even_with_default", 12345, true, false, 0},
                    ResolveCase{"dead_filled_but_refused", StableId("dead"), true, false, 12}),
    [](const testing::TestParamInfo<ResolveCase>& param) { return std::string(param.param.what); });

// The fallback to the first listed device has nothing to take here, so even the two requests for
// the default fail.
TEST_F(Catalogue, NothingResolvesWithoutDevices)
{
    CoreAudioDevice out{};
    for (AkUInt32 id : {0u, 0xFFFFFFFFu, StableId("a")})
        EXPECT_FALSE(ResolveDevice(id, out));
}

// The two rates pin rounding to nearest: truncation would turn 47999.6 into 47999, and rounding up
// would turn 44100.4 into 44101. The second reading also shows that the rate is queried afresh on
// each call.
TEST_F(Catalogue, RateIsRoundedAndFailedQueriesGiveZero)
{
    Device d = OutputDevice(10, "A", "a");
    d.nominalRate = 47999.6;
    d.bufferFrames = 333;
    world.AddDevice(d);
    EXPECT_EQ(DeviceSampleRate(10), 48000u);
    EXPECT_EQ(DeviceBufferFrames(10), 333u);
    world.DeviceAt(10).nominalRate = 44100.4;
    EXPECT_EQ(DeviceSampleRate(10), 44100u);

    world.FailProperty(10, kAudioDevicePropertyNominalSampleRate);
    world.FailProperty(10, kAudioDevicePropertyBufferFrameSize);
    EXPECT_EQ(DeviceSampleRate(10), 0u);
    EXPECT_EQ(DeviceBufferFrames(10), 0u);
}

// Converting a negative, too large or NaN double to an unsigned 32-bit integer is undefined in
// C++, so the range has to be tested before the conversion. NaN compares false with everything, so
// a test that only looks for values outside the range would let it through.
TEST_F(Catalogue, RatesThatFitNoWholeHertzCountAsUnknown)
{
    world.AddDevice(OutputDevice(10, "A", "a"));
    for (Float64 rate : {-1.0, 1e12, std::numeric_limits<double>::quiet_NaN()}) {
        world.DeviceAt(10).nominalRate = rate;
        EXPECT_EQ(DeviceSampleRate(10), 0u) << rate;
    }
}

} // namespace
