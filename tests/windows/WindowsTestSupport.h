// What the Windows tests share: a fixture that gives each test an empty fake
// Windows, a look into the Windows sink's state, and readers of driver samples.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "EngineDoubles.h"
#include "FakeAsioDriver.h"
#include "VantrelSink.h"
#include "VantrelWasapiBackend.h"

// Tests read the sink's state through this friend of VantrelSink.
struct VantrelSinkProbe {
    static IASIO* Driver(const VantrelSink& s) { return s.m_asioDriver; }
    static AkUInt32 Channels(const VantrelSink& s) { return s.m_numChannels; }
    static AkUInt32 Capacity(const VantrelSink& s) { return s.m_ringCapacity; }
    static AkUInt32 TargetFill(const VantrelSink& s) { return s.m_targetFill; }
    static AkUInt32 DeviceFrames(const VantrelSink& s) { return s.m_deviceBufferFrames; }
    static AkUInt32 SampleRate(const VantrelSink& s) { return s.m_sampleRate; }
    static AkUInt64 ReadPos(const VantrelSink& s) { return s.m_readPos.load(); }
    static AkUInt64 WritePos(const VantrelSink& s) { return s.m_writePos.load(); }
    static bool Starved(const VantrelSink& s) { return s.m_starved.load(); }
    static bool Running(const VantrelSink& s) { return s.IsRunning(); }
    static bool DeviceLost(const VantrelSink& s) { return s.m_deviceLost.load(); }
    static bool FadingOut(const VantrelSink& s) { return s.m_fadeOut.load(); }
    static bool HasRing(const VantrelSink& s) { return s.m_ringBuffer != nullptr; }
    static bool BuffersCreated(const VantrelSink& s) { return s.m_buffersCreated; }
    static const ASIOCallbacks& Callbacks(const VantrelSink&) { return AsioStreamCallbacks; }
    static WasapiBackend* Backend(const VantrelSink& s) { return s.m_wasapiBackend; }
    // Makes `frames` more frames count as stored, whatever the storage holds.
    static void MarkStored(VantrelSink& s, AkUInt32 frames) { s.m_writePos.store(s.m_writePos.load() + frames); }
};

// Tests and benchmarks read and set the WASAPI backend's state through this friend.
struct WasapiBackendProbe {
    static AkUInt32 Fill(const WasapiBackend& b) { return b.m_fillFrames; }
    static AkUInt32 Capacity(const WasapiBackend& b) { return b.m_ringCapacity; }
    static AkUInt32 Channels(const WasapiBackend& b) { return b.m_numChannels; }
    static AkUInt32 ChannelMask(const WasapiBackend& b) { return b.m_channelMask; }
    static AkUInt32 SampleRate(const WasapiBackend& b) { return b.m_sampleRate; }
    static AkUInt32 WriteIndex(const WasapiBackend& b) { return b.m_writeIndex; }
    static bool Primed(const WasapiBackend& b) { return b.m_primed.load(); }
    static bool ThreadFailed(const WasapiBackend& b) { return b.m_threadFailed.load(); }
    static bool HasThread(const WasapiBackend& b) { return b.m_thread != nullptr; }
    // How long Start waits for the render thread's start-up.
    static void SetStartTimeout(WasapiBackend& b, DWORD ms) { b.m_startTimeoutMs = ms; }
    // The endpoint buffer the render loop announces as it begins (0 before).
    static UINT32 EndpointBufferFrames(const WasapiBackend& b) { return b.m_endpointBufferFrames.load(); }
    // The render thread has taken the backend over from Start (Start's thread only).
    static bool StartupClaimed(const WasapiBackend& b)
    {
        return b.m_startup != nullptr && b.m_startup->state.load() == WasapiBackend::RenderStartup::Running;
    }
    // The engine's thread has asked the render thread to stop.
    static bool StopRequested(const WasapiBackend& b)
    {
        return b.m_startup != nullptr && WaitForSingleObject(b.m_startup->stopEvent, 0) == WAIT_OBJECT_0;
    }
    static bool HasRing(const WasapiBackend& b) { return b.m_ringBuffer != nullptr; }
    // What the engine's thread does first when it stops a playing stream.
    static void AskFadeOut(WasapiBackend& b) { b.m_fadeOut.store(true); }
    // The sample of `channel` in ring slot `slot`.
    static float Sample(const WasapiBackend& b, AkUInt32 slot, AkUInt32 channel)
    {
        return b.m_ringBuffer[size_t(slot) * b.m_numChannels + channel];
    }
    // Stores `frames` frames of whatever the storage holds, as pushes would.
    static void MarkStored(WasapiBackend& b, AkUInt32 frames)
    {
        b.m_fillFrames += frames;
        b.m_writeIndex = (b.m_writeIndex + frames) % b.m_ringCapacity;
    }
    // Drops whatever the ring holds, as if the render thread had taken it.
    static void Empty(WasapiBackend& b)
    {
        b.m_fillFrames = 0;
        b.m_readIndex = b.m_writeIndex;
    }
    // The render thread's copy out of the ring.
    static UINT32 Take(WasapiBackend& b, float* out, UINT32 frames) { return b.TakeFrames(out, frames); }
};

