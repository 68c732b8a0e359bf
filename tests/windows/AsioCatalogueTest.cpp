// The ASIO driver catalogue read from the registry, and the Windows device list.
#include <string>
#include <vector>

#include "AsioDriverCatalogue.h"
#include "WasapiEndpointCatalogue.h"
#include "WindowsTestSupport.h"

using fakewin::World;
using vantrel_test::TestClsid;
using vantrel_test::WindowsTest;

// As the engine's static-link macro declares it.
extern AK::PluginRegistration* VantrelSink_linkonceonly;

namespace {

// Checks the ASIO driver catalogue, and the device list built on it, against a fake registry held
// in world. Most tests seed driver keys through AddDriver, call EnumerateAsioDrivers or
// GetVantrelDeviceList, and compare the sorted result. Identifiers from StableClsidId tie the two
// lists to FindAsioDriver. The last two tests check the plug-in's registration record and its
// factories. The prefix below ends in a backslash so that a driver's key name can be appended
// directly.
const std::wstring kAsio = L"SOFTWARE\\ASIO\\";

// Registers a driver as the registry shows it; the COM class is not needed to be listed.
void AddDriver(World& world, const std::wstring& key, const std::wstring& description, const CLSID& clsid)
{
    // The two halves live in different hives: the driver's own key names the class, and the
    // class's InprocServer32 key names its server. Tests that need a broken half call this first
    // and then overwrite or bypass one of them.
    world.SetString(HKEY_LOCAL_MACHINE, kAsio + key, L"CLSID", fakewin::GuidText(clsid));
    // An empty description leaves the value out altogether, so the entry is listed under its key
    // name.
    if (!description.empty())
        world.SetString(HKEY_LOCAL_MACHINE, kAsio + key, L"Description", description);
    world.SetString(HKEY_CLASSES_ROOT, L"CLSID\\" + fakewin::GuidText(clsid) + L"\\InprocServer32", L"",
                    L"C:\\driver.dll");
}

// Keeps the catalogue's order, so comparing the result with a literal list checks the sorting as
// well as the membership.
std::vector<std::wstring> Descriptions(const std::vector<AsioDriverInfo>& catalogue)
{
    std::vector<std::wstring> names;
    for (const AsioDriverInfo& entry : catalogue)
        names.push_back(entry.description);
    return names;
}

class AsioCatalogue : public WindowsTest {};

TEST_F(AsioCatalogue, IdentifierIsFnv1aOverTheClassIdentifierBytes)
{
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(L"{12345678-9ABC-DEF0-1122-334455667788}", &clsid), S_OK);
    // The hash runs over the structure as it lies in memory, where the first three fields are
    // little-endian: 78 56 34 12 BC 9A F0 DE, then 11 to 88 as written. Hashing the text form or
    // the fields in printed order would give another value.
    EXPECT_EQ(StableClsidId(clsid), 0x1C429D4Du);

    // A class identifier whose bytes (in memory: 56 54 52 4C 41 53 49 4F 00 00
    // 00 00 1A A4 02 CB) hash to 0, which means "no device": it is listed as 1.
    ASSERT_EQ(CLSIDFromString(L"{4C525456-5341-4F49-0000-00001AA402CB}", &clsid), S_OK);
    const unsigned char bytes[16] = {0x56, 0x54, 0x52, 0x4C, 0x41, 0x53, 0x49, 0x4F,
                                     0x00, 0x00, 0x00, 0x00, 0x1A, 0xA4, 0x02, 0xCB};
    // Recomputed here without StableClsidId, to prove that the plain hash really is 0 before the
    // final check shows it remapped to 1. Each byte is XORed in before the multiplication, which
    // wraps at 32 bits; the first step turns 0x811C9DC5 into 0x811C9D93 and then multiplies.
    AkUInt32 raw = 0x811C9DC5u;
    for (unsigned char b : bytes)
        raw = (raw ^ b) * 0x01000193u;
    ASSERT_EQ(raw, 0u);
    EXPECT_EQ(StableClsidId(clsid), 1u);
}

