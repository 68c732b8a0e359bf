// The Windows sink without an ASIO driver: it takes the WASAPI path, forwards
// everything to its backend and leaves nothing behind on any path.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "VantrelSinkParams.h"
#include "WindowsTestSupport.h"

using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

class WasapiSink : public vantrel_test::WindowsTest {
protected:
    void SetUp() override
    {
        vantrel_test::WindowsTest::SetUp();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
    }

    VantrelSink* NewSink() { return static_cast<VantrelSink*>(CreateVantrelSink(&allocator)); }
    AKRESULT Init(VantrelSink* sink, AK::IAkPluginParam* params = nullptr)
    {
        return sink->Init(&allocator, &context, params, format);
    }
    void End(VantrelSink* sink)
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
        EXPECT_EQ(world.LiveCriticalSections(), 0);
        ExpectNothingLeft(world);
    }

    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
};

TEST_F(WasapiSink, WithoutADriverInitCreatesABackendAtTheEngineRate)
{
    VantrelSink* sink = NewSink();
    format.uSampleRate = 0;
    ASSERT_EQ(Init(sink), AK_Success);
    ASSERT_NE(P::Backend(*sink), nullptr);
    EXPECT_FALSE(P::HasRing(*sink)) << "the shell's ring is not used on this path";
    EXPECT_EQ(WasapiBackendProbe::SampleRate(*P::Backend(*sink)), 48000u);
    EXPECT_EQ(format.uSampleRate, 48000u);
    const auto allocations = allocator.Allocations();
    ASSERT_EQ(allocations.size(), 3u); // sink, backend, backend ring
    EXPECT_EQ(allocations[1].file, "SoundEnginePlugin/VantrelSink.cpp");
    EXPECT_EQ(allocations[1].size, sizeof(WasapiBackend));
    End(sink);
}

TEST_F(WasapiSink, ForwardsEveryTickToTheBackend)
{
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    WasapiBackend& backend = *P::Backend(*sink);
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 4u);
    TestAudioBuffer buffer(2, 512, 512);
    sink->Consume(&buffer, AkRamp());
    sink->OnFrameEnd();
    EXPECT_EQ(WasapiBackendProbe::Fill(backend), 512u);
    sink->OnFrameEnd();
    EXPECT_EQ(WasapiBackendProbe::Fill(backend), 1024u) << "a tick without Consume pushes silence";
    EXPECT_EQ(sink->Reset(), AK_Success) << "the running backend is left alone";
    EXPECT_EQ(WasapiBackendProbe::Fill(backend), 1024u);

    // One device period, and the render thread's wake-up of the engine after it.
    auto playOnePeriod = [&] {
        const AkUInt64 signals = context.Signals();
        world.Streams().back()->Tick();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (context.Signals() == signals && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(context.Signals(), signals + 1);
    };
    playOnePeriod();
    EXPECT_EQ(WasapiBackendProbe::Fill(backend), 1024u - 480u);
    EXPECT_FALSE(sink->IsStarved()) << "1024 frames cover the 480 asked";
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 2u) << "whole engine buffers of free room in a ring of four";

    // The backend's starvation is the sink's.
    playOnePeriod();
    playOnePeriod(); // 64 frames for 480
    EXPECT_TRUE(sink->IsStarved());
    sink->ResetStarved();
    EXPECT_FALSE(sink->IsStarved());
    End(sink);
}

TEST_F(WasapiSink, OpensTheEndpointTheGameChose)
{
    fakewin::Endpoint surround;
    surround.id = L"{surround}";
    surround.channels = 6;
    surround.channelMask = 0x3F;
    surround.paced = false;
    world.AddEndpoint(surround);
    context.outputId = vantrel_test::EndpointIdOf(L"{surround}");
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(format.channelConfig.uNumChannels, 6u);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(world.Streams().back()->format.Format.nChannels, 6);
    End(sink);
}

TEST_F(WasapiSink, AChangedAutoDetectFailsBeforeTheBackendIsAsked)
{
    VantrelSinkParams params;
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink, &params), AK_Success);
    const unsigned char off = 0;
    params.SetParam(0, &off, 1);
    AkUInt32 count = 7;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u);
    End(sink);
}

TEST_F(WasapiSink, ABackendThatCannotBeAllocatedLeavesAnInertSink)
{
    VantrelSink* sink = NewSink();
    allocator.FailMallocAt(allocator.MallocCalls()); // the backend
    EXPECT_EQ(Init(sink), AK_InsufficientMemory);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    AkUInt32 count = 7;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    End(sink);
}

