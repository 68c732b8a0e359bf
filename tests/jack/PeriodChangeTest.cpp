// The server changes its period under a playing stream (jack_set_buffer_size,
// as jack_bufsize does; PipeWire changes its quantum the same way): the
// stream plays on, every engine frame once and in order across the change,
// and the ring's target and the clock-stall bound follow the new period.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "JackFixtures.h"

using namespace std::chrono;
using jack_test::EngineFeed;
using jack_test::ExpectedId;
using jack_test::JackServerTest;
using jack_test::ProbeSink;
using jack_test::RunEngines;
using jack_test::StreamReading;

namespace {

constexpr AkUInt32 kPorts = 3;
// Engine buffers that no period divides, nor divide a period.
constexpr AkUInt16 kEngineFrames = 480;
constexpr AkUInt32 kRefills = 4;

// The sink with its ring's target and clock-stall bound readable.
class PeriodProbeSink : public ProbeSink {
public:
    AkUInt32 Target() const { return m_targetFill; }
    AkUInt32 Capacity() const { return m_ringCapacity; }
    long long StallBoundMs() const { return ClockStallBound().count(); }
};

// The rules, worked out here: the target holds four engine buffers and three
// periods, whichever is more; the stall bound is eight periods, at least
// 300 ms and at most 2 s.
AkUInt32 ExpectedTarget(AkUInt32 period)
{
    return std::max<AkUInt32>(kRefills * kEngineFrames, 3 * period);
}
long long ExpectedStallBoundMs(AkUInt32 period, AkUInt32 rate)
{
    const long long ms = (8LL * period * 1000 + rate - 1) / rate;
    return std::clamp(ms, 300LL, 2000LL);
}

// Every jump in the recording goes forward: no frame repeated or reordered,
// whatever cycles the capture may have missed.
size_t BackwardJumps(const StreamReading& reading)
{
    size_t backward = 0;
    AkUInt64 last = 0;
    bool any = false;
    for (const StreamReading::Frame& frame : reading.frames) {
        if (frame.kind != StreamReading::Frame::Sound && frame.kind != StreamReading::Frame::Faded)
            continue;
        backward += any && frame.n <= last;
        last = frame.n;
        any = true;
    }
    return backward;
}

class JackPeriodChange : public JackServerTest {
protected:
    // Graphs that ran late. A period change moves the frame time under the
    // cycles, which the capture client also counts as cycles it missed; jackd
    // tells of every late graph with a notice, so on jackd only notices count.
    unsigned LateGraphs() const
    {
        return server.Kind() == jack_test::ServerKind::Jackd ? capture->XrunNotices() : capture->Xruns();
    }
    PeriodProbeSink* StartSink()
    {
        context.outputId = ExpectedId(capture->ClientName());
        context.SetMaxBufferLength(kEngineFrames);
        auto* sink = AK_PLUGIN_NEW(&allocator, PeriodProbeSink());
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        EXPECT_EQ(format.uSampleRate, server.Settings().rate);
        EXPECT_EQ(sink->Reset(), AK_Success);
        return sink;
    }
    // Plays the engine on this thread for `ms` while another thread asks the
    // server for `period` frames halfway through.
    void PlayAcrossChange(EngineFeed& engine, unsigned period, unsigned ms)
    {
        std::atomic<bool> taken{false};
        std::thread change([&] {
            std::this_thread::sleep_for(milliseconds(ms / 2));
            taken = server.SetBufferSize(period);
        });
        RunEngines({&engine}, kEngineFrames, milliseconds(ms));
        change.join();
        ASSERT_TRUE(taken) << "the server took " << period << " frames; " << server.Log();
    }
    void TermAndExpectNothingLeft(ProbeSink* sink)
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_TRUE(jack_test::PortsMatching("^Vantrel").empty());
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
};

// 256 -> 1024 -> 128 -> 512 frames while the engine plays: no failure, and
// the recording holds every produced frame once, in order, on its port.
TEST_F(JackPeriodChange, EveryFrameOnceAndInOrderAcrossPeriodChanges)
{
    OpenCapture(kPorts, 10);
    PeriodProbeSink* sink = StartSink();
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    for (unsigned period : {1024u, 128u, 512u}) {
        SCOPED_TRACE(period);
        PlayAcrossChange(engine, period, 800);
        EXPECT_EQ(sink->DeviceBufferFrames(), period) << "the sink runs at the new period";
        EXPECT_EQ(sink->Target(), ExpectedTarget(period)) << "the ring's target follows the period";
        EXPECT_EQ(sink->StallBoundMs(), ExpectedStallBoundMs(period, server.Settings().rate));
    }
    EXPECT_EQ(engine.failures, 0u) << "a period change does not lose the device";
    // With the engine stopped, whatever the ring holds (at most its capacity) drains to the device.
    EXPECT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + sink->Capacity() + 9600, 5000));
    const StreamReading reading = jack_test::ReadStream(capture->Recording(), server.Settings().period);
    TermAndExpectNothingLeft(sink);

    const unsigned xruns = LateGraphs();
    EXPECT_EQ(reading.faded, 0u);
    EXPECT_EQ(BackwardJumps(reading), 0u) << "no frame repeated or reordered";
    if (xruns == 0) {
        EXPECT_EQ(reading.garbled, 0u) << reading.Garbled();
        EXPECT_TRUE(reading.jumps.empty()) << reading.jumps.size() << " jumps, the first at recorded frame "
                                           << reading.jumps[0];
        EXPECT_EQ(reading.sound, engine.produced) << "every produced frame arrived once";
        if (engine.starvation == 0) {
            EXPECT_EQ(reading.innerSilence, 0u) << "no gap within the stream";
        }
    } else {
        // A late graph may cost the capture a cycle; order still holds.
        EXPECT_LE(reading.jumps.size(), 2u * xruns);
        EXPECT_GE(reading.sound * 2, engine.produced);
    }
    EXPECT_GT(engine.produced, AkUInt64(2 * 48000)) << "two seconds of sound were produced";
}

