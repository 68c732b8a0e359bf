#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WindowsTestSupport.h"

using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;
using P = WasapiBackendProbe;

namespace {

// A backend over one endpoint that a test moves one period at a time, unless
// the test asks for a paced one.
class WasapiBackendTest : public vantrel_test::WindowsTest {
protected:
    void TearDown() override
    {
        backend.Close();
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        ExpectNothingLeft(world);
        EXPECT_EQ(world.BadWaitHandles(), 0) << "a wait on a handle that was already closed";
        vantrel_test::WindowsTest::TearDown();
    }

    AKRESULT Init(AkUInt32 frames = 256, AkUInt32 rate = 48000)
    {
        if (world.Endpoints().empty()) {
            world.AddEndpoint(endpoint);
            world.SetDefaultEndpoint(0);
        }
        return backend.Init(&allocator, &context, 0, rate, frames, false, format);
    }

    std::shared_ptr<fakewin::AudioStream> Stream() const { return world.Streams().back(); }

    // One endpoint period, and time for the render thread to answer it.
    void Tick()
    {
        const AkUInt64 before = context.Signals();
        Stream()->Tick();
        WaitUntil([&] { return context.Signals() > before; });
    }

    template <typename Condition>
    static void WaitUntil(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Push(AkUInt32 validFrames, AkRamp ramp = AkRamp(), AkUInt32 channels = 2)
    {
        TestAudioBuffer buffer(channels, 256, AkUInt16(validFrames));
        buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c * 1000 + k + 1); });
        backend.Consume(&buffer, ramp);
    }

    AkUInt32 Needed()
    {
        AkUInt32 count = 99;
        EXPECT_EQ(backend.IsDataNeeded(count), AK_Success);
        return count;
    }

    // What the engine does on a tick: asks, and pushes as many full buffers of
    // `frames` as the ring has room for.
    void FillRing(AkUInt32 frames)
    {
        TestAudioBuffer buffer(2, AkUInt16(frames), AkUInt16(frames));
        buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c * 1000 + k + 1); });
        for (AkUInt32 n = Needed(); n > 0; --n)
            backend.Consume(&buffer, AkRamp());
    }

    // Until the render thread has come back from a wait that began after this
    // call and acted on what it found, or has ended.
    void AwaitRenderWait(const WasapiBackend& b)
    {
        const unsigned before = world.Calls("WaitForMultipleObjects");
        WaitUntil([&] { return world.Calls("WaitForMultipleObjects") >= before + 2 || P::ThreadFailed(b); });
    }

    static std::string DropoutMessage(AkUInt64 frames)
    {
        return "Vantrel: dropout at the device, " + std::to_string(frames) + " frames";
    }

    fakewin::Endpoint endpoint = [] {
        fakewin::Endpoint e;
        e.paced = false;
        return e;
    }();
    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    WasapiBackend backend;
};

TEST_F(WasapiBackendTest, InitSizesTheRingByTheMixFormatAndAnnounces)
{
    ASSERT_EQ(Init(), AK_Success);
    EXPECT_EQ(P::Channels(backend), 2u);
    EXPECT_EQ(P::ChannelMask(backend), 0x3u);
    EXPECT_EQ(P::Capacity(backend), 1024u);
    const auto allocations = allocator.Allocations();
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].size, 1024u * 2 * 4);
    EXPECT_EQ(allocations[0].file, "SoundEnginePlugin/VantrelWasapiBackend.cpp");
    EXPECT_EQ(format.uSampleRate, 48000u);
    EXPECT_EQ(format.channelConfig.uChannelMask, 0x3u);
    EXPECT_EQ(Needed(), 4u);
    EXPECT_FALSE(P::HasThread(backend)) << "no thread before Start";
}

TEST_F(WasapiBackendTest, WideEndpointsGetNoSpeakerMask)
{
    // A speaker mask has 32 bits: up to 32 channels keep the endpoint's own.
    const struct {
        WORD channels;
        AkUInt32 mask;
    } cases[] = {{32, 0xFFFFFFFF}, {33, 0}, {40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels");
        endpoint.channels = c.channels;
        endpoint.channelMask = 0xFFFFFFFF;
        world.Reset();
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        WasapiBackend wide;
        ASSERT_EQ(wide.Init(&allocator, &context, 0, 48000, 256, false, format), AK_Success);
        EXPECT_EQ(P::Channels(wide), AkUInt32(c.channels));
        EXPECT_EQ(P::ChannelMask(wide), c.mask);
        EXPECT_EQ(format.channelConfig.eConfigType, unsigned(AK_ChannelConfigType_Anonymous));
        wide.Close();
    }
}

TEST_F(WasapiBackendTest, InitFailuresAllocateNothing)
{
    // No endpoint at all: the mix format cannot be read.
    EXPECT_EQ(backend.Init(&allocator, &context, 0, 48000, 256, false, format), AK_DeviceNotCompatible);
    EXPECT_EQ(format.uSampleRate, 0u) << "the engine's format is untouched";
    EXPECT_EQ(allocator.MallocCalls(), 0u);

    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);
    EXPECT_EQ(backend.Init(&allocator, &context, 0, 48000, 0, false, format), AK_InvalidParameter);
    EXPECT_EQ(allocator.MallocCalls(), 0u);

    allocator.FailAllMallocs(true);
    EXPECT_EQ(backend.Init(&allocator, &context, 0, 48000, 256, false, format), AK_InsufficientMemory);
    EXPECT_FALSE(P::HasRing(backend));
    allocator.FailAllMallocs(false);
}

TEST_F(WasapiBackendTest, ARateOfZeroRunsTheStreamAt48k)
{
    ASSERT_EQ(Init(256, 0), AK_Success);
    EXPECT_EQ(P::SampleRate(backend), 48000u);
    EXPECT_EQ(format.uSampleRate, 48000u);
}

