// The sink on a real JACK server, playing into a capture client that stands
// where a sound card's playback ports would be. Every sample carries its frame
// number and channel, so the recording shows what was lost, repeated,
// reordered or put on the wrong port.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "JackFixtures.h"

using namespace std::chrono;
using jack_test::EngineFeed;
using jack_test::ExpectedId;
using jack_test::JackServerTest;
using jack_test::PortsMatching;
using jack_test::ProbeSink;
using jack_test::RunEngines;
using jack_test::Sample;
using jack_test::StreamReading;

namespace {

// An odd count, so that no stereo or other standard layout hides a port mix-up.
constexpr AkUInt32 kPorts = 3;
constexpr AkUInt16 kEngineFrames = 512;
constexpr AkUInt32 kPeriod = 256;
// 200 ms at 48 kHz: far more than the ring holds.
constexpr size_t kDrainFrames = 9600;

class JackPlayback : public JackServerTest {
protected:
    // Every frame is silent or one numbered frame on all ports; only a graph
    // the server found late (an xrun) may have let the capture read a period
    // while the sink was still writing it.
    void ExpectNoGarbledFrames(const StreamReading& reading)
    {
        const size_t xruns = capture->Xruns();
        EXPECT_LE(reading.garbled, 2 * xruns * kPeriod) << reading.Garbled() << "; xruns " << xruns;
    }
    // A capture client of kPorts ports, and a sink playing to it.
    ProbeSink* StartSink(vantrel_test::TestSinkContext& sinkContext)
    {
        sinkContext.outputId = ExpectedId(capture->ClientName());
        sinkContext.SetMaxBufferLength(kEngineFrames);
        ProbeSink* sink = NewSink();
        AkAudioFormat sinkFormat;
        EXPECT_EQ(sink->Init(&allocator, &sinkContext, nullptr, sinkFormat), AK_Success);
        EXPECT_EQ(sinkFormat.uSampleRate, server.Settings().rate);
        EXPECT_EQ(sinkFormat.GetNumChannels(), kPorts);
        EXPECT_EQ(sink->Reset(), AK_Success);
        return sink;
    }
    // Once the engine has stopped, the ring drains to the device.
    std::vector<std::vector<float>> DrainedRecording()
    {
        EXPECT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + kDrainFrames, 5000));
        return capture->Recording();
    }
    void TermAndExpectNothingLeft(ProbeSink* sink)
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_TRUE(PortsMatching("^Vantrel").empty());
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
};

TEST_F(JackPlayback, PlaysEveryFrameInOrderOnThePortOfItsChannel)
{
    OpenCapture(kPorts);
    ProbeSink* sink = StartSink(context);
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(1500));
    EXPECT_EQ(engine.failures, 0u);
    const StreamReading reading = jack_test::ReadStream(DrainedRecording(), kPeriod);
    TermAndExpectNothingLeft(sink);

    // Every frame is silent or carries one frame number on all ports.
    ExpectNoGarbledFrames(reading);
    EXPECT_EQ(reading.faded, 0u) << "the ring had drained before Term";
    const unsigned xruns = capture->Xruns();
    if (xruns == 0) {
        // Frames 0, 1, 2 ... and every produced frame once.
        EXPECT_TRUE(reading.jumps.empty()) << reading.jumps.size() << " jumps, the first at recorded frame "
                                           << reading.jumps[0];
        EXPECT_EQ(reading.sound, engine.produced);
        if (engine.starvation == 0) {
            EXPECT_EQ(reading.innerSilence, 0u) << "silence within the stream though the ring never ran short";
        }
    } else {
        // A late graph may cost the capture a cycle; order and ports still hold.
        EXPECT_LE(reading.jumps.size(), 2u * xruns);
        EXPECT_GE(reading.sound * 2, engine.produced);
    }
    EXPECT_GT(engine.produced, AkUInt64(48000)) << "a second of sound was produced";
}

