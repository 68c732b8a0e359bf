// Shared set-up of the JACK tests: a private server per test, the engine
// doubles, a sink whose core fields a test can read, and the reading of what
// a capture client recorded as the sink's stream of numbered frames.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../SoundEnginePlugin/VantrelSinkJack.h"
#include "CaptureClient.h"
#include "EngineDoubles.h"
#include "JackTestServer.h"

namespace jack_test {

// The Linux sink with the core's fields readable by tests.
class ProbeSink : public VantrelSink {
public:
    AkUInt32 Channels() const { return m_numChannels; }
    AkUInt32 DeviceBufferFrames() const { return m_deviceBufferFrames; }
    AkUInt64 ReadPos() const { return m_readPos.load(); }
};

// 32-bit FNV-1a as its definition states it (offset basis 0x811C9DC5, prime
// 0x01000193, one byte of UTF-8 at a time), with 0 and 0xFFFFFFFF, which the
// engine reads as "no device chosen", moved to 1.
inline AkUInt32 ExpectedId(const std::string& name)
{
    AkUInt32 hash = 0x811C9DC5u;
    for (unsigned char byte : name) {
        hash ^= byte;
        hash *= 0x01000193u;
    }
    return hash == 0u || hash == 0xFFFFFFFFu ? 1u : hash;
}

// The full names of the server's ports that match the regular expression,
// through a client of the test's own.
std::vector<std::string> PortsMatching(const char* pattern);

// Sample of channel c of the n-th frame the engine produces: the channel and
// the frame number in one float, exact while it stays below 2^24.
constexpr float kChannelStep = 1048576.0f; // 2^20
inline float Sample(AkUInt64 n, AkUInt32 c)
{
    return float(c + 1) * kChannelStep + float(n);
}

// One engine (the engine's audio thread played by the test's) per sink: it
// wakes on the sink's SignalAudioThread, and whenever the sink wants data
// hands it that many full buffers of sample(produced + k, c).
struct EngineFeed {
    AK::IAkSinkPlugin* sink = nullptr;
    const vantrel_test::TestSinkContext* context = nullptr;
    AkUInt32 channels = 0;
    std::function<float(AkUInt64, AkUInt32)> sample = Sample;
    bool fed = true;           // the test may stop feeding a sink
    AkUInt64 produced = 0;     // frames handed to Consume
    unsigned failures = 0;     // IsDataNeeded results other than AK_Success
    unsigned starvation = 0;   // IsStarved reports
    AkUInt64 lastSignal = 0;
};

// Plays the feeds' engines on this thread for `duration`, or until a feed's
// IsDataNeeded fails when `untilFailure`.
void RunEngines(const std::vector<EngineFeed*>& feeds, AkUInt16 framesPerBuffer, std::chrono::milliseconds duration,
                bool untilFailure = false);

// The recording read as a stream of frames numbered by Sample(): each frame
// is silent on every channel, carries one frame number n on every channel
// (channel c of the sink on port c), or is one of the frames the sink fades to
// silence before it stops (Sample(n, c) scaled by (N - 1 - i) / N, i its place
// in its period of N frames). Anything else is garbled. When `extra` is given,
// a frame may also hold extra[c] added on every channel (a second sink's
// constant), read separately.
struct StreamReading {
    struct Frame {
        enum Kind { Silent, Sound, Faded, Garbled } kind;
        AkUInt64 n;  // Sound and Faded frames
        bool extra;  // extra[c] was present
    };
    std::vector<Frame> frames;
    size_t sound = 0;
    size_t faded = 0;
    size_t garbled = 0;
    // Sound frames whose number is not the previous sound or faded frame's + 1
    // (the first is measured against `first`).
    std::vector<size_t> jumps;
    // Silent frames after the first sound frame and before the last.
    size_t innerSilence = 0;
    size_t firstGarbled = SIZE_MAX;
    std::vector<float> firstGarbledSamples;
    // The first garbled frame's samples, for the failure message.
    std::string Garbled() const;
};
StreamReading ReadStream(const std::vector<std::vector<float>>& recording, AkUInt32 period, AkUInt64 first = 0,
                         const std::vector<float>& extra = {});

// Every test with a server of its own, started before the test body.
class JackServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Log();
    }
    void TearDown() override
    {
        // Clients close before the server goes: after a server's end, the
        // next client libjack opens frees the clients still open.
        capture.reset();
    }

    ProbeSink* NewSink() { return AK_PLUGIN_NEW(&allocator, ProbeSink()); }
    // A capture client "vantrel-capture" with `ports` ports and room for `seconds` of frames.
    void OpenCapture(unsigned ports, unsigned seconds = 8)
    {
        capture = std::make_unique<CaptureClient>("vantrel-capture", ports, size_t(seconds) * server.Settings().rate);
        ASSERT_TRUE(capture->Ok());
    }

    JackTestServer server;
    std::unique_ptr<CaptureClient> capture;
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    AkAudioFormat format;
};

} // namespace jack_test
