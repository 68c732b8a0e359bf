// An engine thread and a device thread meet in the frame ring for real: the
// device takes a period at its own pace and wakes the engine, the engine runs
// a tick whenever the ring wants data. Every sample carries its frame number
// and channel, so the device side can prove what arrived.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../support/CoreOnlySink.h"
#include "EngineTicks.h"

using namespace std::chrono;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

constexpr AkUInt32 kChannels = 6;
constexpr AkUInt16 kEngineFrames = 512;
constexpr AkUInt32 kPeriodFrames = 192;
constexpr AkUInt32 kSampleRate = 48000;

float Encode(AkUInt64 frame, AkUInt32 channel)
{
    return float(frame * 8 + channel + 1);
}

struct DeviceReport {
    AkUInt64 dataFrames = 0;
    AkUInt64 shortFrames = 0;
    AkUInt64 primingFrames = 0;
    AkUInt64 periods = 0;
    std::string firstError;
};

// How the engine thread meets the device. Woken: it sleeps until the device
// signals and asks how many buffers the ring wants. Polling: it never looks at
// the signal, runs at its own uneven pace and every third round pushes a
// buffer without asking, so nothing but the ring's own positions orders its
// writes after the device's reads.
enum class Engine { Woken, Polling };

class RingStream : public testing::TestWithParam<std::tuple<RingLayout, Engine>> {};

INSTANTIATE_TEST_SUITE_P(LayoutsAndEngines, RingStream,
                         testing::Combine(testing::Values(RingLayout::Interleaved, RingLayout::Planar),
                                          testing::Values(Engine::Woken, Engine::Polling)),
                         [](const testing::TestParamInfo<std::tuple<RingLayout, Engine>>& param) {
                             return std::string(std::get<0>(param.param) == RingLayout::Interleaved ? "Interleaved"
                                                                                                    : "Planar") +
                                    (std::get<1>(param.param) == Engine::Woken ? "Woken" : "Polling");
                         });

// The polling engine. Consume stores what fits and drops the rest, so the
// frame numbering follows what the write position says was stored; a tick
// ends only once it stored a whole engine buffer, so OnFrameEnd never pads.
vantrel_test::EngineRun RunPollingEngine(CoreOnlySink& sink, milliseconds duration)
{
    TestAudioBuffer buffer(kChannels, kEngineFrames, kEngineFrames);
    vantrel_test::EngineRun run;
    AkUInt64 storedThisTick = 0;
    const auto end = steady_clock::now() + duration;
    for (unsigned round = 0; steady_clock::now() < end; ++round) {
        std::this_thread::sleep_for(microseconds(50 + 137 * (round % 7)));
        AkUInt32 count = 1;
        if (round % 3 != 0 && sink.IsDataNeeded(count) != AK_Success)
            ++run.failures;
        for (AkUInt32 i = 0; i < count; ++i) {
            buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return Encode(run.produced + k, c); });
            const AkUInt64 before = sink.WritePos();
            sink.Consume(&buffer, AkRamp());
            run.produced += sink.WritePos() - before;
            storedThisTick += sink.WritePos() - before;
        }
        if (storedThisTick >= kEngineFrames) {
            sink.OnFrameEnd();
            storedThisTick = 0;
        }
        if (sink.IsStarved()) {
            ++run.starvation;
            sink.ResetStarved();
        }
    }
    return run;
}

TEST_P(RingStream, FramesArriveInOrderWithSilenceOnlyWhereTheRingRanShort)
{
    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    AkAudioFormat format;
    CoreOnlySink::Device device;
    device.numChannels = kChannels;
    device.periodFrames = kPeriodFrames;
    device.sampleRate = kSampleRate;
    const Engine engineKind = std::get<1>(GetParam());
    CoreOnlySink* sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(std::get<0>(GetParam()), device));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);

    std::atomic<bool> stop{false};
    DeviceReport report;
    std::thread deviceThread([&] {
        std::vector<std::vector<float>> out(kChannels, std::vector<float>(kPeriodFrames));
        std::vector<float*> pointers;
        for (auto& channel : out)
            pointers.push_back(channel.data());
        AkUInt64 expected = 0;
        AkUInt64 ringPosition = 0;
        const auto period = nanoseconds(1000000000LL * kPeriodFrames / kSampleRate);
        auto next = steady_clock::now();
        while (!stop.load()) {
            next += period;
            std::this_thread::sleep_until(next);
            const AkUInt64 before = sink->ReadPos();
            sink->RenderPeriod(pointers.data(), kChannels, kPeriodFrames);
            const AkUInt64 taken = sink->ReadPos() - before;
            ++report.periods;
            for (AkUInt32 k = 0; k < kPeriodFrames && report.firstError.empty(); ++k, ++ringPosition) {
                if (k >= taken) {
                    --ringPosition;
                    ++report.shortFrames;
                    for (AkUInt32 c = 0; c < kChannels; ++c)
                        if (out[c][k] != 0.0f)
                            report.firstError = "a short period was not padded with silence";
                    continue;
                }
                if (ringPosition < kPeriodFrames) {
                    ++report.primingFrames;
                    if (out[0][k] != 0.0f)
                        report.firstError = "the priming period was not silent";
                    continue;
                }
                for (AkUInt32 c = 0; c < kChannels; ++c)
                    if (out[c][k] != Encode(expected, c))
                        report.firstError = "frame " + std::to_string(expected) + " channel " + std::to_string(c) +
                                            " arrived as " + std::to_string(out[c][k]);
                ++expected;
                ++report.dataFrames;
            }
        }
    });

    // The engine: woken by the device's signal, a tick whenever the ring wants data.
    const vantrel_test::EngineRun engine =
        engineKind == Engine::Woken
            ? vantrel_test::RunEngineTicks(*sink, context, kChannels, kEngineFrames, seconds(2), Encode)
            : RunPollingEngine(*sink, seconds(2));
    stop.store(true);
    deviceThread.join();
    sink->Stop();

    EXPECT_EQ(report.firstError, "");
    EXPECT_EQ(engine.failures, 0u);
    EXPECT_EQ(report.primingFrames, kPeriodFrames);
    EXPECT_GT(report.dataFrames, AkUInt64(kSampleRate)) << "at least a second of sound got through";
    // Nothing was lost: every produced frame was delivered or is still in the ring.
    EXPECT_EQ(report.dataFrames + (sink->WritePos() - sink->ReadPos()), engine.produced);
    EXPECT_EQ(context.Signals(), report.periods);
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
