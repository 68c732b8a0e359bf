// The WASAPI render endpoints: identifiers, lookup, mix format and device list.
#include <string>
#include <thread>

#include "ComHolders.h"
#include "WasapiEndpointCatalogue.h"
#include "WindowsTestSupport.h"

using fakewin::Endpoint;
using vantrel_test::EndpointIdOf;
using vantrel_test::ExpectNothingLeft;
using vantrel_test::WindowsTest;

namespace {

// Exercises the render endpoint functions against a simulated Windows audio system held in the
// fixture's world. A test adds endpoints in the order they are to be enumerated, picks a default
// by index and arms failures for named calls, then checks what the functions return and ends with
// a check that nothing is left over in that world. Identifier and lookup tests need an enumerator,
// so they run inside WithEnumerator, which sets up COM around them. Mix format and device list
// tests call straight in, with no COM set up by the test, except where the caller's own COM state
// is the subject.
Endpoint Named(const wchar_t* id, const wchar_t* name)
{
    Endpoint endpoint;
    endpoint.id = id;
    endpoint.friendlyName = name;
    return endpoint;
}

class WasapiCatalogue : public WindowsTest {
protected:
    // Runs fn with an enumerator in the MTA, as the render thread has one.
    template <typename Fn>
    void WithEnumerator(Fn&& fn)
    {
        // A failed assertion inside fn returns from fn alone, so control still comes back here and
        // CoUninitialize balances this call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            // The inner block ends the slot's lifetime before CoUninitialize; an interface pointer
            // must not outlive the apartment it was created in.
            ComSlot<IMMDeviceEnumerator> enumerator;
            ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                       enumerator.PutVoid()),
                      S_OK);
            fn(enumerator.Get());
        }
        CoUninitialize();
    }
    // The device must not be null. A failed GetId leaves the pointer null, which reads as an empty
    // string, and CoTaskMemFree accepts null. The text is copied before the buffer is freed.
    static std::wstring IdString(IMMDevice* device)
    {
        LPWSTR id = nullptr;
        device->GetId(&id);
        std::wstring text = id ? id : L"";
        CoTaskMemFree(id);
        return text;
    }
};

TEST_F(WasapiCatalogue, IdentifierIsFnv1aOverUtf16LittleEndianBytes)
{
    world.AddEndpoint(Named(L"abc", L"A"));
    world.AddEndpoint(Named(L"", L"Empty"));
    // An endpoint with no id differs from one with an empty id. Empty text has no bytes to hash,
    // so it keeps the FNV-1a starting value 0x811C9DC5, while a missing id gives 0xFFFFFFFF.
    Endpoint noId;
    noId.id.reset();
    world.AddEndpoint(noId);
    // Identifiers whose UTF-16LE bytes hash to 0 and to 0xFFFFFFFF, the values
    // that mean "no device": both are listed as 1.
    world.AddEndpoint(Named(L"OKDeAI", L"Hashes to 0"));
    world.AddEndpoint(Named(L"Y3Bd68", L"Hashes to FFFFFFFF"));
    WithEnumerator([&](IMMDeviceEnumerator* enumerator) {
        ComSlot<IMMDeviceCollection> collection;
        ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Put()), S_OK);
        // In the order the endpoints were added: "abc", the empty id, the missing id, then the two
        // whose hashes are moved to 1.
        const AkUInt32 expected[] = {0xAE1E997Du, 0x811C9DC5u, 0xFFFFFFFFu, 1u, 1u};
        for (UINT i = 0; i < 5; ++i) {
            ComSlot<IMMDevice> device;
            ASSERT_EQ(collection->Item(i, device.Put()), S_OK);
            EXPECT_EQ(StableEndpointId(device.Get()), expected[i]);
        }
        EXPECT_EQ(StableEndpointId(nullptr), 0xFFFFFFFFu);
    });
    ExpectNothingLeft(world);
}

