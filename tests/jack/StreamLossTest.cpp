// A stream whose server ends, or whose device leaves the server, under it:
// the engine learns it from IsDataNeeded, Reset refuses to restart it, and
// Term still closes everything without hanging. The server's end is told
// promptly, and the sink closes its client itself before anything opens
// another. (A changed period is followed: PeriodChangeTest.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "../../SoundEnginePlugin/JackPortCatalogue.h"
#include "JackFixtures.h"

using namespace std::chrono;
using jack_test::EngineFeed;
using jack_test::ExpectedId;
using jack_test::JackServerTest;
using jack_test::PortsMatching;
using jack_test::ProbeSink;
using jack_test::RunEngines;

namespace {

constexpr AkUInt32 kPorts = 3;
constexpr AkUInt16 kEngineFrames = 512;

enum class Loss { ServerEnd, DeviceLeaves };

void PrintTo(Loss loss, std::ostream* out)
{
    *out << (loss == Loss::ServerEnd ? "server end" : "device leaves");
}

// The sink with a view of whether its client is still open.
class ClientProbeSink : public ProbeSink {
public:
    bool ClientOpen()
    {
        std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
        return m_slot.client != nullptr;
    }
};

class JackStreamLoss : public JackServerTest, public testing::WithParamInterface<Loss> {};

// Term on a thread of its own: a Term that hangs ends the test program
// instead of the test run.
AKRESULT TermWithin(ProbeSink* sink, AK::IAkPluginMemAlloc& allocator, seconds bound)
{
    std::packaged_task<AKRESULT()> term([&] { return sink->Term(&allocator); });
    std::future<AKRESULT> result = term.get_future();
    std::thread thread(std::move(term));
    if (result.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "Term has not returned after %lld s\n", static_cast<long long>(bound.count()));
        std::abort();
    }
    thread.join();
    return result.get();
}

TEST_P(JackStreamLoss, FailsIsDataNeededAndTermClosesEverything)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    ASSERT_EQ(engine.failures, 0u) << "the stream plays before anything changes";
    ASSERT_GT(sink->ReadPos(), 0u);

    switch (GetParam()) {
    case Loss::ServerEnd:
        server.Stop();
        break;
    case Loss::DeviceLeaves:
        capture->Close();
        break;
    }
    RunEngines({&engine}, kEngineFrames, milliseconds(2000), true);
    EXPECT_EQ(engine.failures, 1u) << "IsDataNeeded fails within 2 s";
    AkUInt32 count = 0;
    EXPECT_NE(sink->IsDataNeeded(count), AK_Success) << "and keeps failing";
    EXPECT_NE(sink->Reset(), AK_Success) << "a lost stream is not restarted";
    // The engine may ask for the devices before it ends the output: with the
    // server gone, libjack then frees the clients it had, the sink's among
    // them (the capture client of the test is closed first).
    capture.reset();
    AkUInt32 devices = 0;
    GetVantrelJackDeviceList(devices, nullptr);

    EXPECT_EQ(TermWithin(sink, allocator, seconds(10)), AK_Success);
    if (server.Running()) {
        EXPECT_TRUE(PortsMatching("^Vantrel").empty());
    }
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// The device leaves between Init and Reset: Reset fails (its ports cannot be
// connected, or the device is already known lost), and Term still leaves no
// port, client or allocation behind.
TEST_F(JackServerTest, ResetFailsWhenTheDeviceLeftBeforeItAndTermLeavesNothing)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    ProbeSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    capture->Close();
    EXPECT_NE(sink->Reset(), AK_Success);
    EXPECT_EQ(TermWithin(sink, allocator, seconds(10)), AK_Success);
    EXPECT_TRUE(PortsMatching("^Vantrel").empty());
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// The server ends while the stream plays: the engine is told well within the
// clock-stall watch's 300 ms (by the shutdown notice), and the sink closes
// its client on its own, before the test or the engine opens any client
// (jackd's libjack would free it then; PipeWire's never would).
TEST_F(JackServerTest, TheServersEndIsToldPromptlyAndTheSinkClosesItsClientBeforeAnyOpening)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    auto* sink = AK_PLUGIN_NEW(&allocator, ClientProbeSink());
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    ASSERT_EQ(engine.failures, 0u);
    ASSERT_TRUE(sink->ClientOpen());

    // The server is stopped from another thread while the engine plays here.
    steady_clock::time_point stopAt;
    std::thread stopper([&] {
        stopAt = steady_clock::now();
        server.Stop();
    });
    RunEngines({&engine}, kEngineFrames, milliseconds(2000), true);
    const auto toldAt = steady_clock::now();
    const auto closeDeadline = toldAt + seconds(2);
    while (sink->ClientOpen() && steady_clock::now() < closeDeadline)
        std::this_thread::sleep_for(milliseconds(1));
    const auto closedAt = steady_clock::now();
    stopper.join();
    const double told = duration<double, std::milli>(toldAt - stopAt).count();
    const double closed = duration<double, std::milli>(closedAt - stopAt).count();
    std::printf("server end: engine told after %.1f ms, client closed after %.1f ms\n", told, closed);
    ASSERT_EQ(engine.failures, 1u) << "IsDataNeeded fails";
    EXPECT_LT(told, 250.0) << "the shutdown notice, not the clock-stall watch, told the engine";
    EXPECT_FALSE(sink->ClientOpen()) << "the sink closed its client without any other opening";
    EXPECT_NE(sink->Reset(), AK_Success);

    capture.reset();
    EXPECT_EQ(TermWithin(sink, allocator, seconds(10)), AK_Success);
    // The engine's next device list opens a client of libjack's: nothing of
    // the sink's is left for it to free or to touch.
    AkUInt32 devices = 0;
    GetVantrelJackDeviceList(devices, nullptr);
    EXPECT_EQ(devices, 0u);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

