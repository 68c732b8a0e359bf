#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include <AK/AkWwiseSDKVersion.h>

#include "../../SoundEnginePlugin/VantrelSinkParams.h"
#include "../support/CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestSinkContext;

namespace {

// Loads the core-only plug-in library the way the engine does and finds its
// registration list through the exported head pointer.
class LoadedLibrary : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_handle = dlopen(VANTREL_COREONLY_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite() { dlclose(s_handle); }

    static AK::PluginRegistration* Head()
    {
        auto head = static_cast<AK::PluginRegistration**>(dlsym(s_handle, "g_pAKPluginList"));
        return head ? *head : nullptr;
    }

    static void* s_handle;
};
void* LoadedLibrary::s_handle = nullptr;

TEST_F(LoadedLibrary, LinksItsOneRecordAtTheHeadOfTheList)
{
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pNext, nullptr);
    EXPECT_EQ(record->m_eType, AkPluginTypeSink);
    EXPECT_EQ(record->m_eType, 7);
    EXPECT_EQ(record->m_ulCompanyID, 419u);
    EXPECT_EQ(record->m_ulPluginID, 29183u);
    EXPECT_NE(record->m_pCreateFunc, nullptr);
    EXPECT_NE(record->m_pCreateParamFunc, nullptr);
    EXPECT_NE(record->m_pGetDeviceListFunc, nullptr);
    EXPECT_EQ(record->m_pRegisterCallback, nullptr);
    EXPECT_EQ(record->m_pRegisterCallbackCookie, nullptr);
    EXPECT_EQ(dlsym(s_handle, "VantrelSinkRegistration"), nullptr) << "the list head is all the engine needs";
}

TEST_F(LoadedLibrary, FactoriesAllocateThroughTheEngineAndTermFrees)
{
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    TestAllocator allocator;

    AK::IAkPlugin* sink = record->m_pCreateFunc(&allocator);
    AK::IAkPluginParam* params = record->m_pCreateParamFunc(&allocator);
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(params, nullptr);
    EXPECT_TRUE(static_cast<VantrelSinkParams*>(params)->GetAutoDetect());
    const auto allocations = allocator.Allocations();
    ASSERT_EQ(allocations.size(), 2u);
    for (const auto& a : allocations) {
        EXPECT_EQ(a.file, "tests/support/CoreOnlyPlugin.cpp");
        EXPECT_GT(a.line, 0u);
    }
    EXPECT_EQ(allocations[0].size, sizeof(CoreOnlySink));
    EXPECT_EQ(allocations[1].size, sizeof(VantrelSinkParams));

    AkPluginInfo info;
    info.bIsInPlace = true;
    info.bCanChangeRate = true;
    EXPECT_EQ(sink->GetPluginInfo(info), AK_Success);
    EXPECT_EQ(info.eType, AkPluginTypeSink);
    EXPECT_EQ(info.uBuildVersion, 518145u);
    EXPECT_EQ(info.uBuildVersion, unsigned(AK_WWISESDK_VERSION_COMBINED));
    EXPECT_FALSE(info.bIsInPlace);
    EXPECT_TRUE(info.bCanChangeRate) << "no other member is written";

    // Term without Init releases through the allocator given to Term.
    EXPECT_EQ(params->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(LoadedLibrary, FactoriesReturnNullWhenMallocFails)
{
    AK::PluginRegistration* record = Head();
    ASSERT_NE(record, nullptr);
    TestAllocator allocator;
    allocator.FailAllMallocs(true);
    EXPECT_EQ(record->m_pCreateFunc(&allocator), nullptr);
    EXPECT_EQ(record->m_pCreateParamFunc(&allocator), nullptr);
    EXPECT_EQ(allocator.MallocCalls(), 2u);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(LoadedLibrary, ASinkRunsAfterInitAndTermReturnsEverything)
{
    AK::PluginRegistration* record = Head();
    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    auto sink = static_cast<AK::IAkSinkPlugin*>(record->m_pCreateFunc(&allocator));
    auto params = record->m_pCreateParamFunc(&allocator);
    ASSERT_EQ(params->Init(&allocator, nullptr, 0), AK_Success);
    ASSERT_EQ(sink->Init(&allocator, &context, params, format), AK_Success);
    EXPECT_EQ(format.channelConfig.uChannelMask, 3u);
    ASSERT_EQ(sink->Reset(), AK_Success);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(params->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST(PluginInfo, IsTheSameBeforeInitAndAfterAFailedInit)
{
    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(0);
    AkAudioFormat format;
    CoreOnlySink* sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink());
    AkPluginInfo before;
    sink->GetPluginInfo(before);
    ASSERT_NE(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    AkPluginInfo after;
    sink->GetPluginInfo(after);
    EXPECT_EQ(before.eType, after.eType);
    EXPECT_EQ(before.uBuildVersion, after.uBuildVersion);
    EXPECT_EQ(before.bIsInPlace, after.bIsInPlace);
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// The engine calls through the SDK's virtual tables, so the slot of every
// operation must match. Under the Itanium ABI a pointer to a virtual member
// holds 1 + its byte offset in the table; the destructor takes slots 0 and 1.
template <typename MemberPointer>
size_t Slot(MemberPointer member)
{
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof raw == sizeof member, "Itanium member pointer");
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.pointer - 1) / sizeof(void*);
}

TEST(VirtualSlots, SinkAndParamsFollowTheSdkOrder)
{
    EXPECT_EQ(Slot(&CoreOnlySink::Term), 2u);
    EXPECT_EQ(Slot(&CoreOnlySink::Reset), 3u);
    EXPECT_EQ(Slot(&CoreOnlySink::GetPluginInfo), 4u);
    EXPECT_EQ(Slot(&CoreOnlySink::SupportMediaRelocation), 5u);
    EXPECT_EQ(Slot(&CoreOnlySink::RelocateMedia), 6u);
    EXPECT_EQ(Slot(&CoreOnlySink::Init), 7u);
    EXPECT_EQ(Slot(&CoreOnlySink::IsDataNeeded), 8u);
    EXPECT_EQ(Slot(&CoreOnlySink::OnFrameEnd), 9u);
    EXPECT_EQ(Slot(&CoreOnlySink::IsStarved), 10u);
    EXPECT_EQ(Slot(&CoreOnlySink::ResetStarved), 11u);
    EXPECT_EQ(Slot(&CoreOnlySink::GetSinkPluginType), 12u);
    EXPECT_EQ(Slot(&CoreOnlySink::Consume), 13u);

    EXPECT_EQ(Slot(&VantrelSinkParams::SetParam), 2u);
    EXPECT_EQ(Slot(&VantrelSinkParams::Clone), 3u);
    EXPECT_EQ(Slot(&VantrelSinkParams::Init), 4u);
    EXPECT_EQ(Slot(&VantrelSinkParams::Term), 5u);
    EXPECT_EQ(Slot(&VantrelSinkParams::SetParamsBlock), 6u);
}

} // namespace