// The gain of frame i of a buffer with n valid frames: the quotient i / (n - 1)
// first, then fPrev + (fNext - fPrev) times it, in 32-bit floats; the last
// valid frame takes fNext itself, and so does every frame when n < 2.
float RampGain(AkRamp ramp, AkUInt32 i, AkUInt32 n)
{
    if (n < 2 || i == n - 1)
        return ramp.fNext;
    const float t = float(i) / float(n - 1);
    return ramp.fPrev + (ramp.fNext - ramp.fPrev) * t;
}

struct RampCase {
    const char* name;
    AkUInt32 engineFrames; // the ring holds four such buffers
    AkUInt32 valid;
    AkRamp ramp;
    AkUInt32 firstSlot; // where the push begins
};

// Every frame of the pushed buffer, against the rule: three channels, the
// first all ones so that it holds the gain itself, the others numbered by
// channel and frame. The ring is dirty beforehand, so the zeros past the valid
// frames are written, not left over.
TEST_F(WasapiBackendTest, PushBufferRampsToNextOnTheLastValidFrame)
{
    endpoint.channels = 3;
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);
    const std::vector<RampCase> cases = {
        {"full buffer", 256, 256, AkRamp(0.0f, 1.0f), 0},
        {"one valid frame", 256, 1, AkRamp(0.01f, 0.05f), 0},
        {"no valid frame", 256, 0, AkRamp(0.3f, 0.7f), 0},
        {"two valid frames", 256, 2, AkRamp(0.05f, 0.01f), 512},
        {"fewer valid frames than the engine's, over several blocks", 600, 437, AkRamp(0.01f, 0.05f), 0},
        {"a whole buffer across the ring's end", 600, 600, AkRamp(0.05f, 0.01f), 2400 - 333},
        {"the ring's end among the valid frames", 600, 517, AkRamp(0.01f, 0.05f), 2400 - 77},
        {"the ring's end among the zeros", 600, 437, AkRamp(0.9f, 0.1f), 2400 - 555},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.name);
        WasapiBackend ring;
        ASSERT_EQ(ring.Init(&allocator, &context, 0, 48000, c.engineFrames, false, format), AK_Success);
        const AkUInt32 capacity = P::Capacity(ring);
        TestAudioBuffer stale(3, AkUInt16(c.engineFrames), AkUInt16(c.engineFrames));
        stale.Fill([](AkUInt32, AkUInt32) { return -5.0f; });
        for (int k = 0; k < 4; ++k)
            ring.Consume(&stale, AkRamp());
        P::Empty(ring);
        P::MarkStored(ring, c.firstSlot);
        P::Empty(ring);

        TestAudioBuffer buffer(3, AkUInt16(c.engineFrames), AkUInt16(c.valid));
        buffer.Fill([](AkUInt32 ch, AkUInt32 k) { return ch == 0 ? 1.0f : float(ch * 1000 + k + 1); });
        ring.Consume(&buffer, c.ramp);
        EXPECT_EQ(P::Fill(ring), c.engineFrames) << "a whole engine buffer is written";
        EXPECT_EQ(P::WriteIndex(ring), (c.firstSlot + c.engineFrames) % capacity);
        for (AkUInt32 i = 0; i < c.engineFrames; ++i) {
            const AkUInt32 slot = (c.firstSlot + i) % capacity;
            const float gain = i < c.valid ? RampGain(c.ramp, i, c.valid) : 0.0f;
            ASSERT_EQ(P::Sample(ring, slot, 0), gain) << "frame " << i;
            for (AkUInt32 ch = 1; ch < 3; ++ch)
                ASSERT_EQ(P::Sample(ring, slot, ch), i < c.valid ? float(ch * 1000 + i + 1) * gain : 0.0f)
                    << "frame " << i << " channel " << ch;
        }
        if (c.valid >= 2) {
            EXPECT_EQ(P::Sample(ring, c.firstSlot, 0), c.ramp.fPrev) << "the first frame is at fPrev";
        }
        if (c.valid >= 1) {
            EXPECT_EQ(P::Sample(ring, (c.firstSlot + c.valid - 1) % capacity, 0), c.ramp.fNext)
                << "the last valid frame is at fNext";
        }
        ring.Close();
    }
}

TEST_F(WasapiBackendTest, ChannelsFollowTheStreamNotTheBuffer)
{
    endpoint.channels = 4;
    ASSERT_EQ(Init(), AK_Success);
    Push(256, AkRamp(), 2);
    EXPECT_EQ(P::Sample(backend, 0, 1), 1001.0f);
    EXPECT_EQ(P::Sample(backend, 0, 2), 0.0f);
    EXPECT_EQ(P::Sample(backend, 0, 3), 0.0f);
    Push(256, AkRamp(), 6);
    EXPECT_EQ(P::Sample(backend, 256, 3), 3001.0f);
}

TEST_F(WasapiBackendTest, APushNeedsRoomForAWholeBuffer)
{
    ASSERT_EQ(Init(), AK_Success);
    P::MarkStored(backend, 3 * 256);
    Push(256);
    EXPECT_EQ(P::Fill(backend), 1024u) << "the last buffer of room is filled";
    EXPECT_EQ(Needed(), 0u);

    WasapiBackend other;
    ASSERT_EQ(other.Init(&allocator, &context, 0, 48000, 256, false, format), AK_Success);
    P::MarkStored(other, 3 * 256 + 1);
    TestAudioBuffer buffer(2, 256, 256);
    other.Consume(&buffer, AkRamp());
    EXPECT_EQ(P::Fill(other), 3u * 256 + 1) << "dropped whole";
    EXPECT_FALSE(P::Primed(other));
    other.Close();
}

