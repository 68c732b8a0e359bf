// The engine thread's time for each call it hands to the ASIO stream's driver
// thread (AsioDriverThread::Run) over the fake driver, whose calls themselves
// take next to nothing: what the hand-over to the driver's apartment and back
// costs. Each benchmark times only its own call (start and stop alternate, as
// do createBuffers and disposeBuffers) and reports the longest one seen as the
// counter `longest_us`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "AsioDriverThread.h"
#include "FakeAsioDriver.h"

namespace {

void NoSwitch(AsioLong, ASIOBool) {}
void NoRate(ASIOSampleRate) {}
AsioLong NoMessage(AsioLong, AsioLong, void*, double*) { return 0; }
ASIOTime* NoTimeInfo(ASIOTime* params, AsioLong, ASIOBool) { return params; }
// A driver may call through this table for as long as its buffers exist, so it outlives every run.
ASIOCallbacks g_callbacks{NoSwitch, NoRate, NoMessage, NoTimeInfo};

const CLSID kDriverClsid{0x5A5A0001u, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

enum class Measured { Init, CreateBuffers, DisposeBuffers, Start, Stop };

// This function and those down to Release are handed to Run and executed on the driver thread.
// They have no return value: arguments and results both travel in the AsioDriverCall.
void Create(AsioDriverCall& io)
{
    // By ASIO convention a driver's class id serves as its interface id too.
    io.created = CoCreateInstance(io.clsid, nullptr, CLSCTX_INPROC_SERVER, io.clsid, reinterpret_cast<void**>(&io.driver));
}
void Init(AsioDriverCall& io) { io.initialized = io.driver->init(nullptr); }
void CreateBuffers(AsioDriverCall& io)
{
    io.error = io.driver->createBuffers(io.bufferInfos.data(), AsioLong(io.bufferInfos.size()), io.bufferFrames,
                                        io.callbacks);
}
void DisposeBuffers(AsioDriverCall& io) { io.error = io.driver->disposeBuffers(); }
void Start(AsioDriverCall& io) { io.error = io.driver->start(); }
void Stop(AsioDriverCall& io) { io.error = io.driver->stop(); }
void Release(AsioDriverCall& io)
{
    io.driver->Release();
    io.driver = nullptr;
}

// Brings one driver to the state the measured call needs, times that call once per iteration, then
// takes everything down in reverse order.
void DriverCall(benchmark::State& state, Measured measured)
{
    fakewin::World::Get().Reset();
    fakewin::FakeAsioConfig config;
    config.stepByStep = true; // no switching thread: only the calls are timed
    fakewin::RegisterFakeAsioDriver(L"bench", L"Bench", kDriverClsid, config);
    AsioDriverThread* thread = AsioDriverThread::Launch(nullptr);
    if (thread == nullptr) {
        state.SkipWithError("no driver thread");
        return;
    }
    AsioDriverCall& io = thread->Io();
    io.clsid = kDriverClsid;
    io.bufferInfos.resize(2);
    // Two output channels; the null pointers are the places for the two half-buffers that
    // createBuffers provides.
    for (AsioLong c = 0; c < 2; ++c)
        io.bufferInfos[size_t(c)] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
    io.bufferFrames = 256;
    io.callbacks = &g_callbacks;
    thread->Run(Create, AsioDriverThread::kBringUpBoundMs);
    // Starting and stopping need existing buffers, so one set made here serves the whole loop. The
    // createBuffers and disposeBuffers cases make their own in each iteration.
    if (measured == Measured::Start || measured == Measured::Stop)
        thread->Run(CreateBuffers, AsioDriverThread::kBringUpBoundMs);

    // The clock is read on this thread around Run, so the time covers the hand-over, the call
    // itself and the way back.
    auto timed = [&](AsioDriverThread::Call call) {
        const auto begin = std::chrono::steady_clock::now();
        const bool answered = thread->Run(call, AsioDriverThread::kBringUpBoundMs);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // An unanswered call marks the run as failed, so its waiting time is not reported as a
        // result.
        if (!answered)
            state.SkipWithError("the driver thread did not answer");
        return seconds;
    };
    double longest = 0.0;
    for (auto _ : state) {
        double seconds = 0.0;
        switch (measured) {
        case Measured::Init:
            seconds = timed(Init);
            break;
        case Measured::CreateBuffers:
            seconds = timed(CreateBuffers);
            // The counterpart runs outside timed(), putting the driver back so that the next
            // iteration starts from the same state.
            thread->Run(DisposeBuffers, AsioDriverThread::kTakeDownBoundMs);
            break;
        case Measured::DisposeBuffers:
            // Here the counterpart has to come first: there must be buffers to dispose of.
            thread->Run(CreateBuffers, AsioDriverThread::kBringUpBoundMs);
            seconds = timed(DisposeBuffers);
            break;
        case Measured::Start:
            seconds = timed(Start);
            thread->Run(Stop, AsioDriverThread::kTakeDownBoundMs);
            break;
        case Measured::Stop:
            thread->Run(Start, AsioDriverThread::kBringUpBoundMs);
            seconds = timed(Stop);
            break;
        }
        longest = std::max(longest, seconds);
        // Only this time counts towards the result and the choice of iteration count; the untimed
        // counterpart calls stay out of both.
        state.SetIterationTime(seconds);
    }
    // Seconds to microseconds: 0.000012 s is shown as 12. The maximum starts again at 0 each time
    // the library calls DriverCall.
    state.counters["longest_us"] = longest * 1e6;
    if (measured == Measured::Start || measured == Measured::Stop)
        thread->Run(DisposeBuffers, AsioDriverThread::kTakeDownBoundMs);
    // The driver is released on the thread that created it, so this has to come before End.
    thread->Run(Release, AsioDriverThread::kTakeDownBoundMs);
    thread->End();
    fakewin::World::Get().Reset();
}

} // namespace

// UseManualTime makes the library take the times given to SetIterationTime instead of timing the
// whole loop body.
BENCHMARK_CAPTURE(DriverCall, init, Measured::Init)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DriverCall, createBuffers, Measured::CreateBuffers)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DriverCall, start, Measured::Start)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DriverCall, stop, Measured::Stop)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DriverCall, disposeBuffers, Measured::DisposeBuffers)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
