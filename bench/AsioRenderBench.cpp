// RenderAsioBuffers, the ASIO driver thread's work for one half-buffer: every
// sample read from the interleaved ring and converted into the channel's ASIO
// sample type. Each case is paired with a memcpy of the bytes the driver gets
// (channels x frames x sample width) and, as a peer, libsamplerate's
// converter of a contiguous float array to 16-bit (src_float_to_short_array)
// or 32-bit integers (src_float_to_int_array) over the same number of
// samples, all measured in the same run. The summary gives nanoseconds per
// sample, the ratio to the memcpy and, for the integer types, to the peer.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include "TimingReporter.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"

using fakewin::FakeAsioConfig;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

enum Operation { kRender, kMemcpy, kSrcShort, kSrcInt };
const ASIOSampleType kTypes[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB, ASIOSTFloat64LSB};
const char* TypeName(int type)
{
    switch (type) {
    case ASIOSTInt16LSB:
        return "Int16LSB";
    case ASIOSTInt24LSB:
        return "Int24LSB";
    case ASIOSTInt32LSB:
        return "Int32LSB";
    case ASIOSTFloat32LSB:
        return "Float32LSB";
    default:
        return "Float64LSB";
    }
}
const int kChannels[] = {2, 8, 64};
const int kFrames[] = {64, 256, 1024};

// A sink open on a step-by-step fake driver whose channels all have `type`,
// with a ring full of sound; the engine buffer and the half-buffer are `frames` long.
struct AsioFixture {
    AsioFixture(ASIOSampleType type, AkUInt32 channels, AkUInt16 frames)
    {
        fakewin::World::Get().Reset();
        FakeAsioConfig config;
        config.outputs = AsioLong(channels);
        config.defaultType = type;
        config.preferredBufferSize = frames;
        config.stepByStep = true;
        driverClass = fakewin::RegisterFakeAsioDriver(L"Bench", L"Bench", vantrel_test::TestClsid(1), config);
        context.SetMaxBufferLength(frames);
        sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        AkAudioFormat format;
        sink->Init(&allocator, &context, nullptr, format);
        TestAudioBuffer buffer(channels, frames, frames);
        buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c) * 0.01f - float(k) * 0.0007f; });
        for (AkUInt32 i = 0; i < VantrelSinkProbe::Capacity(*sink) / frames; ++i)
            sink->Consume(&buffer, AkRamp(0.5f, 1.0f));
    }
    ~AsioFixture()
    {
        sink->Term(&allocator);
        fakewin::World::Get().Reset();
    }

    TestAllocator allocator;
    TestSinkContext context;
    std::shared_ptr<fakewin::FakeAsioClass> driverClass;
    VantrelSink* sink = nullptr;
};

void RunCase(benchmark::State& state)
{
    const auto operation = Operation(state.range(0));
    const auto type = ASIOSampleType(state.range(1));
    const auto channels = AkUInt32(state.range(2));
    const auto frames = AkUInt16(state.range(3));
    const size_t samples = size_t(channels) * frames;

    if (operation == kSrcShort || operation == kSrcInt) {
        std::vector<float> from(samples);
        for (size_t i = 0; i < samples; ++i)
            from[i] = float(i % channels) * 0.01f - float(i / channels) * 0.0007f;
        std::vector<short> shorts(samples);
        std::vector<int> ints(samples);
        for (auto _ : state) {
            if (operation == kSrcShort)
                src_float_to_short_array(from.data(), shorts.data(), int(samples));
            else
                src_float_to_int_array(from.data(), ints.data(), int(samples));
            benchmark::DoNotOptimize(shorts.data());
            benchmark::DoNotOptimize(ints.data());
            benchmark::ClobberMemory();
        }
    } else if (operation == kMemcpy) {
        const size_t bytes = samples * fakewin::FakeAsioDriver::SampleWidth(type);
        std::vector<unsigned char> from(bytes, 0x5A), to(bytes);
        for (auto _ : state) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
    } else {
        AsioFixture fixture(type, channels, frames);
        VantrelSink& sink = *fixture.sink;
        AsioLong half = 0;
        for (auto _ : state) {
            VantrelSinkProbe::MarkStored(sink, frames); // the half always finds a full period
            sink.RenderAsioBuffers(half);
            half ^= 1;
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples));
}

void Arguments(benchmark::internal::Benchmark* b)
{
    for (int channels : kChannels)
        for (int frames : kFrames) {
            for (ASIOSampleType type : kTypes)
                for (int op : {kRender, kMemcpy})
                    b->Args({op, type, channels, frames});
            for (int op : {kSrcShort, kSrcInt})
                b->Args({op, 0, channels, frames});
        }
    b->ArgNames({"op", "type", "channels", "frames"});
}

BENCHMARK(RunCase)->Apply(Arguments);

// Prints the runs as usual, then one summary line per case.
class SummaryReporter : public TimingReporter {
public:
    // Per case: ns per sample of the render, the memcpy and the peer, the
    // ratios, and whether the case meets its target (integer types at most
    // half the peer's time, float types at most four times the memcpy's).
    void Summary() const
    {
        std::printf("\n%-11s %8s %7s %10s %10s %10s %9s %9s %7s\n", "type", "channels", "frames", "ns/sample",
                    "memcpy", "peer", "x memcpy", "x peer", "target");
        for (ASIOSampleType type : kTypes)
            for (int channels : kChannels)
                for (int frames : kFrames) {
                    const double samples = double(channels) * frames;
                    const double render = Lookup(kRender, type, channels, frames);
                    const double copy = Lookup(kMemcpy, type, channels, frames);
                    const bool floating = type == ASIOSTFloat32LSB || type == ASIOSTFloat64LSB;
                    const double peer =
                        floating ? 0.0 : Lookup(type == ASIOSTInt16LSB ? kSrcShort : kSrcInt, 0, channels, frames);
                    const double toCopy = copy > 0 ? render / copy : 0.0;
                    const double toPeer = peer > 0 ? render / peer : 0.0;
                    const bool measured = floating ? copy > 0 : peer > 0;
                    const char* target = !measured ? "-" : (floating ? toCopy <= 4.0 : toPeer <= 0.5) ? "met" : "MISSED";
                    std::printf("%-11s %8d %7d %10.3f %10.3f %10.3f %9.2f %9.2f %7s\n", TypeName(type), channels,
                                frames, render / samples, copy / samples, peer / samples, toCopy, toPeer, target);
                }
    }

private:
    double Lookup(int op, int type, int channels, int frames) const
    {
        const std::string name = "RunCase/op:" + std::to_string(op) + "/type:" + std::to_string(type) +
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