TEST_F(WasapiBackendTest, EveryTickAddsOneBufferUnlessTheEngineGaveMore)
{
    ASSERT_EQ(Init(), AK_Success);
    backend.OnFrameEnd(); // no Consume: one silent buffer
    EXPECT_EQ(P::Fill(backend), 256u);
    EXPECT_TRUE(P::Primed(backend));
    Push(100);
    backend.OnFrameEnd(); // one Consume: exactly that buffer
    EXPECT_EQ(P::Fill(backend), 512u);
    Push(256);
    Push(0);
    backend.OnFrameEnd(); // two, the second empty: both pushed, nothing added
    EXPECT_EQ(P::Fill(backend), 1024u);
    EXPECT_EQ(Needed(), 0u);
}

TEST_F(WasapiBackendTest, StartOpensTheSharedFloatStream)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    const auto stream = Stream();
    std::lock_guard<std::mutex> lock(stream->lock);
    EXPECT_EQ(stream->shareMode, AUDCLNT_SHAREMODE_SHARED);
    EXPECT_EQ(stream->flags, 0x88040000u);
    EXPECT_EQ(stream->bufferDuration, 0);
    EXPECT_EQ(stream->periodicity, 0);
    EXPECT_FALSE(stream->sessionGiven);
    const WAVEFORMATEXTENSIBLE& f = stream->format;
    EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(f.Format.nChannels, 2);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.Format.nBlockAlign, 8);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, 384000u);
    EXPECT_EQ(f.Format.wBitsPerSample, 32);
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Samples.wValidBitsPerSample, 32);
    EXPECT_EQ(f.dwChannelMask, 0x3u);
    EXPECT_TRUE(IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    EXPECT_TRUE(stream->running);
    EXPECT_EQ(stream->silentFrames, 1056u) << "primed with one endpoint buffer of silence";
    EXPECT_EQ(stream->padding, 1056u);
    EXPECT_NE(stream->event, nullptr);
}

TEST_F(WasapiBackendTest, FortyChannelsAreAskedForWithoutAMask)
{
    endpoint.channels = 40;
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    EXPECT_EQ(Stream()->format.Format.nChannels, 40);
    EXPECT_EQ(Stream()->format.dwChannelMask, 0u);
}

struct StartFailure {
    std::string call;
    AKRESULT expected;
};

TEST_F(WasapiBackendTest, EveryStartupFailureIsReportedAndLeavesNothingRunning)
{
    const std::vector<StartFailure> failures = {
        {"CoInitializeEx", AK_Fail},
        {"CoCreateInstance", AK_Fail},
        {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", AK_DeviceNotFound},
        {"IMMDevice::Activate", AK_Fail},
        {"IAudioClient::Initialize", AK_DeviceNotCompatible},
        {"IAudioClient::SetEventHandle", AK_DeviceNotCompatible},
        {"IAudioClient::GetService", AK_DeviceNotCompatible},
        {"IAudioClient::GetBufferSize", AK_Fail},
        {"IAudioRenderClient::GetBuffer", AK_Fail},
        {"IAudioRenderClient::ReleaseBuffer", AK_Fail},
        {"IAudioClient::Start", AK_Fail},
        {"CreateEventW", AK_Fail},
        {"CreateThread", AK_Fail},
        {"GetModuleHandleExW", AK_Fail},
    };
    ASSERT_EQ(Init(), AK_Success);
    for (const StartFailure& f : failures) {
        SCOPED_TRACE(f.call);
        world.FailCall(f.call, E_FAIL);
        EXPECT_EQ(backend.Start(), f.expected);
        EXPECT_FALSE(P::HasThread(backend));
        EXPECT_TRUE(P::HasRing(backend));
        EXPECT_EQ(world.LiveThreads(), 0);
        EXPECT_EQ(world.LiveEvents(), 0);
        EXPECT_EQ(world.LiveComReferences(), 0);
        EXPECT_EQ(world.OutstandingComInits(), 0);
        EXPECT_EQ(world.ModuleReferences(), 0);
    }
    // Nothing stuck: the next Start runs.
    EXPECT_EQ(backend.Start(), AK_Success);
}

// The render thread has five seconds to report its stream running.
TEST_F(WasapiBackendTest, StartGivesTheRenderThreadFiveSecondsToReport)
{
    ASSERT_EQ(Init(), AK_Success);
    const size_t before = world.ThreadWaitTimeouts().size();
    ASSERT_EQ(backend.Start(), AK_Success);
    const std::vector<DWORD> waits = world.ThreadWaitTimeouts();
    EXPECT_EQ(std::vector<DWORD>(waits.begin() + std::ptrdiff_t(before), waits.end()), std::vector<DWORD>{5000})
        << "the engine's thread waited once, for 5000 ms";
}

TEST_F(WasapiBackendTest, ASecondStartChangesNothing)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    Push(256);
    const auto streams = world.Streams().size();
    EXPECT_EQ(backend.Start(), AK_Success);
    EXPECT_EQ(P::Fill(backend), 256u);
    EXPECT_TRUE(P::Primed(backend));
    EXPECT_EQ(world.Streams().size(), streams) << "no second stream";
}

