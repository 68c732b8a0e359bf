// libVantrel.so loaded as the engine loads it: its one registration record,
// reached through the only symbol it exports, with factories that allocate
// through the engine's allocator and a device list that answers without a
// server.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "EngineDoubles.h"

namespace {

class JackLibrary : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A server name nobody runs, and no server started on the way.
        const std::string server = "vantrel-none-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        s_handle = dlopen(VANTREL_JACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
    }
    // Never unloaded, as an engine keeps its plug-in libraries: libjack, which
    // comes with the library, holds what its static initialisers allocate
    // until the process ends.

    static AK::PluginRegistration* Head()
    {
        auto head = static_cast<AK::PluginRegistration**>(dlsym(s_handle, "g_pAKPluginList"));
        return head ? *head : nullptr;
    }

    static void* s_handle;
};
void* JackLibrary::s_handle = nullptr;

TEST_F(JackLibrary, LinksOneSinkRecordWhoseDeviceListIsEmptyWithoutAServer)
{
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pNext, nullptr);
    EXPECT_EQ(record->m_eType, AkPluginTypeSink);
    EXPECT_EQ(record->m_ulCompanyID, 419u);
    EXPECT_EQ(record->m_ulPluginID, 29183u);
    ASSERT_NE(record->m_pGetDeviceListFunc, nullptr);

    AkUInt32 count = 7;
    EXPECT_EQ(record->m_pGetDeviceListFunc(count, nullptr), AK_Fail);
    EXPECT_EQ(count, 0u);
    AkDeviceDescription devices[2];
    count = 2;
    EXPECT_EQ(record->m_pGetDeviceListFunc(count, devices), AK_Fail);
    EXPECT_EQ(count, 0u);
}

TEST_F(JackLibrary, ShowsTheEngineOnlyItsRegistrationList)
{
    EXPECT_NE(dlsym(s_handle, "g_pAKPluginList"), nullptr);
    for (const char* symbol : {
             "VantrelSinkRegistration",
             "VantrelSink_linkonceonly",
             "_Z17CreateVantrelSinkPN2AK17IAkPluginMemAllocE",
             "_Z24GetVantrelJackDeviceListRjP19AkDeviceDescription",
             "_ZN11VantrelSink15ProcessCallbackEjPv",
             "_ZN9jackaudio14GetJackDevicesEP12_jack_client",
             "g_pAssertHook",
         })
        EXPECT_EQ(dlsym(s_handle, symbol), nullptr) << symbol;
}

TEST_F(JackLibrary, FactoriesAllocateThroughTheEngineAndASinkWithoutAServerOpensNothing)
{
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    AK::IAkPluginParam* params = record->m_pCreateParamFunc(&allocator);
    auto* sink = static_cast<AK::IAkSinkPlugin*>(record->m_pCreateFunc(&allocator));
    ASSERT_NE(params, nullptr);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 2u);

    AkAudioFormat format;
    EXPECT_EQ(sink->Init(&allocator, &context, params, format), AK_DeviceNotReady);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    params->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