TEST_F(JackPlayback, ResetWhilePlayingRestartsWithAnEmptyRing)
{
    OpenCapture(kPorts);
    ProbeSink* sink = StartSink(context);
    EngineFeed before{sink, &context, kPorts};
    RunEngines({&before}, kEngineFrames, milliseconds(500));

    ASSERT_EQ(sink->Reset(), AK_Success);
    const size_t resetAt = capture->FramesRecorded();
    // After the restart the engine numbers its frames from kAfter on.
    constexpr AkUInt64 kAfter = 1u << 19;
    EngineFeed after{sink, &context, kPorts};
    after.sample = [](AkUInt64 n, AkUInt32 c) { return Sample(kAfter + n, c); };
    RunEngines({&after}, kEngineFrames, milliseconds(500));
    const StreamReading reading = jack_test::ReadStream(DrainedRecording(), kPeriod);
    TermAndExpectNothingLeft(sink);

    EXPECT_EQ(before.failures + after.failures, 0u);
    ExpectNoGarbledFrames(reading);
    EXPECT_LT(reading.faded, size_t(kPeriod)) << "at most one period fades out";
    // Nothing of the stream before the Reset plays after it returned (one
    // cycle may still be on its way to the capture).
    size_t stale = 0;
    for (size_t k = resetAt + 2 * kPeriod; k < reading.frames.size(); ++k)
        if (reading.frames[k].kind != StreamReading::Frame::Silent &&
            reading.frames[k].kind != StreamReading::Frame::Garbled && reading.frames[k].n < kAfter)
            ++stale;
    EXPECT_EQ(stale, 0u);
    if (capture->Xruns() == 0) {
        // 0, 1, ... then kAfter, kAfter + 1, ... to the last frame produced.
        ASSERT_EQ(reading.jumps.size(), 1u);
        EXPECT_EQ(reading.frames[reading.jumps[0]].n, kAfter);
        EXPECT_GE(reading.jumps[0], resetAt - 2 * kPeriod);
        EXPECT_EQ(reading.frames.back().kind, StreamReading::Frame::Silent);
        AkUInt64 lastAfter = 0;
        for (const StreamReading::Frame& frame : reading.frames)
            if (frame.kind == StreamReading::Frame::Sound)
                lastAfter = frame.n;
        EXPECT_EQ(lastAfter, kAfter + after.produced - 1) << "every frame after the restart arrived";
    }
}

// The sink with the ring's write position readable too.
class RingProbeSink : public ProbeSink {
public:
    AkUInt64 WritePos() const { return m_writePos.load(); }
};

// Init activates the client, Reset connects its ports: the cycles in between
// play silence and leave the ring alone, even with the engine's frames in it,
// so none of them is read into ports that lead nowhere. After Reset the
// device's first sound is the engine's frame 0.
TEST_F(JackPlayback, UntilResetConnectsThePortsCyclesLeaveTheRingAlone)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    auto* sink = AK_PLUGIN_NEW(&allocator, RingProbeSink());
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    const AkUInt32 period = sink->DeviceBufferFrames();

    // The engine fills the ring before the stream is started.
    AkUInt32 count = 0;
    ASSERT_EQ(sink->IsDataNeeded(count), AK_Success);
    ASSERT_GT(count, 0u);
    vantrel_test::TestAudioBuffer buffer(kPorts, kEngineFrames, kEngineFrames);
    for (AkUInt32 i = 0; i < count; ++i) {
        buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return Sample(AkUInt64(i) * kEngineFrames + k, c); });
        sink->Consume(&buffer, AkRamp());
    }
    sink->OnFrameEnd();
    const AkUInt64 written = sink->WritePos();
    ASSERT_EQ(written, AkUInt64(count) * kEngineFrames);
    // Sixteen cycles of the graph the sink's client is active in.
    ASSERT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + 16 * period, 5000));
    EXPECT_EQ(sink->ReadPos(), 0u) << "an unconnected client read the ring";
    EXPECT_EQ(sink->WritePos(), written);

    ASSERT_EQ(sink->Reset(), AK_Success);
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(500));
    EXPECT_EQ(engine.failures, 0u);
    const StreamReading reading = jack_test::ReadStream(DrainedRecording(), period);
    TermAndExpectNothingLeft(sink);

    ExpectNoGarbledFrames(reading);
    size_t first = 0;
    while (first < reading.frames.size() && reading.frames[first].kind == StreamReading::Frame::Silent)
        ++first;
    ASSERT_LT(first, reading.frames.size()) << "nothing played";
    EXPECT_EQ(reading.frames[first].kind, StreamReading::Frame::Sound);
    EXPECT_EQ(reading.frames[first].n, 0u) << "the device's first frame after connection";
    if (capture->Xruns() == 0) {
        EXPECT_TRUE(reading.jumps.empty());
        EXPECT_EQ(reading.sound, engine.produced);
    }
}