// A Start after the thread was stopped begins afresh: empty ring from slot 0,
// no flags left from the run before, and no starvation before the first push.
TEST_F(WasapiBackendTest, AStartAfterAStopBeginsAfresh)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    Push(256);
    Push(256);
    Tick(); // 480 of 512 taken
    Tick(); // 32 for 480: starved
    Push(256);
    world.FailCall("IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED);
    Stream()->Tick();
    WaitUntil([&] { return P::ThreadFailed(backend); });
    ASSERT_TRUE(P::ThreadFailed(backend));
    ASSERT_TRUE(backend.IsStarved());
    ASSERT_EQ(P::Fill(backend), 256u);
    ASSERT_EQ(P::WriteIndex(backend), 768u);
    backend.StopThread();

    ASSERT_EQ(backend.Start(), AK_Success);
    EXPECT_EQ(P::Fill(backend), 0u);
    EXPECT_EQ(P::WriteIndex(backend), 0u);
    EXPECT_FALSE(P::Primed(backend));
    EXPECT_FALSE(backend.IsStarved());
    EXPECT_FALSE(P::ThreadFailed(backend));
    AkUInt32 count = 0;
    EXPECT_EQ(backend.IsDataNeeded(count), AK_Success);
    EXPECT_EQ(count, 4u);
    const auto stream = Stream();
    Tick(); // nothing pushed since the restart: silence, not starvation
    EXPECT_FALSE(backend.IsStarved());
    // The next frames played are the ones pushed now, read from slot 0 (the
    // slots the last run read next hold the old frames at full gain).
    Push(256, AkRamp(0.5f, 0.5f));
    Tick();
    const size_t first = (1056 + 480) * 2;
    ASSERT_EQ(stream->FramesPlayed(), 1056u + 2 * 480u);
    EXPECT_EQ(stream->played[first], 0.5f);
    EXPECT_EQ(stream->played[first + 255 * 2 + 1], 0.5f * 1256.0f);
    EXPECT_EQ(stream->played[first + 256 * 2], 0.0f);
}

TEST_F(WasapiBackendTest, TheRenderThreadFillsTheFreePartOfTheEndpointBuffer)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    const auto stream = Stream();
    for (int i = 0; i < 4; ++i)
        Push(256);
    Tick(); // padding 1056 - 480 = 576: 480 frames taken
    EXPECT_EQ(stream->Padding(), 1056u);
    EXPECT_EQ(stream->FramesPlayed(), 1056u + 480u);
    EXPECT_EQ(P::Fill(backend), 1024u - 480u);
    EXPECT_FALSE(backend.IsStarved());
    EXPECT_EQ(stream->played[1056 * 2], 1.0f) << "the first pushed frame follows the priming";

    // A wake-up while the endpoint is full: no buffer acquired, no signal.
    const AkUInt64 signals = context.Signals();
    const unsigned buffers = world.Calls("IAudioRenderClient::GetBuffer");
    const unsigned paddings = world.Calls("IAudioClient::GetCurrentPadding");
    SetEvent(stream->event);
    WaitUntil([&] { return world.Calls("IAudioClient::GetCurrentPadding") > paddings; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(context.Signals(), signals);
    EXPECT_EQ(world.Calls("IAudioRenderClient::GetBuffer"), buffers);
}

TEST_F(WasapiBackendTest, AShortRingIsPaddedAndStarvesOnlyOncePrimed)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    const auto stream = Stream();
    Tick(); // nothing pushed yet: silence, not starvation
    EXPECT_FALSE(backend.IsStarved());
    EXPECT_EQ(stream->FramesPlayed(), 1056u + 480u);

    Push(100);
    Tick();
    EXPECT_TRUE(backend.IsStarved());
    const size_t first = (1056 + 480) * 2;
    EXPECT_EQ(stream->played[first], 1.0f);
    EXPECT_EQ(stream->played[first + 99 * 2], 100.0f);
    EXPECT_EQ(stream->played[first + 256 * 2], 0.0f) << "the pushed buffer's zeros";
    EXPECT_EQ(stream->played[first + 479 * 2 + 1], 0.0f);
    backend.ResetStarved();
    EXPECT_FALSE(backend.IsStarved());
}

TEST_F(WasapiBackendTest, ARemovedEndpointEndsTheThreadAndFailsIsDataNeeded)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    Push(256);
    world.FailCallsFrom("IAudioClient::GetCurrentPadding", AUDCLNT_E_DEVICE_INVALIDATED);
    const AkUInt64 signals = context.Signals();
    Stream()->Tick();
    // The failure is recorded before the engine is woken to learn of it.
    WaitUntil([&] { return context.Signals() > signals; });
    EXPECT_TRUE(P::ThreadFailed(backend));
    EXPECT_EQ(context.Signals(), signals + 1) << "the engine is woken once";
    AkUInt32 count = 0;
    EXPECT_EQ(backend.IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(backend.Start(), AK_Success) << "the ended thread is still held";
    EXPECT_FALSE(Stream()->Running());
}

// Any streaming call that fails mid-stream ends the render thread as a render error.
struct RenderFailure {
    const char* call;
    long code;
};

class WasapiRenderFailure : public WasapiBackendTest, public ::testing::WithParamInterface<RenderFailure> {};

TEST_P(WasapiRenderFailure, EndsTheThreadAndFailsIsDataNeeded)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    Push(256);
    // Once: the thread's own check of the stop event on its way out waits too.
    world.FailCall(GetParam().call, GetParam().code);
    Stream()->Tick();
    WaitUntil([&] { return P::ThreadFailed(backend); });
    EXPECT_TRUE(P::ThreadFailed(backend));
    AkUInt32 count = 0;
    EXPECT_EQ(backend.IsDataNeeded(count), AK_Fail);
    EXPECT_FALSE(Stream()->Running());
}

INSTANTIATE_TEST_SUITE_P(Calls, WasapiRenderFailure,
                         ::testing::Values(RenderFailure{"WaitForMultipleObjects", 0},
                                           RenderFailure{"IAudioRenderClient::GetBuffer", AUDCLNT_E_DEVICE_INVALIDATED},
                                           RenderFailure{"IAudioRenderClient::ReleaseBuffer",
                                                         AUDCLNT_E_DEVICE_INVALIDATED}));