namespace vantrel_test {

// A braced-text class identifier for test drivers, numbered.
inline CLSID TestClsid(unsigned n)
{
    return CLSID{0x12345678u + n, 0x9ABC, 0xDEF0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, BYTE(0x88 + n)}};
}

// The device identifier of the WASAPI endpoint whose id string is `id`:
// FNV-1a over the string's UTF-16 little-endian bytes.
inline AkUInt32 EndpointIdOf(const wchar_t* id)
{
    AkUInt32 h = 0x811C9DC5u;
    for (const wchar_t* u = id; *u; ++u)
        for (unsigned byte : {unsigned(*u) & 0xFFu, (unsigned(*u) >> 8) & 0xFFu}) {
            h ^= byte;
            h *= 0x01000193u;
        }
    return h;
}

// Each test starts from an empty machine and ends with no ASIO stream owned.
class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override { fakewin::World::Get().Reset(); }
    void TearDown() override
    {
        EXPECT_EQ(ActiveAsioSink.load(), nullptr);
        EXPECT_EQ(fakewin::World::ThreadComDepth(), 0) << "the test thread's apartment was left open";
        EXPECT_EQ(world.BadCoUninitializes(), 0);
        // Destroying the fake drivers ends every driver thread, an abandoned
        // one's too; only then may the next test open an ASIO stream again.
        fakewin::World::Get().Reset();
        AsioStreamAbandoned.store(false);
    }
    fakewin::World& world = fakewin::World::Get();
};

// Expects that everything the fake world counts is balanced.
inline void ExpectNothingLeft(const fakewin::World& world)
{
    EXPECT_EQ(world.LiveComReferences(), 0);
    EXPECT_EQ(world.BadReleases(), 0);
    EXPECT_EQ(world.OutstandingComInits(), 0);
    EXPECT_EQ(world.BadCoUninitializes(), 0);
    EXPECT_EQ(world.ReleasesAfterApartment(), 0) << "a COM object outlived its apartment";
    EXPECT_EQ(world.LiveCoTaskMemBlocks(), 0u);
    EXPECT_EQ(world.BadCoTaskMemFrees(), 0);
    EXPECT_EQ(world.OpenRegistryKeys(), 0);
    EXPECT_EQ(world.LiveThreads(), 0);
    EXPECT_EQ(world.RunningThreads(), 0) << "a thread was left running";
    EXPECT_EQ(world.LiveMmcssRegistrations(), 0);
    EXPECT_EQ(world.BadMmcssReverts(), 0);
    EXPECT_EQ(world.LiveEvents(), 0);
    EXPECT_EQ(world.BadCloseHandles(), 0);
    EXPECT_EQ(world.ModuleReferences(), 0) << "a reference to the library was not given back";
}

// A sample of a driver buffer in its type, as a double (integers unscaled).
inline double ReadAsioSample(const void* buffer, ASIOSampleType type, size_t index)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    switch (type) {
    case ASIOSTInt16LSB: {
        std::int16_t v;
        std::memcpy(&v, bytes + 2 * index, 2);
        return v;
    }
    case ASIOSTInt24LSB: {
        const unsigned char* p = bytes + 3 * index;
        std::int32_t v = std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16);
        if (v & 0x800000)
            v -= 0x1000000;
        return v;
    }
    case ASIOSTInt32LSB: {
        std::int32_t v;
        std::memcpy(&v, bytes + 4 * index, 4);
        return v;
    }
    case ASIOSTFloat32LSB: {
        float v;
        std::memcpy(&v, bytes + 4 * index, 4);
        return v;
    }
    case ASIOSTFloat64LSB: {
        double v;
        std::memcpy(&v, bytes + 8 * index, 8);
        return v;
    }
    default:
        return 0.0;
    }
}

} // namespace vantrel_test
