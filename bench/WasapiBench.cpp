// The WASAPI path's per-buffer work: PushBuffer on the engine's thread (one
// engine buffer with its gain ramp into the interleaved ring, under the lock)
// and the render thread's copy of the same frames out of the ring into the
// endpoint buffer. Each case is paired with a memcpy of the same bytes,
// measured in the same run; the summary gives nanoseconds per sample and the
// ratio to that memcpy.
#include <benchmark/benchmark.h>

#include "TimingReporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

enum Operation { kPushBuffer, kRenderCopy, kMemcpy };
const char* const kNames[] = {"PushBuffer", "RenderCopy", "memcpy"};

void RunCase(benchmark::State& state)
{
    const auto operation = Operation(state.range(0));
    const auto channels = AkUInt32(state.range(1));
    const auto frames = AkUInt16(state.range(2));
    const size_t samples = size_t(channels) * frames;

    fakewin::World& world = fakewin::World::Get();
    world.Reset();
    fakewin::Endpoint endpoint;
    endpoint.channels = WORD(channels);
    world.AddEndpoint(endpoint);
    world.SetDefaultEndpoint(0);
    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    WasapiBackend backend;
    if (backend.Init(&allocator, &context, 0, 48000, frames, false, format) != AK_Success) {
        state.SkipWithError("backend Init failed");
        return;
    }
    TestAudioBuffer buffer(channels, frames, frames);
    buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c) * 0.01f + float(k) * 0.0001f; });
    std::vector<float> endpointBuffer(samples);
    std::vector<float> source(samples, 0.5f);

    for (auto _ : state) {
        switch (operation) {
        case kPushBuffer:
            WasapiBackendProbe::Empty(backend); // the render thread took everything
            backend.PushBuffer(&buffer, AkRamp(0.5f, 1.0f));
            break;
        case kRenderCopy:
            WasapiBackendProbe::MarkStored(backend, frames);
            WasapiBackendProbe::Take(backend, endpointBuffer.data(), frames);
            break;
        case kMemcpy:
            std::memcpy(endpointBuffer.data(), source.data(), samples * sizeof(float));
            break;
        }
        benchmark::DoNotOptimize(endpointBuffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
    backend.Close();
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int channels : {2, 8})
        for (int frames : {256, 512, 1024})
            for (int op : {kPushBuffer, kRenderCopy, kMemcpy})
                b->Args({op, channels, frames});
    b->ArgNames({"op", "channels", "frames"});
}

BENCHMARK(RunCase)->Apply(Arguments);

class SummaryReporter : public TimingReporter {
public:
    void Summary() const
    {
        std::printf("\n%-11s %8s %7s %12s %10s\n", "operation", "channels", "frames", "ns/sample", "x memcpy");
        for (int channels : {2, 8})
            for (int frames : {256, 512, 1024}) {
                const double samples = double(channels) * frames;
                const double copy = Lookup(kMemcpy, channels, frames);
                for (int op : {kPushBuffer, kRenderCopy, kMemcpy}) {
                    const double ns = Lookup(op, channels, frames);
                    std::printf("%-11s %8d %7d %12.3f %10.2f\n", kNames[op], channels, frames, ns / samples,
                                ns / copy);
                }
            }
    }

private:
    double Lookup(int op, int channels, int frames) const
    {
        const std::string name = "RunCase/op:" + std::to_string(op) + "/channels:" + std::to_string(channels) +
                                 "/frames:" + std::to_string(frames);
        return Ns(name);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary();
    fakewin::World::Get().Reset();
    return 0;
}