TEST_F(WasapiBackendTest, StoppingWhileTheEndpointPlaysIsAClearEnd)
{
    endpoint.paced = true;
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        AkUInt32 count = 0;
        backend.IsDataNeeded(count);
        for (AkUInt32 k = 0; k < count; ++k)
            Push(256);
    }
    backend.StopThread();
    EXPECT_FALSE(P::ThreadFailed(backend));
    // One wake-up per period written after the priming one; none for the stop.
    EXPECT_EQ(context.Signals(), world.Calls("IAudioRenderClient::ReleaseBuffer") - 1u)
        << "a requested stop does not wake the engine";
    EXPECT_FALSE(Stream()->Running());
}

// Stopping while the endpoint plays: the render thread's next frames fade to
// silence, frame i of n at (n - 1 - i) / n with the last exactly 0, and the
// stop waits until the endpoint has played them; only silence is left in it.
TEST_F(WasapiBackendTest, StoppingFadesTheLastFramesToSilenceBeforeTheEndpointStops)
{
    endpoint.paced = true;
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    TestAudioBuffer buffer(2, 256, 256);
    buffer.Fill([](AkUInt32, AkUInt32) { return 0.5f; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < end) {
        AkUInt32 count = 0;
        backend.IsDataNeeded(count);
        for (AkUInt32 k = 0; k < count; ++k)
            backend.Consume(&buffer, AkRamp());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    backend.StopThread();

    const std::shared_ptr<fakewin::AudioStream> stream = Stream();
    std::vector<float> left;
    {
        std::lock_guard<std::mutex> guard(stream->lock);
        for (size_t i = 0; i < stream->played.size(); i += 2)
            left.push_back(stream->played[i]);
    }
    size_t full = left.size();
    for (size_t k = 0; k < left.size(); ++k)
        if (left[k] == 0.5f)
            full = k;
    ASSERT_LT(full, left.size()) << "nothing played";
    size_t zero = full + 1;
    while (zero < left.size() && left[zero] != 0.0f)
        ++zero;
    ASSERT_LT(zero, left.size()) << "the stream never came down to silence";
    const size_t n = zero - full;
    ASSERT_GT(n, 1u) << "the sound stopped with a step, not a fade";
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(left[full + 1 + i], 0.5f * (float(n - 1 - i) / float(n))) << "faded frame " << i << " of " << n;
    for (size_t k = zero; k < left.size(); ++k)
        ASSERT_EQ(left[k], 0.0f) << "sound after the fade-out";
    EXPECT_LE(zero + 1, left.size() - stream->Padding()) << "the endpoint stopped before the fade had played";
}

// With the endpoint's event and the stop both set when the render thread next
// waits, it stops: no more frames go to the endpoint.
TEST_F(WasapiBackendTest, TheStopEventWinsOverTheAudioEvent)
{
    endpoint.paced = false;
    ASSERT_EQ(Init(), AK_Success);
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> releases{0};
    ASSERT_EQ(backend.Start(), AK_Success);
    // The render thread's next ReleaseBuffer waits at the gate, while the
    // endpoint's event and then the stop are set behind its back.
    Stream()->onReleaseBuffer = [&] {
        ++releases;
        std::lock_guard<std::mutex> pass(gate);
    };
    Stream()->Tick();
    WaitUntil([&] { return releases.load() == 1; });
    Stream()->Tick(); // the event is set again while the thread is busy
    std::thread stopper([&] { backend.StopThread(); });
    WaitUntil([&] { return P::StopRequested(backend); });
    held.unlock();
    stopper.join();
    EXPECT_EQ(releases.load(), 1) << "the thread served the endpoint's event after the stop";
}

TEST_F(WasapiBackendTest, ALateStartupCountsAsFailedAndEndsThroughTheStopEvent)
{
    endpoint.initializeDelayMs = WasapiBackend::kStartTimeoutMs + 300;
    ASSERT_EQ(Init(), AK_Success);
    EXPECT_EQ(backend.Start(), AK_Fail);
    EXPECT_EQ(world.RunningThreads(), 1) << "Start waited for the stuck thread beyond its time-out";
    EXPECT_FALSE(P::HasThread(backend));
    WaitUntil([&] { return world.RunningThreads() == 0; });
    EXPECT_FALSE(P::ThreadFailed(backend)) << "a thread given up on reported to the backend";
    EXPECT_EQ(context.Signals(), 0u);
    EXPECT_FALSE(Stream()->Running()) << "the late stream was stopped again";
}

TEST_F(WasapiBackendTest, ALateStartupFailureAfterTheStopIsNotReported)
{
    endpoint.initializeDelayMs = WasapiBackend::kStartTimeoutMs + 300;
    ASSERT_EQ(Init(), AK_Success);
    world.FailCall("IAudioClient::Initialize", E_FAIL);
    EXPECT_EQ(backend.Start(), AK_Fail);
    WaitUntil([&] { return world.RunningThreads() == 0; });
    EXPECT_FALSE(P::ThreadFailed(backend));
    EXPECT_EQ(context.Signals(), 0u);
}

// A start-up that ends only after Start has given up on it (the endpoint's
// start held past Start's bound, then let go) is abandoned: whether the
// endpoint then starts or fails, the thread never takes the backend over
// (its render loop never begins), reports nothing, stops what it started and
// frees all it made (events, COM objects, apartment, scheduler registration,
// its reference to the library). One that ends in the moment Start gives up,
// and takes the backend over before Start can abandon it, is stopped by
// Start, and its success still counts as a failed start. Either way the
// backend then starts afresh as ever.
TEST_F(WasapiBackendTest, AStartUpEndingAfterStartGaveUpTakesNothingOverAndLeavesNothing)
{
    struct Hold {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        int entered = 0;
    } hold;
    endpoint.onStart = [&hold] {
        std::unique_lock<std::mutex> lock(hold.lock);
        ++hold.entered;
        hold.changed.notify_all();
        hold.changed.wait(lock, [&] { return !hold.held; });
    };
    const auto setHeld = [&](bool held) {
        std::lock_guard<std::mutex> lock(hold.lock);
        hold.held = held;
        hold.changed.notify_all();
    };
    const auto entered = [&] {
        std::lock_guard<std::mutex> lock(hold.lock);
        return hold.entered;
    };
    ASSERT_EQ(Init(), AK_Success);
    const size_t streams = world.Streams().size();
    P::SetStartTimeout(backend, 50);

    enum class Release { AfterStartReturned, AsStartTimesOut };
    struct Case {
        const char* name;
        Release release;
        bool startFails;
    };
    const Case cases[] = {
        {"the endpoint starts after Start gave up", Release::AfterStartReturned, false},
        {"the endpoint's start fails after Start gave up", Release::AfterStartReturned, true},
        {"the endpoint starts as Start's wait times out", Release::AsStartTimesOut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setHeld(true);
        const int before = entered();
        if (c.startFails)
            world.FailCall("IAudioClient::Start", E_FAIL);
        if (c.release == Release::AsStartTimesOut) {
            // Between Start's time-out and its next step, the thread comes
            // out of the endpoint's start and takes the backend over.
            world.OnThisThreadsNextWaitTimeout([&] {
                WaitUntil([&] { return entered() == before + 1; });
                setHeld(false);
                WaitUntil([&] { return P::StartupClaimed(backend); });
                EXPECT_TRUE(P::StartupClaimed(backend));
            });
        }
        EXPECT_EQ(backend.Start(), AK_Fail);
        EXPECT_FALSE(P::HasThread(backend));
        if (c.release == Release::AfterStartReturned) {
            WaitUntil([&] { return entered() == before + 1; });
            ASSERT_EQ(entered(), before + 1) << "the thread reached the endpoint's start";
            EXPECT_EQ(world.RunningThreads(), 1) << "held in the endpoint's start";
            setHeld(false);
            WaitUntil([&] { return world.RunningThreads() == 0; });
            EXPECT_EQ(P::EndpointBufferFrames(backend), 0u) << "the late thread began the render loop";
        } else {
            EXPECT_EQ(world.RunningThreads(), 0) << "Start stopped the thread it found running";
        }
        EXPECT_FALSE(P::ThreadFailed(backend)) << "the late thread reported to the backend";
        EXPECT_EQ(context.Signals(), 0u);
        EXPECT_FALSE(P::HasThread(backend));
        EXPECT_FALSE(Stream()->Running()) << "the late stream was left running";
        ExpectNothingLeft(world);
        AkUInt32 count = 0;
        EXPECT_EQ(backend.IsDataNeeded(count), AK_Success);
    }

    // Nothing of the abandoned start-ups is in the way of the next one.
    P::SetStartTimeout(backend, WasapiBackend::kStartTimeoutMs);
    ASSERT_EQ(backend.Start(), AK_Success);
    EXPECT_TRUE(Stream()->Running());
    WaitUntil([&] { return P::EndpointBufferFrames(backend) != 0; });
    EXPECT_EQ(P::EndpointBufferFrames(backend), endpoint.bufferFrames);
    EXPECT_EQ(world.Streams().size(), streams + 4) << "one audio client per start-up";
}

// A hung endpoint activation must not hang the engine: Start gives up after
// its time-out, and the backend can be closed and freed while the thread is
// still stuck; when it comes back it finishes on its own, touching nothing
// that was freed (AddressSanitizer would see it), and leaves nothing behind.
TEST_F(WasapiBackendTest, AThreadStuckOpeningTheEndpointOutlivesTheBackendSafely)
{
    endpoint.initializeDelayMs = WasapiBackend::kStartTimeoutMs + 1500;
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);
    auto* stuck = new WasapiBackend;
    ASSERT_EQ(stuck->Init(&allocator, &context, 0, 48000, 256, false, format), AK_Success);
    EXPECT_EQ(stuck->Start(), AK_Fail);
    EXPECT_EQ(world.RunningThreads(), 1);
    stuck->Close();
    delete stuck;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    // The thread runs code of the library after the sink is gone: it keeps
    // the library loaded until it ends, and lets go as it ends.
    EXPECT_EQ(world.ModuleReferences(), 1);
    WaitUntil([&] { return world.RunningThreads() == 0; });
    EXPECT_EQ(world.ModuleReferences(), 0);
    EXPECT_EQ(context.Signals(), 0u);
    EXPECT_FALSE(Stream()->Running());
}

// The render thread is audio work for the multimedia class scheduler while it
// runs, and gives the registration back when it ends.
TEST_F(WasapiBackendTest, TheRenderThreadRegistersAsProAudio)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    EXPECT_EQ(world.MmcssTasks(), std::vector<std::wstring>{L"Pro Audio"});
    backend.StopThread();
    EXPECT_EQ(world.LiveMmcssRegistrations(), 0);

    // Without the service the thread still plays, at normal priority.
    world.FailCallsFrom("AvSetMmThreadCharacteristicsW", 1);
    ASSERT_EQ(backend.Start(), AK_Success);
    EXPECT_TRUE(world.MmcssTasks().empty());
}

// A wake-up that finds the endpoint empty is a dropout when the render thread
// came late: the endpoint played silence for the time gone by since the last
// wake-up less the frames it then held (1056 here, the whole buffer). Empty
// with no time left over, it only took everything in time: no dropout (0
// below). Each dropout starts one starvation report and one monitor message, which
// is posted once nine more wake-ups have passed without another; a drain on
// the next wake-up joins it. The counter stands still unless moved, so the
// sizes are exact; the engine keeps the ring of 2048 frames full, so it never
// comes up short.
struct DrainCase {
    const char* name;
    std::chrono::microseconds late; // counter time before each drained wake-up
    int drains;                     // on consecutive wake-ups
    AkUInt64 frames;                // in the event's message
};

TEST_F(WasapiBackendTest, AnEndpointFoundEmptyIsOneDropoutSizedByTheSilenceItPlayed)
{
    using std::chrono::milliseconds;
    const std::vector<DrainCase> cases = {
        {"30 ms late", milliseconds(30), 1, 1440 - 1056},
        {"no time gone by", milliseconds(0), 1, 0},
        {"exactly the time of what it held", milliseconds(22), 1, 0},
        {"one frame more than it held", std::chrono::microseconds(22021), 1, 1},
        {"late on two wake-ups in a row", milliseconds(30), 2, 2 * (1440 - 1056)},
        {"100 ms late", milliseconds(100), 1, 4800 - 1056},
    };
    world.HoldPerformanceCounter();
    ASSERT_EQ(Init(512), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    const auto stream = Stream();
    // Before the first push: silence, not a dropout.
    stream->Drain();
    Tick();
    EXPECT_FALSE(backend.IsStarved()) << "a dropout before the ring was primed";
    // A clean run: none.
    for (int i = 0; i < 4; ++i) {
        FillRing(512);
        Tick();
        EXPECT_FALSE(backend.IsStarved()) << "tick " << i;
    }
    FillRing(512);
    EXPECT_EQ(context.Messages(), 0u);

    size_t messages = 0;
    for (const DrainCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int d = 0; d < c.drains; ++d) {
            stream->Drain();
            world.AdvancePerformanceCounter(c.late);
            Tick();
            EXPECT_EQ(backend.IsStarved(), d == 0 && c.frames != 0) << "drain " << d;
            backend.ResetStarved();
            FillRing(512);
        }
        for (int i = 0; i < 9; ++i) {
            Tick();
            EXPECT_FALSE(backend.IsStarved());
            FillRing(512);
        }
        if (c.frames == 0) {
            EXPECT_EQ(context.Messages(), messages);
            continue;
        }
        ++messages;
        ASSERT_EQ(context.Messages(), messages);
        EXPECT_EQ(context.Message(messages - 1), DropoutMessage(c.frames));
    }
    backend.StopThread();
    EXPECT_EQ(context.Messages(), messages) << "the stop posted more";
}

// The fade at stop drains the endpoint on purpose: no dropout.
TEST_F(WasapiBackendTest, AnEndpointEmptiedDuringTheFadeAtStopIsNoDropout)
{
    world.HoldPerformanceCounter();
    ASSERT_EQ(Init(512), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    FillRing(512);
    Tick();
    FillRing(512);
    P::AskFadeOut(backend);
    for (int i = 0; i < 2; ++i) {
        Stream()->Drain();
        world.AdvancePerformanceCounter(std::chrono::milliseconds(30));
        Tick();
        EXPECT_FALSE(backend.IsStarved()) << "wake-up " << i << " of the fade";
    }
    backend.StopThread();
    EXPECT_EQ(context.Messages(), 0u);
}

// An endpoint that sets no event: silent for 300 ms, or eight of its buffers
// if longer (at most 2 s), it has paused, which is one dropout and one
// starvation report, and the stream goes on; silent for 2 s, or sixteen of its
// buffers if longer (at most 10 s), it is lost. The counter is moved past each
// bound and the render thread's next time-out judges it.
struct SilenceCase {
    UINT32 bufferFrames;
    DWORD pauseMs;
    DWORD lossMs;
};

TEST_F(WasapiBackendTest, AnEndpointSilentPastTheBoundsPausesAndIsThenLost)
{
    const std::vector<SilenceCase> cases = {
        {1056, 300, 2000},   // 22 ms buffers: the least times
        {9600, 1600, 3200},  // 200 ms buffers: eight and sixteen of them
        {48000, 2000, 10000}, // 1 s buffers: the most times
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.bufferFrames) + "-frame buffer");
        world.Reset();
        world.HoldPerformanceCounter();
        endpoint.bufferFrames = c.bufferFrames;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        TestSinkContext silentContext;
        WasapiBackend silent;
        ASSERT_EQ(silent.Init(&allocator, &silentContext, 0, 48000, 512, false, format), AK_Success);
        ASSERT_EQ(silent.Start(), AK_Success);
        TestAudioBuffer buffer(2, 512, 512);
        for (int i = 0; i < 4; ++i)
            silent.Consume(&buffer, AkRamp());
        const AkUInt64 signals = silentContext.Signals();
        world.Streams().back()->Tick();
        WaitUntil([&] { return silentContext.Signals() > signals; });
        ASSERT_EQ(P::Fill(silent), 2048u - 480u);

        AkUInt32 count = 0;
        const struct {
            DWORD silentMs;
            bool starved;
            bool lost;
        } steps[] = {
            {c.pauseMs - 1, false, false},
            {c.pauseMs, true, false},
            {c.lossMs - 1, false, false}, // the same pause: no second report
            {c.lossMs, false, true},
        };
        DWORD silentMs = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(std::to_string(step.silentMs) + " ms silent");
            world.AdvancePerformanceCounter(std::chrono::milliseconds(step.silentMs - silentMs));
            silentMs = step.silentMs;
            AwaitRenderWait(silent);
            EXPECT_EQ(silent.IsStarved(), step.starved);
            silent.ResetStarved();
            EXPECT_EQ(P::ThreadFailed(silent), step.lost);
            EXPECT_EQ(silent.IsDataNeeded(count), step.lost ? AK_Fail : AK_Success);
            EXPECT_EQ(silentContext.Messages(), step.lost ? 1u : 0u);
        }
        EXPECT_EQ(silentContext.Message(0), "Vantrel: dropout at the device") << "a pause never ended has no length";
        silent.Close();
    }
}

