// The Windows sink without an ASIO driver: it takes the WASAPI path, forwards
// everything to its backend and leaves nothing behind on any path.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VantrelSinkParams.h"
#include "WindowsTestSupport.h"

using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

// Fixture with one default endpoint in the fake world. The endpoint is unpaced, so no device time
// passes until a test calls Tick() on a stream. Tests create a sink with NewSink(), pass it
// through Init() and finish with End(), which checks that the sink gave everything back.
class WasapiSink : public vantrel_test::WindowsTest {
protected:
    // The base SetUp resets the world, so it must run before the endpoint is added or the endpoint
    // would be wiped.
    void SetUp() override
    {
        vantrel_test::WindowsTest::SetUp();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
    }

    VantrelSink* NewSink() { return static_cast<VantrelSink*>(CreateVantrelSink(&allocator)); }
    // `format` goes in and comes out: the sink writes the sample rate and channel configuration it
    // settled on into it. A test that initialises in a loop resets it first.
    AKRESULT Init(VantrelSink* sink, AK::IAkPluginParam* params = nullptr)
    {
        return sink->Init(&allocator, &context, params, format);
    }
    // Term must free the sink itself, since no live block may remain, so the pointer is dead
    // afterwards. Whatever else a test took from `allocator` has to be freed before this call.
    void End(VantrelSink* sink)
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
        EXPECT_EQ(world.LiveCriticalSections(), 0);
        ExpectNothingLeft(world);
        EXPECT_EQ(world.BadWaitHandles(), 0) << "a wait on a handle that was already closed";
    }

    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
};

TEST_F(WasapiSink, WithoutADriverInitCreatesABackendAtTheEngineRate)
{
    VantrelSink* sink = NewSink();
    // A rate of zero leaves the choice to the sink, which must settle on 48000 and write it back
    // for the engine.
    format.uSampleRate = 0;
    ASSERT_EQ(Init(sink), AK_Success);
    ASSERT_NE(P::Backend(*sink), nullptr);
    EXPECT_FALSE(P::HasRing(*sink)) << "the shell's ring is not used on this path";
    EXPECT_EQ(WasapiBackendProbe::SampleRate(*P::Backend(*sink)), 48000u);
    EXPECT_EQ(format.uSampleRate, 48000u);
    // The order matters to the tests that make an allocation fail: call 0 is the sink, call 1 the
    // backend, call 2 the backend's ring.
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
    // An empty ring takes four engine buffers of 512 frames, 2048 in all.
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
        // Read before the tick: read after it, the wake-up might already be counted and the loop
        // would wait for a second one.
        const AkUInt64 signals = context.Signals();
        world.Streams().back()->Tick();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The signal comes from the render thread, so the test has to wait. The limit of five
        // seconds turns a missing signal into a failure instead of a hang.
        while (context.Signals() == signals && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(context.Signals(), signals + 1);
    };
    playOnePeriod();
    EXPECT_EQ(WasapiBackendProbe::Fill(backend), 1024u - 480u);
    EXPECT_FALSE(sink->IsStarved()) << "1024 frames cover the 480 asked";
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    // 1024 - 480 leaves 544 frames stored, so 2048 - 544 = 1504 are free. That is two whole
    // buffers of 512, and the remaining 480 frames do not count.
    EXPECT_EQ(count, 2u) << "whole engine buffers of free room in a ring of four";

    // The backend's starvation is the sink's.
    playOnePeriod();
    // The period before took the fill from 544 to 64, so this one cannot be served in full and
    // sets the starved flag.
    playOnePeriod(); // 64 frames for 480
    EXPECT_TRUE(sink->IsStarved());
    sink->ResetStarved();
    EXPECT_FALSE(sink->IsStarved());
    End(sink);
}

