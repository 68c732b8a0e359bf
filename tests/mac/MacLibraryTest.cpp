// The macOS library loaded as the engine loads it: its one registration
// record, its factories, its device list, and the symbols it exports.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "EngineDoubles.h"
#include "FakeMacWorld.h"

namespace {

// The tests reach the library through one dlopen handle shared by the suite, while each test has a
// fake world of its own. Registration record, factories and device list are looked up by symbol
// name, so nothing here depends on linking against the sink.
class MacLibrary : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW binds the functions at load time, so an unresolved one fails here and not in
        // the middle of a test. RTLD_LOCAL keeps the library's symbols out of the global scope.
        s_handle = dlopen(VANTREL_MAC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite() { dlclose(s_handle); }

    // The symbol is a pointer variable and dlsym returns its address, hence the double pointer and
    // the one dereference.
    static AK::PluginRegistration* Head()
    {
        auto head = static_cast<AK::PluginRegistration**>(dlsym(s_handle, "g_pAKPluginList"));
        return head ? *head : nullptr;
    }

    static void* s_handle;
    fake_macos::FakeMacWorld world;
};
void* MacLibrary::s_handle = nullptr;

TEST_F(MacLibrary, LinksItsRecordWithTheCoreAudioDeviceList)
{
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pNext, nullptr);
    EXPECT_EQ(record->m_eType, AkPluginTypeSink);
    EXPECT_EQ(record->m_ulCompanyID, 419u);
    EXPECT_EQ(record->m_ulPluginID, 29183u);
    EXPECT_EQ(record->m_pRegisterCallback, nullptr);
    EXPECT_EQ(record->m_pRegisterCallbackCookie, nullptr);
    // The record must hold the very function that is exported under this mangled name.
    EXPECT_EQ(reinterpret_cast<void*>(record->m_pGetDeviceListFunc),
              dlsym(s_handle, "_Z29GetVantrelCoreAudioDeviceListRjP19AkDeviceDescription"));

    // A device added by the test shows up in the library's count, so both sides see the same fake
    // world.
    fake_macos::Device device;
    device.id = 10;
    world.AddDevice(device);
    AkUInt32 count = 0;
    EXPECT_EQ(record->m_pGetDeviceListFunc(count, nullptr), AK_Success);
    EXPECT_EQ(count, 1u);
}

TEST_F(MacLibrary, ExportsItsGlobalSymbolsWithDefaultVisibility)
{
#if defined(AK_ENABLE_ASSERTS)
    // The assert hook exists only in configurations with asserts.
    EXPECT_NE(dlsym(s_handle, "g_pAssertHook"), nullptr);
    EXPECT_NE(dlsym(s_handle, "_Z16AkAssertHookFuncPKcS0_i"), nullptr);
#else
    EXPECT_EQ(dlsym(s_handle, "g_pAssertHook"), nullptr);
#endif
    // Mangled names contain the parameter types, so a changed signature fails here just as a
    // hidden symbol does.
    for (const char* symbol : {
             "g_pAKPluginList",
             "VantrelSink_linkonceonly",
             "VantrelSinkRegistration",
             "_Z17CreateVantrelSinkPN2AK17IAkPluginMemAllocE", // CreateVantrelSink
             "_Z23CreateVantrelSinkParamsPN2AK17IAkPluginMemAllocE",
             "_ZN11VantrelSink14RenderCallbackEPvPjPK14AudioTimeStampjjP15AudioBufferList",
             "_ZN17VantrelSinkParams8SetParamEsPKvj",
         })
        EXPECT_NE(dlsym(s_handle, symbol), nullptr) << symbol;
    // The device catalogue behind the device-list callback stays inside.
    EXPECT_EQ(dlsym(s_handle, "_ZN9coreaudio19GetCoreAudioDevicesEv"), nullptr);
    EXPECT_EQ(dlsym(s_handle, "_ZN9coreaudio13ResolveDeviceEjRNS_15CoreAudioDeviceE"), nullptr);
}

TEST_F(MacLibrary, FactoriesAllocateTaggedWithTheMacSinkSource)
{
    vantrel_test::TestAllocator allocator;
    AK::IAkPlugin* sink = Head()->m_pCreateFunc(&allocator);
    AK::IAkPluginParam* params = Head()->m_pCreateParamFunc(&allocator);
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(params, nullptr);
    // The tag is the file name passed to Malloc, and both factories must report the same one.
    for (const auto& a : allocator.Allocations())
        EXPECT_EQ(a.file, "SoundEnginePlugin/VantrelSinkMac.cpp");
    AkPluginInfo info;
    EXPECT_EQ(sink->GetPluginInfo(info), AK_Success);
    EXPECT_EQ(info.uBuildVersion, 518145u);
    EXPECT_FALSE(info.bIsInPlace);
    // Term also releases the object itself, which is why no block is left after the two calls.
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(params->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);

    // Without memory the factories return null and must not construct an object on it.
    allocator.FailAllMallocs(true);
    EXPECT_EQ(Head()->m_pCreateFunc(&allocator), nullptr);
    EXPECT_EQ(Head()->m_pCreateParamFunc(&allocator), nullptr);
}

} // namespace