// The largest periods: the ring was sized for 8192 frames at Init, the target
// and the stall bound grow with the period and shrink back with it, and the
// frames stay in order (a sudden larger period may find the ring short of
// it: silence, never a lost or repeated frame).
TEST_F(JackPeriodChange, ALargePeriodIsFollowedAndTheTargetShrinksBackAfterIt)
{
    OpenCapture(kPorts, 12);
    PeriodProbeSink* sink = StartSink();
    EXPECT_GE(sink->Capacity(), ExpectedTarget(VantrelSink::kLargestPeriod) + kEngineFrames)
        << "the ring holds the target of the largest period";
    EXPECT_EQ(sink->Target(), ExpectedTarget(server.Settings().period)) << "but aims at the current one";
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    PlayAcrossChange(engine, 8192, 2400);
    EXPECT_EQ(sink->DeviceBufferFrames(), 8192u);
    EXPECT_EQ(sink->Target(), ExpectedTarget(8192));
    EXPECT_EQ(sink->StallBoundMs(), ExpectedStallBoundMs(8192, server.Settings().rate));
    PlayAcrossChange(engine, 256, 800);
    EXPECT_EQ(sink->DeviceBufferFrames(), 256u);
    EXPECT_EQ(sink->Target(), ExpectedTarget(256));
    EXPECT_EQ(sink->StallBoundMs(), 300);
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + sink->Capacity() + 9600, 5000));
    const StreamReading reading = jack_test::ReadStream(capture->Recording(), server.Settings().period);
    TermAndExpectNothingLeft(sink);

    EXPECT_EQ(BackwardJumps(reading), 0u) << "no frame repeated or reordered";
    if (LateGraphs() == 0) {
        EXPECT_EQ(reading.garbled, 0u) << reading.Garbled();
        EXPECT_TRUE(reading.jumps.empty()) << "no frame lost or repeated";
        EXPECT_EQ(reading.sound, engine.produced);
    }
}

// Init announces the rate and period the graph runs at, whatever latency the
// client asks for (PIPEWIRE_LATENCY, PipeWire's node.latency, which PipeWire
// answers an inactive client with; jackd ignores it), and the stream then
// plays every frame in order at that rate.
TEST_F(JackPeriodChange, InitAnnouncesTheGraphsRateAndPeriodWhateverLatencyTheClientAsks)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    const struct {
        unsigned frames;
        unsigned rate;
    } requests[] = {{4096, 48000}, {1024, 44100}, {64, 48000}};
    for (const auto& request : requests) {
        SCOPED_TRACE(std::to_string(request.frames) + "/" + std::to_string(request.rate));
        jack_test::ClientLatencyRequest latency(request.frames, request.rate);
        auto* sink = AK_PLUGIN_NEW(&allocator, PeriodProbeSink());
        AkAudioFormat announced;
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, announced), AK_Success);
        EXPECT_EQ(announced.uSampleRate, server.Settings().rate);
        EXPECT_EQ(sink->DeviceBufferFrames(), server.Settings().period);
        EXPECT_EQ(sink->Target(), ExpectedTarget(server.Settings().period));
        ASSERT_EQ(sink->Reset(), AK_Success);
        const size_t before = capture->FramesRecorded();
        EngineFeed engine{sink, &context, kPorts};
        RunEngines({&engine}, kEngineFrames, milliseconds(400));
        EXPECT_EQ(engine.failures, 0u) << "nothing is lost when activation brings the graph's values";
        EXPECT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + sink->Capacity() + 9600, 5000));
        std::vector<std::vector<float>> recording = capture->Recording();
        for (std::vector<float>& channel : recording)
            channel.erase(channel.begin(), channel.begin() + std::ptrdiff_t(before));
        const StreamReading reading = jack_test::ReadStream(recording, server.Settings().period);
        EXPECT_EQ(sink->DeviceBufferFrames(), server.Settings().period);
        TermAndExpectNothingLeft(sink);
        EXPECT_EQ(BackwardJumps(reading), 0u);
        if (LateGraphs() == 0) {
            EXPECT_TRUE(reading.jumps.empty());
            EXPECT_EQ(reading.sound, engine.produced);
        }
    }
}

// A period change between Init and Reset: the stream starts at the new one.
TEST_F(JackPeriodChange, AChangeBeforeResetIsFollowed)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    auto* sink = AK_PLUGIN_NEW(&allocator, PeriodProbeSink());
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    EXPECT_EQ(sink->DeviceBufferFrames(), server.Settings().period);
    ASSERT_TRUE(server.SetBufferSize(1024)) << server.Log();
    ASSERT_EQ(sink->Reset(), AK_Success);
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(500));
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_EQ(sink->DeviceBufferFrames(), 1024u);
    EXPECT_EQ(sink->Target(), ExpectedTarget(1024));
    EXPECT_TRUE(capture->WaitForFrames(capture->FramesRecorded() + sink->Capacity() + 9600, 5000));
    const StreamReading reading = jack_test::ReadStream(capture->Recording(), 1024);
    TermAndExpectNothingLeft(sink);
    EXPECT_EQ(BackwardJumps(reading), 0u);
    if (LateGraphs() == 0) {
        EXPECT_TRUE(reading.jumps.empty());
        EXPECT_EQ(reading.sound, engine.produced);
    }
}

} // namespace
