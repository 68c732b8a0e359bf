// A stream whose server changes its period, or ends, or whose device leaves
// the server, under it: the engine learns it from IsDataNeeded, Reset refuses
// to restart it, and Term still closes everything without hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <ostream>
#include <thread>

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

enum class Loss { PeriodChange, ServerEnd, DeviceLeaves };

void PrintTo(Loss loss, std::ostream* out)
{
    *out << (loss == Loss::PeriodChange ? "period change" : loss == Loss::ServerEnd ? "server end" : "device leaves");
}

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
    case Loss::PeriodChange:
        ASSERT_TRUE(server.SetBufferSize(2 * server.Settings().period)) << server.Log();
        break;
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

INSTANTIATE_TEST_SUITE_P(Causes, JackStreamLoss,
                         testing::Values(Loss::PeriodChange, Loss::ServerEnd, Loss::DeviceLeaves),
                         [](const testing::TestParamInfo<Loss>& cause) {
                             return cause.param == Loss::PeriodChange ? "PeriodChange"
                                    : cause.param == Loss::ServerEnd  ? "ServerEnd"
                                                                      : "DeviceLeaves";
                         });

} // namespace