TEST_F(WasapiSink, AFailingBackendInitIsClosedAndFreed)
{
    VantrelSink* sink = NewSink();
    allocator.FailMallocAt(allocator.MallocCalls() + 1); // the backend's ring
    EXPECT_EQ(Init(sink), AK_InsufficientMemory);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";

    world.FailCall("IAudioClient::GetMixFormat", E_FAIL);
    EXPECT_EQ(Init(sink), AK_DeviceNotCompatible);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
    EXPECT_EQ(world.LiveCriticalSections(), 0);
    End(sink);
}

TEST_F(WasapiSink, TermEndsTheSinkInEveryState)
{
    VantrelSink* never = NewSink();
    End(never);

    VantrelSink* initialised = NewSink();
    ASSERT_EQ(Init(initialised), AK_Success);
    End(initialised);

    VantrelSink* running = NewSink();
    ASSERT_EQ(Init(running), AK_Success);
    ASSERT_EQ(running->Reset(), AK_Success);
    EXPECT_EQ(world.LiveThreads(), 1);
    End(running);

    VantrelSink* failedStart = NewSink();
    ASSERT_EQ(Init(failedStart), AK_Success);
    world.FailCall("IAudioClient::Initialize", E_FAIL);
    EXPECT_EQ(failedStart->Reset(), AK_DeviceNotCompatible);
    End(failedStart);
}

TEST_F(WasapiSink, ADriverRegisteredLaterServesOnlyTheNextSink)
{
    VantrelSink* first = NewSink();
    ASSERT_EQ(Init(first), AK_Success);
    fakewin::FakeAsioConfig config;
    config.stepByStep = true;
    fakewin::RegisterFakeAsioDriver(L"Later", L"Later", vantrel_test::TestClsid(1), config);
    VantrelSink* second = NewSink();
    ASSERT_EQ(Init(second), AK_Success);
    EXPECT_NE(P::Backend(*first), nullptr);
    EXPECT_EQ(P::Backend(*second), nullptr);
    EXPECT_NE(P::Driver(*second), nullptr);
    EXPECT_EQ(first->Term(&allocator), AK_Success);
    End(second);
}

// A registered ASIO driver that cannot open (a leftover driver, an unplugged
// interface's) must not leave a game that asked for the default device
// without sound: the default WASAPI endpoint plays instead. A driver chosen by
// its identifier still fails, with the driver's own failure.
TEST_F(WasapiSink, TheDefaultDeviceFallsBackToWasapiWhenNoAsioDriverCanOpen)
{
    struct Case {
        const char* name;
        std::function<void(fakewin::FakeAsioConfig&)> breakDriver;
        AKRESULT chosenResult;
    };
    const Case cases[] = {
        {"init fails", [](fakewin::FakeAsioConfig& c) { c.failures[fakewin::AsioCall::Init] = ASE_NotPresent; },
         AK_Fail},
        {"no output channel", [](fakewin::FakeAsioConfig& c) { c.outputs = 0; }, AK_NotCompatible},
        {"createBuffers fails",
         [](fakewin::FakeAsioConfig& c) { c.failures[fakewin::AsioCall::CreateBuffers] = ASE_HWMalfunction; },
         AK_Fail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.Reset();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        fakewin::FakeAsioConfig config;
        c.breakDriver(config);
        auto driver = fakewin::RegisterFakeAsioDriver(L"Leftover", L"Leftover", vantrel_test::TestClsid(1), config);
        for (AkUInt32 id : {AkUInt32(0), AK_INVALID_DEVICE_ID, StableClsidId(vantrel_test::TestClsid(1))}) {
            context.outputId = id;
            format = AkAudioFormat();
            format.uSampleRate = 44100;
            VantrelSink* sink = NewSink();
            if (id == StableClsidId(vantrel_test::TestClsid(1))) {
                EXPECT_EQ(Init(sink), c.chosenResult) << "a chosen driver that cannot open fails";
                EXPECT_EQ(P::Backend(*sink), nullptr);
            } else {
                ASSERT_EQ(Init(sink), AK_Success) << "default device " << id;
                ASSERT_NE(P::Backend(*sink), nullptr);
                EXPECT_EQ(WasapiBackendProbe::SampleRate(*P::Backend(*sink)), 44100u)
                    << "the engine's rate, not one the driver announced";
                EXPECT_EQ(P::Driver(*sink), nullptr);
                EXPECT_EQ(ActiveAsioSink.load(), nullptr);
                EXPECT_EQ(driver->Last()->Refs(), 0) << "the driver was released before the fall-back";
            }
            End(sink);
        }
    }
}

} // namespace