// The endpoint the game chose plays, not the default one: the render thread
// opens a stream on it, with its own channel count and buffer, and the frames
// the engine gives the sink reach that stream.
TEST_F(WasapiSink, OpensTheEndpointTheGameChose)
{
    // The default endpoint from SetUp stays at index 0. This one differs from it in id, channel
    // count and buffer size, so a stream opened on the wrong endpoint shows.
    fakewin::Endpoint surround;
    surround.id = L"{surround}";
    surround.channels = 6;
    surround.channelMask = 0x3F;
    surround.bufferFrames = 1200;
    surround.periodFrames = 441;
    surround.paced = false;
    world.AddEndpoint(surround);
    context.outputId = vantrel_test::EndpointIdOf(L"{surround}");
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(format.channelConfig.uNumChannels, 6u);
    ASSERT_EQ(sink->Reset(), AK_Success);

    std::vector<std::shared_ptr<fakewin::AudioStream>> opened;
    for (const auto& stream : world.Streams()) {
        // The render thread works on the stream at the same time, so its fields are read under its
        // lock. Streams that were created but not initialised are not counted.
        std::lock_guard<std::mutex> lock(stream->lock);
        if (stream->initialized)
            opened.push_back(stream);
    }
    EXPECT_EQ(opened.size(), 1u) << "one stream, on one endpoint";
    const std::shared_ptr<fakewin::AudioStream> stream = world.Streams().back();
    EXPECT_EQ(stream->endpointId, L"{surround}");
    EXPECT_EQ(stream->format.Format.nChannels, 6);

    TestAudioBuffer buffer(6, 512, 512);
    // The value tells channel and frame apart and is never zero: channel 2, frame 10 gives 2011.
    // With 512 frames the ranges of two channels cannot overlap, so silence, a shift or swapped
    // channels all show.
    buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c * 1000 + k + 1); });
    sink->Consume(&buffer, AkRamp());
    sink->OnFrameEnd();
    // Taken before the tick, so that the loop below can tell when the render thread has refilled
    // the buffer and signalled the engine.
    const AkUInt64 signals = context.Signals();
    stream->Tick(); // 441 of the 1200 priming frames played: 441 free
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (context.Signals() == signals && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count covers what was handed to the stream: the 1200 priming frames, then the 441 that
    // refilled the room the tick made.
    EXPECT_EQ(stream->FramesPlayed(), 1200u + 441u);
    // A wrong count is recorded as the error at once, which keeps the loop below from indexing
    // past the end of `played`.
    std::string firstError = stream->FramesPlayed() == 1200u + 441u ? "" : "no period played";
    // Samples are interleaved and the engine's begin after the priming frames: frame 0, channel 2
    // lies at (1200 + 0) * 6 + 2 = 7202 and must be 2001. The loop ends after the first frame with
    // a mismatch.
    for (AkUInt32 k = 0; k < 441 && firstError.empty(); ++k)
        for (AkUInt32 c = 0; c < 6; ++c)
            if (stream->played[(1200 + k) * 6 + c] != float(c * 1000 + k + 1))
                firstError = "frame " + std::to_string(k) + " channel " + std::to_string(c);
    EXPECT_EQ(firstError, "") << "the engine's frames did not reach the chosen endpoint";
    End(sink);
}

// A game sets AutoDetect in the sink's parameters (the bank's block): true
// announces the standard layout for the endpoint's channel count, false an
// anonymous layout of as many channels; never the endpoint's own mask.
TEST_F(WasapiSink, AutoDetectChoosesBetweenTheStandardAndAnAnonymousLayout)
{
    fakewin::Endpoint surround;
    surround.id = L"{surround}";
    surround.channels = 6;
    surround.channelMask = 0x3F;
    surround.paced = false;
    world.AddEndpoint(surround);
    context.outputId = vantrel_test::EndpointIdOf(L"{surround}");
    for (const bool autoDetect : {true, false}) {
        SCOPED_TRACE(autoDetect ? "AutoDetect on" : "AutoDetect off");
        AK::IAkPluginParam* params = CreateVantrelSinkParams(&allocator);
        // The parameter block is a single byte, the AutoDetect flag.
        const unsigned char block = autoDetect ? 1 : 0;
        ASSERT_EQ(params->Init(&allocator, &block, sizeof block), AK_Success);
        // The previous round's Init wrote its result into `format`, so each round starts from a
        // fresh one.
        format = AkAudioFormat();
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink, params), AK_Success);
        EXPECT_EQ(format.channelConfig.uNumChannels, 6u);
        EXPECT_EQ(format.channelConfig.eConfigType,
                  unsigned(autoDetect ? AK_ChannelConfigType_Standard : AK_ChannelConfigType_Anonymous));
        // 0x60F has six bits set, one for each channel, yet it is not the endpoint's own 0x3F. An
        // anonymous layout carries no mask.
        EXPECT_EQ(format.channelConfig.uChannelMask, autoDetect ? 0x60Fu : 0u);
        ASSERT_EQ(sink->Reset(), AK_Success);
        AkUInt32 count = 0;
        EXPECT_EQ(sink->IsDataNeeded(count), AK_Success) << "the parameter is as it was at Init";
        EXPECT_EQ(count, 4u);
        // The parameters came from the same allocator, so they must go before End() expects zero
        // live blocks.
        params->Term(&allocator);
        End(sink);
    }
}