TEST_F(WasapiCatalogue, FindEndpointTakesTheFirstMatchElseTheDefault)
{
    world.AddEndpoint(Named(L"one", L"One"));
    world.AddEndpoint(Named(L"two", L"Two first"));
    // Shares its id with the endpoint before it, so both have the same identifier and only the
    // friendly name can show which one was returned.
    world.AddEndpoint(Named(L"two", L"Two second"));
    Endpoint inactive = Named(L"gone", L"Gone");
    inactive.active = false;
    world.AddEndpoint(inactive);
    world.SetDefaultEndpoint(0);

    WithEnumerator([&](IMMDeviceEnumerator* enumerator) {
        // Taken before the lookups so that the comparison after the loop shows both "no choice"
        // values, 0 and 0xFFFFFFFF, going to the default without walking the device list.
        const unsigned enumerations = world.Calls("IMMDeviceEnumerator::EnumAudioEndpoints");
        for (AkUInt32 none : {0u, 0xFFFFFFFFu}) {
            ComSlot<IMMDevice> device;
            *device.Put() = FindEndpoint(enumerator, none);
            EXPECT_EQ(IdString(device.Get()), L"one");
        }
        EXPECT_EQ(world.Calls("IMMDeviceEnumerator::EnumAudioEndpoints"), enumerations) << "enumerated for no choice";

        ComSlot<IMMDevice> device;
        *device.Put() = FindEndpoint(enumerator, EndpointIdOf(L"two"));
        ASSERT_TRUE(device);
        ComSlot<IPropertyStore> store;
        ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.Put()), S_OK);
        PROPVARIANT name;
        store->GetValue(PKEY_Device_FriendlyName, &name);
        EXPECT_EQ(std::wstring(name.pwszVal), L"Two first");
        // Frees the string that name.pwszVal points to, so it has to follow the comparison.
        PropVariantClear(&name);

        *device.Put() = FindEndpoint(enumerator, EndpointIdOf(L"gone"));
        EXPECT_EQ(IdString(device.Get()), L"one") << "an inactive endpoint falls back to the default";
        // An index of -1 leaves the world with no default, so a lookup that matches nothing has no
        // fallback and gives null.
        world.SetDefaultEndpoint(-1);
        EXPECT_EQ(FindEndpoint(enumerator, EndpointIdOf(L"gone")), nullptr);
        // The id asked for next, "one", does exist, but the list can't be read. With the default
        // moved to index 1, getting "two" shows that the result came from the fallback and not
        // from a match.
        world.FailCall("IMMDeviceEnumerator::EnumAudioEndpoints", E_FAIL);
        world.SetDefaultEndpoint(1);
        *device.Put() = FindEndpoint(enumerator, EndpointIdOf(L"one"));
        EXPECT_EQ(IdString(device.Get()), L"two");
    });
    EXPECT_EQ(FindEndpoint(nullptr, 0), nullptr);
    ExpectNothingLeft(world);
}

TEST_F(WasapiCatalogue, QueryMixFormatReadsChannelsAndTheExtensibleMask)
{
    struct Case {
        WORD channels;
        bool extensible;
        WORD cbSize;
        bool ok;
        MixFormatInfo expected;
    };
    // An extensible format carries 22 extra bytes after WAVEFORMATEX; with 21 the mask is reported
    // as 0 but the query still succeeds. Channel counts from 1 to 255 are accepted, so 0 and 256
    // fail and leave both fields zero. No case sets a mask, so 0x3 is the one an Endpoint starts
    // with.
    const Case cases[] = {
        {6, true, 22, true, {6, 0x3}},    // the mask as the endpoint gives it
        {2, false, 0, true, {2, 0}},      // plain WAVEFORMATEX
        {8, true, 21, true, {8, 0}},      // extensible too short for its mask
        {255, true, 22, true, {255, 0x3}},
        {0, true, 22, false, {0, 0}},
        {256, true, 22, false, {0, 0}},
    };
    for (const Case& c : cases) {
        world.Reset();
        Endpoint endpoint = Named(L"e", L"E");
        endpoint.channels = c.channels;
        endpoint.extensible = c.extensible;
        endpoint.cbSize = c.cbSize;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        // Starts with values no case expects, so a failed query has to clear both fields to pass.
        MixFormatInfo info{99, 99};
        EXPECT_EQ(QueryMixFormat(0, info), c.ok) << c.channels;
        EXPECT_EQ(info.channels, c.expected.channels);
        EXPECT_EQ(info.channelMask, c.expected.channelMask);
        ExpectNothingLeft(world);
    }
}

