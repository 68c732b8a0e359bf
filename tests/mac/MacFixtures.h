// Shared set-up of the macOS tests: the fake Core Audio world, the engine
// doubles, and a sink that lets a test read the core's sizes.
#pragma once

#include <gtest/gtest.h>

#include "../../SoundEnginePlugin/VantrelSinkMac.h"
#include "EngineDoubles.h"
#include "FakeMacWorld.h"

namespace mac_test {

// The macOS sink with the core's fields readable by tests.
class ProbeSink : public VantrelSink {
public:
    AkUInt32 Channels() const { return m_numChannels; }
    AkUInt32 Capacity() const { return m_ringCapacity; }
    AkUInt32 TargetFill() const { return m_targetFill; }
    AkUInt32 DeviceBufferFrames() const { return m_deviceBufferFrames; }
    AkUInt32 SampleRate() const { return m_sampleRate; }
    AkUInt64 ReadPos() const { return m_readPos.load(); }
    AkUInt64 WritePos() const { return m_writePos.load(); }
    bool Running() const { return IsRunning(); }
    const float* Storage() const { return m_ringBuffer; }
    // Makes `frames` more frames count as stored, whatever the storage holds.
    void MarkStored(AkUInt32 frames) { m_writePos.store(m_writePos.load() + frames); }
    // The engine side's clock, for tests that move time themselves.
    void UseClock(std::chrono::steady_clock::time_point (*now)()) { m_now = now; }
};

inline fake_macos::Device OutputDevice(AudioObjectID id, const char* name, const char* uid,
                                       std::vector<UInt32> streams = {2})
{
    fake_macos::Device d;
    d.id = id;
    d.name = name;
    d.uid = uid;
    d.outputStreams = std::move(streams);
    return d;
}

// A world with devices, an engine and one sink made through the engine's allocator.
class MacSinkTest : public testing::Test {
protected:
    ProbeSink* NewSink() { return AK_PLUGIN_NEW(&allocator, ProbeSink()); }

    // Adds `device` as the default output device and inits a sink on it.
    ProbeSink* InitOn(const fake_macos::Device& device, AKRESULT expected = AK_Success)
    {
        world.AddDevice(device);
        world.SetDefaultOutput(device.id);
        ProbeSink* sink = NewSink();
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), expected);
        return sink;
    }

    // Engine buffer whose sample of channel c at frame k is Sample(first + k, c).
    static float Sample(AkUInt64 frame, AkUInt32 channel) { return float(frame * 8 + channel + 1); }
    void ConsumeFrames(ProbeSink* sink, AkUInt32 channels, AkUInt16 frames, AkUInt64 first = 0)
    {
        vantrel_test::TestAudioBuffer buffer(channels, frames, frames);
        buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return Sample(first + k, c); });
        sink->Consume(&buffer, AkRamp());
    }

    fake_macos::FakeMacWorld world;
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    AkAudioFormat format;
};

} // namespace mac_test