TEST_F(AsioCatalogue, SortsByDescriptionCodeUnitByCodeUnit)
{
    AddDriver(world, L"k1", L"Zeta", TestClsid(1));
    AddDriver(world, L"k2", L"alpha", TestClsid(2));
    AddDriver(world, L"k3", L"Card 2", TestClsid(3));
    AddDriver(world, L"k4", L"Alpha", TestClsid(4));
    AddDriver(world, L"k5", L"Card", TestClsid(5));
    const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
    // Capitals sort before small letters because 0x5A (Z) is below 0x61 (a), so a case-insensitive
    // or locale-aware comparison would fail here. A prefix comes before the longer name, as Card
    // does before Card 2.
    EXPECT_EQ(Descriptions(catalogue), (std::vector<std::wstring>{L"Alpha", L"Card", L"Card 2", L"Zeta", L"alpha"}));
    // The identifier must move with its description: Alpha was registered fourth and is now first.
    EXPECT_EQ(catalogue[0].id, StableClsidId(TestClsid(4)));
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(AsioCatalogue, LeavesOutDriversWithoutAUsableClassRegistration)
{
    AddDriver(world, L"Good", L"Good", TestClsid(1));
    // "CLSID" missing, not a string, not a class identifier.
    world.SetString(HKEY_LOCAL_MACHINE, kAsio + L"NoClsid", L"Description", L"No CLSID");
    world.SetDword(HKEY_LOCAL_MACHINE, kAsio + L"DwordClsid", L"CLSID", 7);
    world.SetString(HKEY_LOCAL_MACHINE, kAsio + L"BadClsid", L"CLSID", L"{not-a-class}");
    // A server for the null class: a malformed identifier must be refused for
    // being malformed, not only because nothing serves what it failed to parse to.
    world.SetString(HKEY_CLASSES_ROOT, L"CLSID\\" + fakewin::GuidText(CLSID{}) + L"\\InprocServer32", L"",
                    L"null.dll");
    // No InprocServer32 key, an empty default value, or a value of another type.
    world.SetString(HKEY_LOCAL_MACHINE, kAsio + L"NoServer", L"CLSID", fakewin::GuidText(TestClsid(2)));
    // AddDriver writes a valid path, so the next line must come after it to replace that path. If
    // this driver were wrongly listed, it would appear under its key name and break the comparison
    // below.
    AddDriver(world, L"EmptyServer", L"", TestClsid(3));
    world.SetString(HKEY_CLASSES_ROOT, L"CLSID\\" + fakewin::GuidText(TestClsid(3)) + L"\\InprocServer32", L"", L"");
    AddDriver(world, L"DwordServer", L"", TestClsid(4));
    world.SetDword(HKEY_CLASSES_ROOT, L"CLSID\\" + fakewin::GuidText(TestClsid(4)) + L"\\InprocServer32", L"", 1);
    // An expandable path serves as well as a plain one.
    AddDriver(world, L"Expand", L"Expand", TestClsid(5));
    world.SetString(HKEY_CLASSES_ROOT, L"CLSID\\" + fakewin::GuidText(TestClsid(5)) + L"\\InprocServer32", L"",
                    L"%SystemRoot%\\x.dll", REG_EXPAND_SZ);

    EXPECT_EQ(Descriptions(EnumerateAsioDrivers()), (std::vector<std::wstring>{L"Expand", L"Good"}));
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(AsioCatalogue, FallsBackToTheKeyNameForAMissingOrOverlongDescription)
{
    AddDriver(world, L"Key Without Description", L"", TestClsid(1));
    // 255 characters is the longest description kept; at 256 the key name is used instead of a
    // truncated text.
    AddDriver(world, L"Key With Long Description", std::wstring(256, L'x'), TestClsid(2));
    AddDriver(world, L"Key With Longest Fitting", std::wstring(255, L'y'), TestClsid(3));
    AddDriver(world, L"Key With Number", L"", TestClsid(4));
    world.SetDword(HKEY_LOCAL_MACHINE, kAsio + L"Key With Number", L"Description", 3);
    // The order follows from single characters: after "Key With", a space (0x20) sorts before the
    // o of "Without", L comes before N, and the y string follows every K.
    EXPECT_EQ(Descriptions(EnumerateAsioDrivers()),
              (std::vector<std::wstring>{L"Key With Long Description", L"Key With Number", L"Key Without Description",
                                         std::wstring(255, L'y')}));
}

TEST_F(AsioCatalogue, IsEmptyWithoutTheAsioKeyAndWhenItCannotBeRead)
{
    EXPECT_TRUE(EnumerateAsioDrivers().empty());
    AddDriver(world, L"A", L"A", TestClsid(1));
    // Without a third argument the next call fails, which here is the opening of the ASIO key
    // itself.
    world.FailCall("RegOpenKeyExW", ERROR_ACCESS_DENIED);
    EXPECT_TRUE(EnumerateAsioDrivers().empty());
    // A failing enumeration ends the walk; a failing subkey is skipped.
    AddDriver(world, L"B", L"B", TestClsid(2));
    // The third argument lets that many calls succeed first: A is enumerated, then the second call
    // fails and B is never reached.
    world.FailCall("RegEnumKeyExW", ERROR_MORE_DATA, 1);
    EXPECT_EQ(Descriptions(EnumerateAsioDrivers()), (std::vector<std::wstring>{L"A"}));
    // The first open is the ASIO key and succeeds; the second is A's subkey and fails, so only B
    // remains.
    world.FailCall("RegOpenKeyExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(Descriptions(EnumerateAsioDrivers()), (std::vector<std::wstring>{L"B"}));
    // A class identifier that cannot be formatted cannot have its server looked up.
    world.FailCall("StringFromGUID2", 0);
    EXPECT_EQ(Descriptions(EnumerateAsioDrivers()), (std::vector<std::wstring>{L"B"}));
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(AsioCatalogue, DuplicateClassIdentifiersGiveTwoEntriesAndTheFirstIsOpened)
{
    AddDriver(world, L"k1", L"Second", TestClsid(1));
    AddDriver(world, L"k2", L"First", TestClsid(1));
    const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].id, catalogue[1].id);
    // The lookup returns the first match in sorted order, even though the identifier was taken
    // from the second entry and the key k1 belongs to "Second".
    EXPECT_EQ(FindAsioDriver(catalogue, catalogue[1].id), &catalogue[0]);
}

TEST_F(AsioCatalogue, FindAsioDriverRules)
{
    AddDriver(world, L"k1", L"B", TestClsid(1));
    AddDriver(world, L"k2", L"A", TestClsid(2));
    const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
    EXPECT_EQ(FindAsioDriver(catalogue, StableClsidId(TestClsid(1))), &catalogue[1]);
    // Both 0 and 0xFFFFFFFF select the first driver in sorted order. This is why a class
    // identifier may not keep a hash of 0: that driver could not be asked for by its identifier.
    EXPECT_EQ(FindAsioDriver(catalogue, 0), &catalogue[0]);
    EXPECT_EQ(FindAsioDriver(catalogue, 0xFFFFFFFFu), &catalogue[0]);
    // An unknown identifier gives null rather than falling back to the first driver.
    EXPECT_EQ(FindAsioDriver(catalogue, 12345), nullptr);
    EXPECT_EQ(FindAsioDriver({}, 0), nullptr);
}

class WindowsDeviceList : public WindowsTest {};

TEST_F(WindowsDeviceList, CountsFillsAndFlagsTheFirstDriverAsDefault)
{
    AddDriver(world, L"k1", L"Card B", TestClsid(1));
    AddDriver(world, L"k2", L"Card A", TestClsid(2));
    AddDriver(world, L"k3", L"Card C", TestClsid(3));
    world.AddEndpoint(fakewin::Endpoint()); // not listed while drivers are

    AkUInt32 count = 99;
    // With a null array the count is output only: the incoming 99 is ignored and the total is
    // returned.
    EXPECT_EQ(GetVantrelDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 3u);

    AkDeviceDescription devices[3];
    for (AkDeviceDescription& d : devices)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    // With an array the count is its capacity on entry and the number of records written on
    // return. Two slots for three drivers take Card A and Card B, and the third record must keep
    // its marker.
    count = 2;
    EXPECT_EQ(GetVantrelDeviceList(count, devices), AK_Success);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(devices[0].idDevice, StableClsidId(TestClsid(2)));
    EXPECT_EQ(std::wstring(devices[0].deviceName), L"Card A");
    EXPECT_EQ(std::wstring(devices[1].deviceName), L"Card B");
    EXPECT_TRUE(devices[0].isDefaultDevice);
    EXPECT_FALSE(devices[1].isDefaultDevice);
    EXPECT_EQ(devices[0].deviceStateMask, AkDeviceState_Active);
    EXPECT_EQ(devices[1].deviceStateMask, AkDeviceState_Active);
    EXPECT_EQ(devices[2].idDevice, AK_INVALID_DEVICE_ID) << "written beyond the count";

    AkDeviceDescription none[1];
    for (AkDeviceDescription& d : none)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    // A capacity of 0 with a real array is not a size query: the count stays 0 instead of becoming
    // 3.
    count = 0;
    EXPECT_EQ(GetVantrelDeviceList(count, none), AK_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(none[0].idDevice, AK_INVALID_DEVICE_ID);
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(WindowsDeviceList, ListsTheWasapiEndpointsWhenNoDriverIsRegistered)
{
    fakewin::Endpoint speakers;
    speakers.id = L"abc";
    world.AddEndpoint(speakers);
    world.SetDefaultEndpoint(0);
    // A driver key without a usable class does not count.
    world.SetString(HKEY_LOCAL_MACHINE, kAsio + L"Broken", L"CLSID", L"broken");

    AkDeviceDescription devices[2];
    for (AkDeviceDescription& d : devices)
        d.idDevice = AK_INVALID_DEVICE_ID; // the record has no constructor
    AkUInt32 count = 2;
    EXPECT_EQ(GetVantrelDeviceList(count, devices), AK_Success);
    ASSERT_EQ(count, 1u);
    // Written as a literal, so a change in how endpoint identifiers are formed fails here.
    EXPECT_EQ(devices[0].idDevice, 0xAE1E997Du);
    EXPECT_EQ(std::wstring(devices[0].deviceName), L"Speakers");
    EXPECT_TRUE(devices[0].isDefaultDevice);
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(WindowsDeviceList, RegistrationRecordCarriesTheWindowsDeviceList)
{
    // Fatal on failure, because the record is dereferenced on the next line.
    ASSERT_NE(g_pAKPluginList, nullptr);
    const AK::PluginRegistration& record = *g_pAKPluginList;
    EXPECT_EQ(record.pNext, nullptr);
    EXPECT_EQ(record.m_eType, AkPluginTypeSink);
    EXPECT_EQ(record.m_ulCompanyID, 419u);
    EXPECT_EQ(record.m_ulPluginID, 29183u);
    EXPECT_EQ(record.m_pCreateFunc, &CreateVantrelSink);
    EXPECT_EQ(record.m_pCreateParamFunc, &CreateVantrelSinkParams);
    EXPECT_EQ(record.m_pGetDeviceListFunc, &GetVantrelDeviceList);
    // A game that links the plug-in statically names this pointer to pull the record in.
    EXPECT_EQ(VantrelSink_linkonceonly, g_pAKPluginList);
}

TEST_F(WindowsDeviceList, FactoriesAllocateTaggedWithTheWindowsSinkSource)
{
    vantrel_test::TestAllocator tagged;
    AK::IAkPlugin* sink = g_pAKPluginList->m_pCreateFunc(&tagged);
    AK::IAkPluginParam* params = g_pAKPluginList->m_pCreateParamFunc(&tagged);
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(params, nullptr);
    // One block for each object, so neither factory makes further allocations.
    ASSERT_EQ(tagged.Allocations().size(), 2u);
    for (const auto& a : tagged.Allocations()) {
        const std::string source = "VantrelSink.cpp";
        // Only the end of the path is compared, since the recorded file name may carry
        // directories. The size test must come first: for a shorter name the unsigned subtraction
        // would wrap and compare would throw.
        EXPECT_TRUE(a.file.size() >= source.size() && a.file.compare(a.file.size() - source.size(), source.size(),
                                                                      source) == 0)
            << a.file;
        EXPECT_GT(a.line, 0u);
    }
    // Term is called without a preceding Init and must still release the object through the given
    // allocator; neither pointer may be used afterwards.
    EXPECT_EQ(sink->Term(&tagged), AK_Success);
    EXPECT_EQ(params->Term(&tagged), AK_Success);
    EXPECT_EQ(tagged.LiveBlocks(), 0u);
}

} // namespace