TEST_F(WasapiCatalogue, QueryMixFormatReleasesEverythingOnEveryFailure)
{
    // Listed in the order a query reaches them, so each entry fails one step later, with more
    // already acquired that has to be released.
    const std::pair<const char*, long> failures[] = {
        {"CoInitializeEx", E_OUTOFMEMORY},
        {"CoCreateInstance", REGDB_E_CLASSNOTREG},
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", E_NOTFOUND},
        {"IMMDevice::Activate", AUDCLNT_E_DEVICE_INVALIDATED},
        {"IAudioClient::GetMixFormat", E_OUTOFMEMORY},
    };
    for (const auto& [call, code] : failures) {
        // Clears the endpoints and any armed failure from the previous round, so a leftover is
        // reported against the call that caused it.
        world.Reset();
        world.AddEndpoint(Named(L"e", L"E"));
        world.SetDefaultEndpoint(0);
        world.FailCall(call, code);
        MixFormatInfo info{};
        EXPECT_FALSE(QueryMixFormat(0, info)) << call;
        EXPECT_EQ(info.channels, 0u);
        ExpectNothingLeft(world);
    }
}

TEST_F(WasapiCatalogue, DeviceListCountsFillsNamesAndFlagsTheDefault)
{
    world.AddEndpoint(Named(L"a", L"First"));
    Endpoint unnamed;
    unnamed.id = L"b";
    unnamed.friendlyName.reset();
    world.AddEndpoint(unnamed);
    Endpoint numbered = Named(L"c", L"ignored");
    // A name property that isn't a string is treated like a missing one: the text "ignored" never
    // appears and the entry is called "System Output".
    numbered.friendlyNameIsString = false;
    world.AddEndpoint(numbered);
    // Longer than the name field: 300 characters are cut to 259, followed by the terminator.
    world.AddEndpoint(Named(L"d", std::wstring(300, L'n').c_str()));
    // The default is recognised by comparing identifiers, so this entry is flagged as well as the
    // first, giving true at indexes 0 and 4.
    world.AddEndpoint(Named(L"a", L"Same id as the default"));
    world.SetDefaultEndpoint(0);

    AkUInt32 count = 0;
    // With a null array the call only counts, and the count passed in doesn't matter.
    EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 5u);

    AkDeviceDescription devices[6];
    for (AkDeviceDescription& d : devices)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    // On input count is the capacity, on output the number of entries written; here 6 goes in and
    // 5 comes back.
    count = 6;
    EXPECT_EQ(GetWasapiDeviceList(count, devices), AK_Success);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(std::wstring(devices[0].deviceName), L"First");
    EXPECT_EQ(std::wstring(devices[1].deviceName), L"System Output");
    EXPECT_EQ(std::wstring(devices[2].deviceName), L"System Output");
    EXPECT_EQ(std::wstring(devices[3].deviceName), std::wstring(259, L'n'));
    const bool defaults[] = {true, false, false, false, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(devices[i].isDefaultDevice, defaults[i]) << i;
        EXPECT_EQ(devices[i].deviceStateMask, AkDeviceState_Active);
    }
    EXPECT_EQ(devices[1].idDevice, EndpointIdOf(L"b"));

    // A smaller capacity takes the first endpoints in enumeration order; nothing beyond is written.
    AkDeviceDescription partial[3];
    for (AkDeviceDescription& d : partial)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    count = 2;
    EXPECT_EQ(GetWasapiDeviceList(count, partial), AK_Success);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(partial[0].idDevice, EndpointIdOf(L"a"));
    EXPECT_EQ(partial[1].idDevice, EndpointIdOf(L"b"));
    EXPECT_EQ(partial[2].idDevice, AK_INVALID_DEVICE_ID);
    AkDeviceDescription none[1];
    for (AkDeviceDescription& d : none)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    // Zero capacity with a real array isn't a count query: it succeeds, writes nothing and returns
    // 0, not the total of 5.
    count = 0;
    EXPECT_EQ(GetWasapiDeviceList(count, none), AK_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(none[0].idDevice, AK_INVALID_DEVICE_ID);
    ExpectNothingLeft(world);
}