// A pause that ends: the stream plays on with the frames that waited in the
// ring, and the pause's length joins its dropout: the time gone by less what
// the endpoint played of the 1056 frames it held, whether its clock stood
// still (480 played, one period at the wake-up that ends the pause) or ran on
// without waking the render thread (all played).
struct PauseCase {
    const char* name;
    bool drainedDuringThePause;
    AkUInt64 frames;
};

TEST_F(WasapiBackendTest, AnEndpointPausedForHalfASecondPlaysOnAfterOneDropout)
{
    const std::vector<PauseCase> cases = {
        {"the clock stood still", false, 24000 - 480},
        {"the clock ran on", true, 24000 - 1056},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        world.Reset();
        world.HoldPerformanceCounter();
        WasapiBackend paused;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        TestSinkContext pausedContext;
        ASSERT_EQ(paused.Init(&allocator, &pausedContext, 0, 48000, 512, false, format), AK_Success);
        ASSERT_EQ(paused.Start(), AK_Success);
        const auto stream = world.Streams().back();
        auto tick = [&] {
            const AkUInt64 signals = pausedContext.Signals();
            stream->Tick();
            WaitUntil([&] { return pausedContext.Signals() > signals; });
        };
        AkUInt64 frame = 0; // frames pushed, numbered from 1 in channel 0
        auto fill = [&] {
            AkUInt32 count = 0;
            EXPECT_EQ(paused.IsDataNeeded(count), AK_Success);
            for (; count > 0; --count) {
                TestAudioBuffer buffer(2, 512, 512);
                buffer.Fill([&](AkUInt32 ch, AkUInt32 k) { return ch == 0 ? float(frame + k + 1) : 0.0f; });
                paused.Consume(&buffer, AkRamp());
                frame += 512;
            }
        };
        fill();
        tick();
        fill();

        world.AdvancePerformanceCounter(std::chrono::milliseconds(500));
        AwaitRenderWait(paused);
        EXPECT_TRUE(paused.IsStarved()) << "the pause is a dropout";
        paused.ResetStarved();
        if (c.drainedDuringThePause)
            stream->Drain();
        const unsigned long long before = stream->FramesPlayed();
        // Past the wake-ups in which a later signal could still join the
        // pause's dropout, which is then posted.
        constexpr unsigned kWakeUps = 10;
        for (unsigned i = 0; i < kWakeUps; ++i) {
            tick();
            EXPECT_FALSE(paused.IsStarved()) << "wake-up " << i << " after the pause";
            fill();
        }
        EXPECT_FALSE(P::ThreadFailed(paused));
        // Every frame played after the pause is the next one pushed.
        const unsigned long long after = stream->FramesPlayed();
        EXPECT_EQ(after - before, c.drainedDuringThePause ? 1056u + (kWakeUps - 1) * 480u : kWakeUps * 480u);
        std::string firstError;
        for (unsigned long long f = 1056; f < after && firstError.empty(); ++f)
            if (stream->played[f * 2] != float(f - 1056 + 1))
                firstError = "recorded frame " + std::to_string(f);
        EXPECT_EQ(firstError, "");
        ASSERT_EQ(pausedContext.Messages(), 1u);
        EXPECT_EQ(pausedContext.Message(0), DropoutMessage(c.frames));
        paused.Close();
    }
}

