// The JACK process callback: one server period taken from a full planar ring
// into the ports' buffers, at several channel counts and period sizes, each
// paired with a memcpy of the same bytes measured in the same run; and the
// round trip from Reset to the first of the engine's frames at the device's
// port. Both run against a real JACK server with the dummy back end, started
// by the benchmark under a private name.
#include <benchmark/benchmark.h>

#include "PlanarMemcpy.h"
#include "TimingReporter.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../SoundEnginePlugin/VantrelSinkJack.h"
#include "CaptureClient.h"
#include "EngineDoubles.h"
#include "JackTestServer.h"

namespace {

constexpr int kChannelCounts[] = {2, 8, 64};
constexpr int kFrameCounts[] = {256, 512};

// The sink with a way to read the ring as if connected, and to make frames
// count as stored, without the engine side or an active client.
class BenchSink : public VantrelSink {
public:
    void MarkConnected() { m_connected.store(true); }
    void MarkStored(AkUInt32 frames) { m_writePos.store(m_writePos.load() + frames); }
    // The client is active from Init on: the server's thread would read the ring too.
    bool Deactivate()
    {
        std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
        return m_slot.client != nullptr && jack_deactivate(m_slot.client) == 0;
    }
};

// One server at a time, kept while the cases that want its settings run.
jack_test::JackTestServer* ServerWith(unsigned playbackPorts, unsigned period)
{
    static std::unique_ptr<jack_test::JackTestServer> server;
    if (server && server->Settings().playbackPorts == playbackPorts && server->Settings().period == period)
        return server.get();
    server.reset();
    jack_test::ServerSettings settings;
    settings.playbackPorts = playbackPorts;
    settings.period = period;
    server = std::make_unique<jack_test::JackTestServer>(settings);
    return server->Start() ? server.get() : nullptr;
}

// The callback as the server's thread calls it, on a sink whose client is
// not active, so that nothing else reads the ring.
void ProcessCallback(benchmark::State& state)
{
    const auto channels = unsigned(state.range(0));
    const auto frames = unsigned(state.range(1));
    if (ServerWith(channels, frames) == nullptr) {
        state.SkipWithError("no JACK server");
        return;
    }
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    context.SetMaxBufferLength(AkUInt16(frames));
    AkAudioFormat format;
    auto* sink = AK_PLUGIN_NEW(&allocator, BenchSink());
    if (sink->Init(&allocator, &context, nullptr, format) != AK_Success) {
        state.SkipWithError("the sink did not open");
        sink->Term(&allocator);
        return;
    }
    if (!sink->Deactivate()) {
        state.SkipWithError("the sink's client did not deactivate");
        sink->Term(&allocator);
        return;
    }
    sink->MarkConnected();
    for (auto _ : state) {
        sink->MarkStored(frames);
        VantrelSink::ProcessCallback(frames, sink);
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

// A sink freshly opened on the device, then Reset and the engine's first tick
// as the engine runs it right after (buffers of 1.0 up to the ring's target),
// until the first of those frames reaches the device's port: a capture client
// with two physical playback ports, the only device of a server that has none
// of its own. Opening and closing the sink are not timed.
void ResetToFirstFrame(benchmark::State& state)
{
    constexpr unsigned kPeriod = 256;
    constexpr AkUInt16 kEngineFrames = 512;
    if (ServerWith(0, kPeriod) == nullptr) {
        state.SkipWithError("no JACK server");
        return;
    }
    jack_test::CaptureClient device("bench-device", 2, 60 * 48000);
    if (!device.Ok()) {
        state.SkipWithError("no capture client");
        return;
    }
    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    context.SetMaxBufferLength(kEngineFrames);
    vantrel_test::TestAudioBuffer buffer(2, kEngineFrames, kEngineFrames);
    buffer.Fill([](AkUInt32, AkUInt32) { return 1.0f; });
    double resetMs = 0.0;
    for (auto _ : state) {
        AkAudioFormat format;
        auto* sink = AK_PLUGIN_NEW(&allocator, VantrelSink());
        if (sink->Init(&allocator, &context, nullptr, format) != AK_Success) {
            sink->Term(&allocator);
            state.SkipWithError("the sink did not open");
            break;
        }
        const size_t before = device.FramesRecorded();
        const auto start = std::chrono::steady_clock::now();
        const AKRESULT reset = sink->Reset();
        resetMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        AkUInt32 needed = 0;
        sink->IsDataNeeded(needed);
        for (AkUInt32 i = 0; i < needed; ++i)
            sink->Consume(&buffer, AkRamp());
        sink->OnFrameEnd();
        // Watch the recording from where it stood for the first frame of 1.0.
        size_t seen = before;
        bool arrived = false;
        while (reset == AK_Success && !arrived &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            const size_t recorded = device.FramesRecorded();
            for (; seen < recorded && !arrived; ++seen)
                arrived = device.Channel(0)[seen] == 1.0f;
            if (!arrived)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        const auto end = std::chrono::steady_clock::now();
        sink->Term(&allocator);
        if (!arrived) {
            state.SkipWithError("the first frame did not arrive");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["Reset_ms"] = state.iterations() ? resetMs / double(state.iterations()) : 0.0;
    state.counters["period_ms"] = 1000.0 * kPeriod / 48000.0;
}

BENCHMARK(ProcessCallback)->Apply(Arguments);
BENCHMARK(Memcpy)->Apply(Arguments);
BENCHMARK(ResetToFirstFrame)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

// Prints the runs as usual, then one summary line per case.
class SummaryReporter : public TimingReporter {
public:
    void Summary() const
    {
        std::printf("\n%8s %7s %23s %17s %10s\n", "channels", "frames", "ProcessCallback ns/smp", "memcpy ns/smp",
                    "x memcpy");
        for (int channels : kChannelCounts)
            for (int frames : kFrameCounts) {
                const double samples = double(channels) * frames;
                const double process = Lookup("ProcessCallback", channels, frames);
                const double copy = Lookup("Memcpy", channels, frames);
                std::printf("%8d %7d %23.3f %17.3f %10.2f\n", channels, frames, process / samples,
                            copy / samples, copy > 0 ? process / copy : 0.0);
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