TEST_F(WasapiCatalogue, DeviceListSkipsUnfetchableEndpointsAndFailsWithoutAnEnumeration)
{
    world.AddEndpoint(Named(L"a", L"A"));
    world.AddEndpoint(Named(L"b", L"B"));
    // Fails a single Item call, so one of the two endpoints is skipped and the count is 1 while
    // the query still succeeds.
    world.FailCall("IMMDeviceCollection::Item", E_FAIL);
    AkUInt32 count = 0;
    EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 1u);

    for (const char* call : {"CoInitializeEx", "CoCreateInstance", "IMMDeviceEnumerator::EnumAudioEndpoints"}) {
        world.FailCall(call, E_OUTOFMEMORY);
        // A stale value, to show that a failed query resets the count to 0.
        count = 7;
        EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Fail) << call;
        EXPECT_EQ(count, 0u);
    }
    ExpectNothingLeft(world);
}

TEST_F(WasapiCatalogue, DeviceListLeavesOutEndpointsWithoutAnId)
{
    // No default endpoint, so the default's identifier is "no device" too.
    Endpoint noId = Named(L"", L"No id");
    noId.id.reset();
    world.AddEndpoint(noId);
    world.AddEndpoint(Named(L"a", L"A"));
    world.AddEndpoint(Named(L"b", L"Id unreadable"));
    world.FailCall("IMMDevice::GetId", E_OUTOFMEMORY, 2); // the third endpoint's, in either query

    AkUInt32 count = 0;
    EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 1u);

    // The first query used up the armed failure, so it is set again to make the filling query skip
    // the same endpoint and agree with the count of 1.
    world.FailCall("IMMDevice::GetId", E_OUTOFMEMORY, 2);
    AkDeviceDescription devices[3];
    for (AkDeviceDescription& d : devices)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    count = 3;
    EXPECT_EQ(GetWasapiDeviceList(count, devices), AK_Success);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(devices[0].idDevice, EndpointIdOf(L"a"));
    EXPECT_EQ(std::wstring(devices[0].deviceName), L"A");
    // An endpoint without an id would match the "no device" default if it were listed; the one
    // that remains has a real identifier and isn't flagged.
    EXPECT_FALSE(devices[0].isDefaultDevice);
    EXPECT_EQ(devices[1].idDevice, AK_INVALID_DEVICE_ID);
    ExpectNothingLeft(world);
}

// The caller's thread keeps the COM state the game gave it: the catalogue
// makes no COM call on it, and works whatever that state is.
TEST_F(WasapiCatalogue, LeavesTheCallersApartmentAloneWhateverItIs)
{
    world.AddEndpoint(Named(L"a", L"A"));
    world.SetDefaultEndpoint(0);
    // -1 stands for a thread that never initialised COM; the other two are the single-threaded and
    // multithreaded apartments.
    for (int model : {-1, int(COINIT_APARTMENTTHREADED), int(COINIT_MULTITHREADED)}) {
        SCOPED_TRACE(model);
        // A new thread for each model starts with no COM state of its own, and joining it before
        // the leftover check means its work is finished by then.
        std::thread([&] {
            if (model >= 0) {
                ASSERT_EQ(CoInitializeEx(nullptr, DWORD(model)), S_OK);
            }
            // Read after the thread's own CoInitializeEx, so a later difference can only come from
            // the two catalogue calls.
            const unsigned initCalls = fakewin::World::ThreadComInitCalls();
            AkUInt32 count = 0;
            EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Success);
            EXPECT_EQ(count, 1u);
            MixFormatInfo info{};
            EXPECT_TRUE(QueryMixFormat(0, info));
            EXPECT_EQ(info.channels, 2u);
            EXPECT_EQ(fakewin::World::ThreadComInitCalls(), initCalls) << "COM was entered on the caller's thread";
            // The depth must still be the caller's own: 1 where it initialised COM above, 0 where
            // it didn't.
            EXPECT_EQ(fakewin::World::ThreadComDepth(), model >= 0 ? 1 : 0);
            EXPECT_EQ(fakewin::World::ThreadInMta(), model == int(COINIT_MULTITHREADED));
            if (model >= 0)
                CoUninitialize();
        }).join();
        ExpectNothingLeft(world);
    }
    // Without a thread of its own the catalogue has nothing to offer.
    world.FailCall("CreateThread", 0);
    // Starts non-zero to show that the count is cleared when the thread can't be created.
    AkUInt32 count = 5;
    EXPECT_EQ(GetWasapiDeviceList(count, nullptr), AK_Fail);
    EXPECT_EQ(count, 0u);
    ExpectNothingLeft(world);
}

} // namespace