TEST_F(WasapiSink, AChangedAutoDetectFailsBeforeTheBackendIsAsked)
{
    // This object lives on the stack and not in `allocator`, so End() does not count it. It is
    // declared before the sink is created and is still there when End() terminates it.
    VantrelSinkParams params;
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink, &params), AK_Success);
    const unsigned char off = 0;
    params.SetParam(0, &off, 1);
    // Starts at 7 to prove that the failing call writes 0. Without that write the engine could act
    // on a stale count.
    AkUInt32 count = 7;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u);
    End(sink);
}

TEST_F(WasapiSink, ABackendThatCannotBeAllocatedLeavesAnInertSink)
{
    VantrelSink* sink = NewSink();
    // The index counts from zero and MallocCalls() is the number made so far, so it names the next
    // call. The sink was call 0, and call 1 is the backend.
    allocator.FailMallocAt(allocator.MallocCalls()); // the backend
    EXPECT_EQ(Init(sink), AK_InsufficientMemory);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    AkUInt32 count = 7;
    // The sink answers success with no buffers wanted, so the engine is not asked for audio that
    // has nowhere to go, while Reset() still reports that it cannot start.
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    End(sink);
}

TEST_F(WasapiSink, AFailingBackendInitIsClosedAndFreed)
{
    VantrelSink* sink = NewSink();
    // One further than the next call: the backend itself is allocated and the failure hits its
    // ring, so Init has a half-built backend to take down.
    allocator.FailMallocAt(allocator.MallocCalls() + 1); // the backend's ring
    EXPECT_EQ(Init(sink), AK_InsufficientMemory);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";

    // The same sink is initialised again, so a failed Init must leave it usable. The failing
    // allocation is already past, and this attempt breaks at the mix format instead.
    world.FailCall("IAudioClient::GetMixFormat", E_FAIL);
    EXPECT_EQ(Init(sink), AK_DeviceNotCompatible);
    EXPECT_EQ(P::Backend(*sink), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 1u);
    EXPECT_EQ(world.LiveCriticalSections(), 0);
    End(sink);
}