// The engine may end the sink through another allocator front end than the one
// it initialised it with: the ring goes back through the one Close is given.
TEST_F(WasapiBackendTest, CloseFreesTheRingThroughTheAllocatorItIsGiven)
{
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);
    vantrel_test::AllocatorFrontEnd initAllocator(allocator);
    vantrel_test::AllocatorFrontEnd termAllocator(allocator);
    ASSERT_EQ(backend.Init(&initAllocator, &context, 0, 48000, 256, false, format), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    backend.Close(&termAllocator);
    EXPECT_EQ(initAllocator.Frees(), 0u);
    EXPECT_EQ(termAllocator.Frees(), 1u);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Close ends the render thread before it closes the thread's handle and the
// events the thread waits on: with the thread held inside a period, Close
// does not come back until the thread has ended.
TEST_F(WasapiBackendTest, CloseWaitsForTheRenderThreadBeforeClosingItsHandles)
{
    ASSERT_EQ(Init(), AK_Success);
    ASSERT_EQ(backend.Start(), AK_Success);
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    std::atomic<int> releases{0};
    Stream()->onReleaseBuffer = [&] {
        ++releases;
        std::lock_guard<std::mutex> pass(gate);
    };
    Stream()->Tick();
    WaitUntil([&] { return releases.load() == 1; });
    std::atomic<bool> closed{false};
    std::atomic<long> runningAtReturn{-1};
    std::thread closer([&] {
        backend.Close();
        runningAtReturn = world.RunningThreads();
        closed = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!closed.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool closedWhileBusy = closed.load();
    held.unlock();
    closer.join();
    EXPECT_FALSE(closedWhileBusy) << "Close came back while the render thread was inside a period";
    EXPECT_EQ(runningAtReturn.load(), 0) << "the render thread outlived Close";
    EXPECT_EQ(world.LiveThreads(), 0);
    EXPECT_EQ(world.LiveEvents(), 0);
    EXPECT_EQ(world.BadWaitHandles(), 0) << "a wait on a handle that was already closed";
}

TEST_F(WasapiBackendTest, CloseIsSafeWithoutStartAndTwice)
{
    ASSERT_EQ(Init(), AK_Success);
    backend.Close();
    backend.Close();
    EXPECT_FALSE(P::HasRing(backend));
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
    EXPECT_EQ(world.BadCloseHandles(), 0);
}

} // namespace
