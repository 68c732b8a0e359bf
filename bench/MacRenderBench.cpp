// The macOS render callback: one device cycle of non-interleaved float buffers
// taken from a full planar ring, at several channel counts and cycle lengths.
// Each case is paired with a memcpy of the same bytes, measured in the same
// run; the summary gives nanoseconds per sample and the ratio to that memcpy.
#include <benchmark/benchmark.h>

#include "PlanarMemcpy.h"
#include "TimingReporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../SoundEnginePlugin/VantrelSinkMac.h"
#include "EngineDoubles.h"
#include "FakeMacWorld.h"

namespace {

constexpr int kChannelCounts[] = {2, 8, 64};
constexpr int kFrameCounts[] = {256, 512};

// The sink with a way to make frames count as stored without the engine side.
class BenchSink : public VantrelSink {
public:
    void MarkStored(AkUInt32 frames) { m_writePos.store(m_writePos.load() + frames); }
};

void RenderCallback(benchmark::State& state)
{
    const auto channels = UInt32(state.range(0));
    const auto frames = UInt32(state.range(1));
    fake_macos::FakeMacWorld world;
    fake_macos::Device device;
    device.id = 10;
    device.outputStreams = {channels};
    device.bufferFrames = frames;
    world.AddDevice(device);
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    context.SetMaxBufferLength(AkUInt16(frames));
    AkAudioFormat format;
    auto* sink = AK_PLUGIN_NEW(&allocator, BenchSink());
    if (sink->Init(&allocator, &context, nullptr, format) != AK_Success || sink->Reset() != AK_Success) {
        state.SkipWithError("the sink did not open");
        return;
    }

    std::vector<float> samples(size_t(channels) * frames);
    std::vector<UInt64> listStorage((offsetof(AudioBufferList, mBuffers) + channels * sizeof(AudioBuffer)) / 8 + 1);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    list->mNumberBuffers = channels;
    AudioBuffer* buffers = list->mBuffers;
    for (UInt32 c = 0; c < channels; ++c)
        buffers[c] = AudioBuffer{1, UInt32(frames * sizeof(float)), samples.data() + size_t(c) * frames};

    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timeStamp{};
    for (auto _ : state) {
        sink->MarkStored(frames);
        VantrelSink::RenderCallback(sink, &flags, &timeStamp, 0, frames, list);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * channels * frames);
    sink->Term(&allocator);
}

using bench_cases::Memcpy;

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int channels : kChannelCounts)
        for (int frames : kFrameCounts)
            b->Args({channels, frames});
    b->ArgNames({"channels", "frames"});
}

BENCHMARK(RenderCallback)->Apply(Arguments);
BENCHMARK(Memcpy)->Apply(Arguments);

// Prints the runs as usual, then one summary line per case.
class SummaryReporter : public TimingReporter {
public:
    void Summary() const
    {
        std::printf("\n%8s %7s %22s %17s %10s\n", "channels", "frames", "RenderCallback ns/smp", "memcpy ns/smp",
                    "x memcpy");
        for (int channels : kChannelCounts)
            for (int frames : kFrameCounts) {
                const double samples = double(channels) * frames;
                const double render = Lookup("RenderCallback", channels, frames);
                const double copy = Lookup("Memcpy", channels, frames);
                std::printf("%8d %7d %22.3f %17.3f %10.2f\n", channels, frames, render / samples, copy / samples,
                            copy > 0 ? render / copy : 0.0);
            }
    }

private:
    double Lookup(const std::string& name, int channels, int frames) const
    {
        return Ns(name + "/channels:" + std::to_string(channels) + "/frames:" + std::to_string(frames));
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    return 0;
}