// The engine may end a sink through another allocator front end than the one
// it created and initialised it through: every block goes back through the
// allocator given to Term, in every state.
TEST_F(WasapiSink, TermEndsTheSinkInEveryState)
{
    // Both front ends pass through to the one allocator. It knows the live blocks, while each
    // front end counts the frees that came through it.
    vantrel_test::AllocatorFrontEnd initAllocator(allocator);
    vantrel_test::AllocatorFrontEnd termAllocator(allocator);
    auto newSink = [&] { return static_cast<VantrelSink*>(CreateVantrelSink(&initAllocator)); };
    auto init = [&](VantrelSink* sink) { return sink->Init(&initAllocator, &context, nullptr, format); };
    auto end = [&](VantrelSink* sink) {
        // The counters are read before Term so that each state is judged by its own difference.
        // The frees through `termAllocator` must equal the blocks held: 1 for a sink that was
        // never initialised, 3 after a successful Init.
        const size_t held = allocator.LiveBlocks();
        const size_t initFrees = initAllocator.Frees();
        const size_t termFrees = termAllocator.Frees();
        EXPECT_EQ(sink->Term(&termAllocator), AK_Success);
        EXPECT_EQ(initAllocator.Frees(), initFrees) << "freed through the allocator given to Init";
        EXPECT_EQ(termAllocator.Frees() - termFrees, held);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
        EXPECT_EQ(world.LiveCriticalSections(), 0);
        ExpectNothingLeft(world);
        EXPECT_EQ(world.BadWaitHandles(), 0);
    };

    VantrelSink* never = newSink();
    end(never);

    VantrelSink* initialised = newSink();
    ASSERT_EQ(init(initialised), AK_Success);
    end(initialised);

    VantrelSink* running = newSink();
    ASSERT_EQ(init(running), AK_Success);
    ASSERT_EQ(running->Reset(), AK_Success);
    // Reset() started the render thread. Term has to end it, because ExpectNothingLeft() then
    // expects no live thread.
    EXPECT_EQ(world.LiveThreads(), 1);
    end(running);

    VantrelSink* failedStart = newSink();
    ASSERT_EQ(init(failedStart), AK_Success);
    // Init has already succeeded here, so the failure comes only when Reset() opens the stream.
    // Term then meets a sink with a backend whose start failed.
    world.FailCall("IAudioClient::Initialize", E_FAIL);
    EXPECT_EQ(failedStart->Reset(), AK_DeviceNotCompatible);
    end(failedStart);
}

TEST_F(WasapiSink, ADriverRegisteredLaterServesOnlyTheNextSink)
{
    VantrelSink* first = NewSink();
    ASSERT_EQ(Init(first), AK_Success);
    fakewin::FakeAsioConfig config;
    config.stepByStep = true;
    // Registered after the first sink's Init and before the second's: the path is chosen in Init,
    // so the first keeps its backend and the second takes the driver.
    fakewin::RegisterFakeAsioDriver(L"Later", L"Later", vantrel_test::TestClsid(1), config);
    VantrelSink* second = NewSink();
    ASSERT_EQ(Init(second), AK_Success);
    EXPECT_NE(P::Backend(*first), nullptr);
    EXPECT_EQ(P::Backend(*second), nullptr);
    EXPECT_NE(P::Driver(*second), nullptr);
    // Terminated directly and not through End(), which expects no live blocks while the second
    // sink still holds some.
    EXPECT_EQ(first->Term(&allocator), AK_Success);
    End(second);
}

// A registered ASIO driver that cannot open (a leftover driver, an unplugged
// interface's) must not leave a game that asked for the default device
// without sound: the default WASAPI endpoint plays instead. A driver chosen by
// its identifier still fails, with the driver's own failure.
TEST_F(WasapiSink, TheDefaultDeviceFallsBackToWasapiWhenNoAsioDriverCanOpen)
{
    // One way to break the driver, with the result Init must give when that driver was chosen by
    // its identifier.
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
        // Clears what the previous case registered, and with it the endpoint from SetUp, so the
        // default endpoint is added again.
        world.Reset();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        fakewin::FakeAsioConfig config;
        c.breakDriver(config);
        auto driver = fakewin::RegisterFakeAsioDriver(L"Leftover", L"Leftover", vantrel_test::TestClsid(1), config);
        // 0 and AK_INVALID_DEVICE_ID both ask for the default device and must fall back. The third
        // value names the broken driver and must not.
        for (AkUInt32 id : {AkUInt32(0), AK_INVALID_DEVICE_ID, StableClsidId(vantrel_test::TestClsid(1))}) {
            context.outputId = id;
            format = AkAudioFormat();
            // Not the 48000 that a zero rate leads to, so a backend that ignores the engine's rate
            // is noticed.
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
                // Checked while the sink is still alive, which shows that Init dropped the
                // reference and did not leave it for Term.
                EXPECT_EQ(driver->Last()->Refs(), 0) << "the driver was released before the fall-back";
            }
            // Runs after a failed Init too: Term must succeed and free the sink in both branches.
            End(sink);
        }
    }
}

} // namespace
