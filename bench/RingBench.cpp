// The frame ring's per-buffer work: Consume and PushSilence on the engine side,
// one device period read on the device side, for both layouts. Each case is
// paired with a memcpy of the same bytes and, as a peer, libsamplerate's
// src_float_to_short_array and src_float_to_int_array over the same number of
// samples, all measured in the same run; the summary gives nanoseconds per
// sample and the ratio to that memcpy (Consume's target: at most 4).
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include "TimingReporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../tests/support/CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

// A single benchmark function covers every operation: its first argument selects the work, so all
// cases share the same buffers and sizes. Each run builds its own RingFixture, and the arguments
// become part of the run's name, under which the base reporter keeps the time. The summary
// rebuilds those names to find its figures, so the argument lists, their labels and the lookups
// have to change together. It can only be printed once the benchmarks have run.
enum Operation { kConsume, kPushSilence, kDevicePeriod, kMemcpy, kSrcShort, kSrcInt };
// Indexed by Operation, so the entries must stay in the enumerators' order.
const char* const kOperationNames[] = {"Consume",           "PushSilence", "DevicePeriod", "memcpy",
                                       "src_float_to_short", "src_float_to_int"};

// A sink whose engine buffer and device period are both `frames` long.
struct RingFixture {
    RingFixture(RingLayout layout, AkUInt32 channels, AkUInt16 frames)
    {
        context.SetMaxBufferLength(frames);
        CoreOnlySink::Device device;
        device.numChannels = channels;
        device.periodFrames = frames;
        sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(layout, device));
        AkAudioFormat format;
        sink->Init(&allocator, &context, nullptr, format);
    }
    // The destructor's body runs before the members are destroyed, so the allocator that created
    // the sink and the context given to Init still exist during Term.
    ~RingFixture() { sink->Term(&allocator); }

    TestAllocator allocator;
    TestSinkContext context;
    CoreOnlySink* sink = nullptr;
};

void RunCase(benchmark::State& state)
{
    const auto operation = Operation(state.range(0));
    const auto layout = RingLayout(state.range(1));
    const auto channels = AkUInt32(state.range(2));
    const auto frames = AkUInt16(state.range(3));
    const size_t samples = size_t(channels) * frames;

    RingFixture ring(layout, channels, frames);
    CoreOnlySink& sink = *ring.sink;
    TestAudioBuffer buffer(channels, frames, frames);
    buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c) * 0.01f + float(k) * 0.0001f; });
    std::vector<float> planes(samples);
    std::vector<float*> out;
    // One pointer per channel into the same block: with 2 channels of 256 frames, the second
    // starts at sample 256.
    for (AkUInt32 c = 0; c < channels; ++c)
        out.push_back(planes.data() + size_t(c) * frames);
    std::vector<float> source(samples, 0.5f);
    std::vector<short> shorts(samples);
    std::vector<int> ints(samples);

    for (auto _ : state) {
        switch (operation) {
        case kConsume:
            // Nothing else reads the ring in this case, so without this step it would fill up and
            // later iterations would no longer measure the same work.
            sink.SetReadPosForTest(sink.WritePos()); // the ring is drained between buffers
            sink.Consume(&buffer, AkRamp(0.5f, 1.0f));
            break;
        case kPushSilence:
            sink.SetReadPosForTest(sink.WritePos());
            sink.PushSilence(frames);
            break;
        case kDevicePeriod:
            // Advances the stored count without a Consume, which would otherwise be timed along
            // with the read.
            sink.MarkStoredForTest(frames);
            sink.RenderPeriod(out.data(), channels, frames);
            break;
        case kMemcpy:
            std::memcpy(planes.data(), source.data(), samples * sizeof(float));
            break;
        case kSrcShort:
            src_float_to_short_array(source.data(), shorts.data(), int(samples));
            // The converters write to arrays of their own, which the shared DoNotOptimize on
            // planes below does not cover.
            benchmark::DoNotOptimize(shorts.data());
            break;
        case kSrcInt:
            src_float_to_int_array(source.data(), ints.data(), int(samples));
            benchmark::DoNotOptimize(ints.data());
            break;
        }
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int channels : {2, 8, 32})
        for (int frames : {256, 512, 1024}) {
            for (int op : {kConsume, kPushSilence, kDevicePeriod})
                for (int layout : {int(RingLayout::Interleaved), int(RingLayout::Planar)})
                    b->Args({op, layout, channels, frames});
            // These work on flat arrays and have no layout; the 0 only fills the argument's place,
            // and the summary must look them up with the same 0.
            for (int op : {kMemcpy, kSrcShort, kSrcInt})
                b->Args({op, 0, channels, frames});
        }
    b->ArgNames({"op", "layout", "channels", "frames"});
}

BENCHMARK(RunCase)->Apply(Arguments);

// Prints the runs as usual, then one summary line per case.
class SummaryReporter : public TimingReporter {
public:
    void Summary() const
    {
        std::printf("\n%-18s %-12s %8s %7s %12s %14s\n", "operation", "layout", "channels", "frames", "ns/sample",
                    "x memcpy");
        for (int channels : {2, 8, 32})
            for (int frames : {256, 512, 1024}) {
                const double samples = double(channels) * frames;
                const double copy = Lookup(kMemcpy, 0, channels, frames);
                for (int op : {kConsume, kPushSilence, kDevicePeriod})
                    for (int layout : {0, 1}) {
                        const double ns = Lookup(op, layout, channels, frames);
                        // Both times are per iteration over the same number of samples, so their
                        // quotient is the ratio: 300 ns against a memcpy of 100 ns prints 3.00 and
                        // counts as met.
                        std::printf("%-18s %-12s %8d %7d %12.3f %14.2f%s\n", kOperationNames[op],
                                    layout == 0 ? "interleaved" : "planar", channels, frames, ns / samples,
                                    ns / copy, op == kConsume ? (ns / copy <= 4.0 ? "  met" : "  MISSED") : "");
                    }
                for (int op : {kMemcpy, kSrcShort, kSrcInt}) {
                    const double ns = Lookup(op, 0, channels, frames);
                    std::printf("%-18s %-12s %8d %7d %12.3f %14.2f\n", kOperationNames[op], "-", channels, frames,
                                ns / samples, ns / copy);
                }
            }
    }

private:
    double Lookup(int op, int layout, int channels, int frames) const
    {
        // Must match the benchmark library's naming, in the order and with the labels given to
        // ArgNames: op 0, layout 1, 2 channels and 256 frames give
        // "RunCase/op:0/layout:1/channels:2/frames:256".
        const std::string name = "RunCase/op:" + std::to_string(op) + "/layout:" + std::to_string(layout) +
                                 "/channels:" + std::to_string(channels) + "/frames:" + std::to_string(frames);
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
    return 0;
}