// The sink with its server notifications delivered by the test, as libjack's
// notification thread delivers them: a server keeps its rate and runs on,
// so only a delivered notice can show what the sink makes of one by itself.
class NoticeSink : public ProbeSink {
public:
    // On a thread of its own, like libjack's, which has returned when this does.
    void DeliverRate(jack_nframes_t rate)
    {
        std::thread([this, rate] { SampleRateCallback(rate, this); }).join();
    }
    void DeliverShutdown(bool plain)
    {
        std::thread([this, plain] {
            if (plain)
                PlainShutdownCallback(this);
            else
                ShutdownCallback(JackFailure, "server ended", this);
        }).join();
    }
};

// Starts a sink on the capture client's ports and plays it until it runs.
NoticeSink* StartPlaying(vantrel_test::TestAllocator& allocator,
                         vantrel_test::TestSinkContext& context, AkAudioFormat& format, EngineFeed& engine)
{
    auto* sink = AK_PLUGIN_NEW(&allocator, NoticeSink());
    EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    EXPECT_EQ(sink->Reset(), AK_Success);
    engine.sink = sink;
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    EXPECT_EQ(engine.failures, 0u) << "the stream plays before the notice";
    EXPECT_GT(sink->ReadPos(), 0u);
    return sink;
}

// A rate notice with any rate but the stream's loses the stream: the very
// next IsDataNeeded fails, while the device's clock runs on and no watch of
// it could have noticed anything. The stream's own rate changes nothing.
TEST_F(JackServerTest, ARateNoticeOtherThanTheStreamsLosesItAtOnceItsOwnRateNothing)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    const AkUInt32 rate = server.Settings().rate;
    struct Case {
        AkUInt32 notified;
        bool lost;
    };
    const Case cases[] = {{rate, false}, {rate - 1, true}, {rate + 1, true}, {44100, true}, {2 * rate, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("notice of " + std::to_string(c.notified) + " Hz on a " + std::to_string(rate) + " Hz stream");
        EngineFeed engine{nullptr, &context, kPorts};
        NoticeSink* sink = StartPlaying(allocator, context, format, engine);
        ASSERT_EQ(format.uSampleRate, rate);
        sink->DeliverRate(c.notified);
        AkUInt32 count = 0;
        EXPECT_EQ(sink->IsDataNeeded(count), c.lost ? AK_Fail : AK_Success);
        if (c.lost) {
            EXPECT_NE(sink->Reset(), AK_Success) << "a lost stream is not restarted";
        } else {
            RunEngines({&engine}, kEngineFrames, milliseconds(300));
            EXPECT_EQ(engine.failures, 0u) << "the stream plays on";
            EXPECT_EQ(sink->Reset(), AK_Success);
        }
        EXPECT_EQ(TermWithin(sink, allocator, seconds(10)), AK_Success);
        EXPECT_TRUE(PortsMatching("^Vantrel").empty());
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
}

// The shutdown notice alone tells the engine: the server here runs on, so
// the device's clock never stops and no watch of it could tell the very next
// IsDataNeeded. Either callback libjack may call (jackd's calls the
// informative one, PipeWire's the plain one) does it; the sink still closes
// its client and Term leaves nothing behind.
TEST_F(JackServerTest, TheShutdownNoticeAloneLosesTheStreamAtOnce)
{
    OpenCapture(kPorts);
    context.outputId = ExpectedId(capture->ClientName());
    context.SetMaxBufferLength(kEngineFrames);
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "jack_on_shutdown's callback" : "jack_on_info_shutdown's callback");
        EngineFeed engine{nullptr, &context, kPorts};
        NoticeSink* sink = StartPlaying(allocator, context, format, engine);
        sink->DeliverShutdown(plain);
        AkUInt32 count = 0;
        EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
        EXPECT_NE(sink->Reset(), AK_Success) << "a lost stream is not restarted";
        EXPECT_EQ(TermWithin(sink, allocator, seconds(10)), AK_Success);
        EXPECT_TRUE(PortsMatching("^Vantrel").empty());
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, JackStreamLoss,
                         testing::Values(Loss::ServerEnd, Loss::DeviceLeaves),
                         [](const testing::TestParamInfo<Loss>& cause) {
                             return cause.param == Loss::ServerEnd ? "ServerEnd" : "DeviceLeaves";
                         });

} // namespace