// The faded runs of a recording: each maximal run of faded frames, with
// where it starts, its length and what follows it.
struct FadedRun {
    size_t start;
    size_t length;
    AkUInt64 firstN;
    StreamReading::Frame::Kind next;
};
std::vector<FadedRun> FadedRuns(const StreamReading& reading)
{
    std::vector<FadedRun> runs;
    for (size_t k = 0; k < reading.frames.size(); ++k) {
        if (reading.frames[k].kind != StreamReading::Frame::Faded)
            continue;
        FadedRun run{k, 0, reading.frames[k].n, StreamReading::Frame::Garbled};
        while (k < reading.frames.size() && reading.frames[k].kind == StreamReading::Frame::Faded) {
            ++run.length;
            ++k;
        }
        if (k < reading.frames.size())
            run.next = reading.frames[k].kind;
        runs.push_back(run);
    }
    return runs;
}

// A Reset restarts the stream as Init's first one started it: running. The
// next stop fades the last period to silence (frame i of n by
// (n - 1 - i) / n, the last one silent), and a device clock that stops is
// noticed: the pause is reported as starvation and, once the clock has been
// still for two seconds, IsDataNeeded fails.
TEST_F(JackPlayback, AfterAResetTheStreamFadesAtItsStopAndItsClockIsWatched)
{
    OpenCapture(kPorts, 12);
    ProbeSink* sink = StartSink(context);
    const AkUInt32 period = sink->DeviceBufferFrames();
    // Each restart's engine numbers its frames from a base of its own.
    constexpr AkUInt64 kSecond = 1u << 18;
    constexpr AkUInt64 kThird = 1u << 19;
    EngineFeed first{sink, &context, kPorts};
    RunEngines({&first}, kEngineFrames, milliseconds(400));
    ASSERT_EQ(sink->Reset(), AK_Success);
    EngineFeed second{sink, &context, kPorts};
    second.sample = [](AkUInt64 n, AkUInt32 c) { return Sample(kSecond + n, c); };
    RunEngines({&second}, kEngineFrames, milliseconds(400));
    ASSERT_EQ(sink->Reset(), AK_Success);
    const size_t thirdAt = capture->FramesRecorded();
    EngineFeed third{sink, &context, kPorts};
    third.sample = [](AkUInt64 n, AkUInt32 c) { return Sample(kThird + n, c); };
    RunEngines({&third}, kEngineFrames, milliseconds(400));
    EXPECT_EQ(first.failures + second.failures + third.failures, 0u);
    const StreamReading reading = jack_test::ReadStream(capture->Recording(), period);

    // Both stops faded their stream's last period, which then fell silent.
    ExpectNoGarbledFrames(reading);
    if (capture->Xruns() == 0) {
        const std::vector<FadedRun> runs = FadedRuns(reading);
        EXPECT_EQ(runs.size(), 2u) << "one fade at each stop";
        for (const FadedRun& run : runs) {
            EXPECT_EQ(run.length, size_t(period) - 1) << "at " << run.start;
            EXPECT_EQ(run.start % period, 0u) << "a whole period fades";
            EXPECT_EQ(run.next, StreamReading::Frame::Silent) << "its last frame is silent";
        }
        if (runs.size() == 2) {
            EXPECT_LT(runs[0].firstN, kSecond) << "the first stream faded at the first Reset";
            EXPECT_GE(runs[1].firstN, kSecond) << "the stream started by a Reset faded at the next";
            EXPECT_LT(runs[1].firstN, kThird);
            EXPECT_LT(runs[1].start, thirdAt + 2 * period) << "played before the last Reset returned";
        }
    }

    // Then the server pauses: its clock stops under the running stream.
    sink->ResetStarved();
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    const auto pausedAt = steady_clock::now();
    RunEngines({&third}, kEngineFrames, milliseconds(5000), true);
    const auto toldAt = steady_clock::now();
    const bool starved = sink->IsStarved();
    kill(server.Pid(), SIGCONT);
    EXPECT_EQ(third.failures, 1u) << "a still clock loses the device";
    EXPECT_GE(toldAt - pausedAt, milliseconds(2000)) << "not before two seconds of a still clock";
    EXPECT_TRUE(starved) << "the pause was reported as starvation";
    AkUInt32 count = 0;
    EXPECT_NE(sink->IsDataNeeded(count), AK_Success);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST_F(JackPlayback, ASecondSinkOnTheSameDeviceIsMixedInAndLeavesTheFirstPlaying)
{
    OpenCapture(kPorts);
    ProbeSink* first = StartSink(context);
    EngineFeed one{first, &context, kPorts};
    RunEngines({&one}, kEngineFrames, milliseconds(300));

    // The second sink plays a constant of its own per port, larger than any
    // of the first one's samples, so each recorded frame tells both apart.
    const std::vector<float> constant = {4194304.0f, 8388608.0f, 12582912.0f}; // 2^22 (c + 1)
    vantrel_test::TestSinkContext secondContext;
    ProbeSink* second = StartSink(secondContext);
    const std::vector<std::string> ports = PortsMatching("^Vantrel");
    ASSERT_EQ(ports.size(), 2 * kPorts);
    const auto clientOf = [](const std::string& port) { return port.substr(0, port.rfind(':')); };
    EXPECT_NE(clientOf(ports.front()), clientOf(ports.back())) << "the server named the second client apart";
    EngineFeed two{second, &secondContext, kPorts};
    two.sample = [&](AkUInt64, AkUInt32 c) { return constant[c]; };
    RunEngines({&one, &two}, kEngineFrames, milliseconds(700));
    // The second sink's ring runs dry before it stops, so its stop cuts nothing.
    two.fed = false;
    RunEngines({&one, &two}, kEngineFrames, milliseconds(200));
    EXPECT_EQ(second->Term(&allocator), AK_Success);
    const size_t termAt = capture->FramesRecorded();
    EXPECT_EQ(PortsMatching("^Vantrel").size(), kPorts);
    RunEngines({&one}, kEngineFrames, milliseconds(500));
    const StreamReading reading = jack_test::ReadStream(DrainedRecording(), kPeriod, 0, constant);
    TermAndExpectNothingLeft(first);

    EXPECT_EQ(one.failures + two.failures, 0u);
    ExpectNoGarbledFrames(reading);
    size_t mixed = 0;
    size_t secondAfterTerm = 0;
    size_t firstAfterTerm = 0;
    for (size_t k = 0; k < reading.frames.size(); ++k) {
        const StreamReading::Frame& frame = reading.frames[k];
        const bool firstSounds = frame.kind == StreamReading::Frame::Sound;
        mixed += frame.extra && firstSounds;
        secondAfterTerm += k >= termAt && frame.extra;
        firstAfterTerm += k >= termAt && firstSounds;
    }
    EXPECT_GT(mixed, kDrainFrames) << "both sinks sounded together for a while";
    EXPECT_EQ(secondAfterTerm, 0u);
    EXPECT_GT(firstAfterTerm, kDrainFrames) << "the first sink played on";
    if (capture->Xruns() == 0) {
        EXPECT_TRUE(reading.jumps.empty()) << "the first sink's frames stay consecutive throughout";
        EXPECT_EQ(reading.sound, one.produced);
    }
}

} // namespace
