// RenderAsioBuffers, the ASIO driver thread's work for one half-buffer: every
// sample read from the interleaved ring and converted into the channel's ASIO
// sample type. Each case is paired with a memcpy of the bytes the driver gets
// (channels x frames x sample width), measured in the same run; the summary
// gives nanoseconds per sample and the ratio to that memcpy.
#include <benchmark/benchmark.h>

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

enum Operation { kRender, kMemcpy };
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

    if (operation == kMemcpy) {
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
    for (ASIOSampleType type : kTypes)
        for (int channels : kChannels)
            for (int frames : kFrames)
                for (int op : {kRender, kMemcpy})
                    b->Args({op, type, channels, frames});
    b->ArgNames({"op", "type", "channels", "frames"});
}

BENCHMARK(RunCase)->Apply(Arguments);

// Prints the runs as usual, then one summary line per case.
class SummaryReporter : public TimingReporter {
public:
    void Summary() const
    {
        std::printf("\n%-11s %8s %7s %12s %14s %12s\n", "type", "channels", "frames", "ns/sample", "x memcpy",
                    "memcpy ns");
        for (ASIOSampleType type : kTypes)
            for (int channels : kChannels)
                for (int frames : kFrames) {
                    const double render = Lookup(kRender, type, channels, frames);
                    const double copy = Lookup(kMemcpy, type, channels, frames);
                    std::printf("%-11s %8d %7d %12.3f %14.2f %12.1f\n", TypeName(type), channels, frames,
                                render / (double(channels) * frames), copy > 0 ? render / copy : 0.0, copy);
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
