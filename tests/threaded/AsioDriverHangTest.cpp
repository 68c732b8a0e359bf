// A driver call that hangs, as in a driver whose device has vanished: the
// engine's thread gets its answer within the call's bound and goes on (the
// default device through the default WASAPI endpoint), the driver is left on
// its thread and never called again, and when it wakes later nothing breaks
// and the driver thread ends. Also: a default device whose driver cannot
// start, and a reset request from a thread Windows did not create, which the
// stream's own thread passes on to the engine.
#include <chrono>
#include <thread>

#include "WindowsTestSupport.h"

using fakewin::AsioCall;
using fakewin::FakeAsioClass;
using fakewin::FakeAsioConfig;
using fakewin::FakeAsioDriver;
using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestClsid;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

// Long enough to be a hang: only the test's EndHangs() ends it.
constexpr int kForeverMs = 600000;

template <typename Predicate>
bool WaitFor(Predicate done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class AsioDriverHang : public vantrel_test::WindowsTest {
protected:
    void SetUp() override
    {
        vantrel_test::WindowsTest::SetUp();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
    }
    std::shared_ptr<FakeAsioClass> AddDriver(FakeAsioConfig config)
    {
        return fakewin::RegisterFakeAsioDriver(L"hangs", L"Hangs", TestClsid(1), config);
    }
    void ChooseTheDriver() { context.outputId = StableClsidId(TestClsid(1)); }
    VantrelSink* NewSink() { return static_cast<VantrelSink*>(CreateVantrelSink(&allocator)); }
    AKRESULT Init(VantrelSink* sink) { return sink->Init(&allocator, &context, nullptr, format); }
    // Every wait the engine's (the test's) thread made had a bound, and no
    // more than the longest of the driver calls' bounds.
    void ExpectOnlyBoundedWaits()
    {
        for (DWORD timeout : world.ThreadWaitTimeouts())
            EXPECT_LE(timeout, AsioDriverThread::kBringUpBoundMs);
    }
    // The hung call returns; the driver thread then ends without touching
    // the driver again, and gives back its reference to the library.
    void WakeTheDriverAndExpectItLeftAlone(FakeAsioDriver& driver, AsioCall hung, int callsOfIt = 1)
    {
        const int starts = driver.Calls(AsioCall::Start);
        const int stops = driver.Calls(AsioCall::Stop);
        driver.EndHangs();
        EXPECT_TRUE(WaitFor([&] { return driver.Returned(hung) == callsOfIt && world.RunningThreads() == 0; }));
        EXPECT_EQ(world.ModuleReferences(), 0);
        EXPECT_EQ(driver.Calls(AsioCall::Start), starts);
        EXPECT_EQ(driver.Calls(AsioCall::Stop), stops);
        EXPECT_EQ(driver.Calls(AsioCall::DisposeBuffers), 0) << "a driver torn down after its call hung";
        EXPECT_EQ(driver.CallsFromOtherThreads(), 0);
        EXPECT_TRUE(AsioStreamAbandoned.load()) << "no later sink opens a driver beside the abandoned one";
    }

    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
};

TEST_F(AsioDriverHang, ABringUpCallThatHangsFailsTheChosenDeviceWithinItsBound)
{
    for (AsioCall call : {AsioCall::Init, AsioCall::GetSampleRate, AsioCall::CreateBuffers}) {
        SCOPED_TRACE(int(call));
        world.Reset();
        AsioStreamAbandoned.store(false);
        FakeAsioConfig config;
        config.hangMs[call] = kForeverMs;
        auto driverClass = AddDriver(config);
        ChooseTheDriver();
        VantrelSink* sink = NewSink();
        EXPECT_EQ(Init(sink), AK_DeviceNotReady);
        FakeAsioDriver* driver = driverClass->Last();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->Returned(call), 0) << "Init waited for the hung call";
        ExpectOnlyBoundedWaits();
        EXPECT_EQ(ActiveAsioSink.load(), nullptr);
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        WakeTheDriverAndExpectItLeftAlone(*driver, call);

        // The stream stays with the abandoned driver: a later sink on the
        // chosen device fails at once, without a second driver.
        sink = NewSink();
        EXPECT_EQ(Init(sink), AK_Fail);
        EXPECT_EQ(driverClass->instances.size(), 1u);
        sink->Term(&allocator);
    }
}

TEST_F(AsioDriverHang, TheDefaultDeviceWhoseDriverHangsInInitPlaysThroughTheDefaultEndpoint)
{
    FakeAsioConfig config;
    config.hangMs[AsioCall::Init] = kForeverMs;
    auto driverClass = AddDriver(config);
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    ASSERT_NE(P::Backend(*sink), nullptr);
    EXPECT_EQ(format.channelConfig.uNumChannels, 2u); // the endpoint's
    EXPECT_EQ(sink->Reset(), AK_Success);
    AkUInt32 needed = 0;
    EXPECT_EQ(sink->IsDataNeeded(needed), AK_Success);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    WakeTheDriverAndExpectItLeftAlone(*driverClass->Last(), AsioCall::Init);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// A stop that hangs in Reset loses the stream; one that hangs at Term lets
// Term return. Either way the driver goes on switching inside its stop, and
// is left be.
TEST_F(AsioDriverHang, AStopThatHangsLetsResetAndTermGoOn)
{
    for (bool inReset : {true, false}) {
        SCOPED_TRACE(inReset ? "in Reset" : "at Term");
        world.Reset();
        AsioStreamAbandoned.store(false);
        FakeAsioConfig config;
        config.hangMs[AsioCall::Stop] = kForeverMs;
        auto driverClass = AddDriver(config);
        ChooseTheDriver();
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        ASSERT_EQ(sink->Reset(), AK_Success);
        FakeAsioDriver* driver = driverClass->Last();
        ASSERT_TRUE(WaitFor([&] { return driver->Switches() >= 4; }));
        if (inReset) {
            EXPECT_EQ(sink->Reset(), AK_Fail);
            EXPECT_EQ(driver->Returned(AsioCall::Stop), 0);
            AkUInt32 needed = 0;
            EXPECT_EQ(sink->IsDataNeeded(needed), AK_Fail) << "the engine is not told the stream is lost";
        }
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(driver->Returned(AsioCall::Stop), 0);
        ExpectOnlyBoundedWaits();
        EXPECT_EQ(driver->Calls(AsioCall::Stop), 1);
        WakeTheDriverAndExpectItLeftAlone(*driver, AsioCall::Stop);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
}

// A start that hangs: the chosen device is lost; the default device goes on
// through the default endpoint. A start that fails outright does the same.
TEST_F(AsioDriverHang, ADeviceThatCannotStartFailsWhenChosenAndFallsBackWhenDefault)
{
    struct Case {
        const char* name;
        bool hangs;
        bool chosen;
    };
    for (const Case& c : {Case{"start hangs, chosen", true, true}, Case{"start hangs, default", true, false},
                          Case{"start fails, chosen", false, true}, Case{"start fails, default", false, false}}) {
        SCOPED_TRACE(c.name);
        world.Reset();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        AsioStreamAbandoned.store(false);
        FakeAsioConfig config;
        config.outputs = 6;
        if (c.hangs)
            config.hangMs[AsioCall::Start] = kForeverMs;
        else
            config.failures[AsioCall::Start] = ASE_HWMalfunction;
        auto driverClass = AddDriver(config);
        context.outputId = c.chosen ? StableClsidId(TestClsid(1)) : 0;
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        ASSERT_EQ(format.channelConfig.uNumChannels, 6u);
        FakeAsioDriver* driver = driverClass->Last();

        const AKRESULT started = sink->Reset();
        AkUInt32 needed = 0;
        if (c.chosen) {
            EXPECT_EQ(started, AK_Fail);
            EXPECT_EQ(P::Backend(*sink), nullptr);
            EXPECT_EQ(sink->IsDataNeeded(needed) == AK_Fail, c.hangs) << "a hung start loses the device";
        } else {
            EXPECT_EQ(started, AK_Success);
            ASSERT_NE(P::Backend(*sink), nullptr);
            EXPECT_EQ(sink->IsDataNeeded(needed), AK_Success);
            // The engine goes on sending the six channels it was told of.
            vantrel_test::TestAudioBuffer buffer(6, context.GlobalContext()->GetMaxBufferLength(),
                                                 context.GlobalContext()->GetMaxBufferLength());
            sink->Consume(&buffer, AkRamp());
            sink->OnFrameEnd();
        }
        if (c.chosen)
            ExpectOnlyBoundedWaits(); // the endpoint's own start-up has a longer one
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        if (c.hangs) {
            WakeTheDriverAndExpectItLeftAlone(*driver, AsioCall::Start);
        } else {
            // A driver that only refused to start is taken down as usual.
            EXPECT_EQ(driver->Calls(AsioCall::DisposeBuffers), 1);
            EXPECT_FALSE(AsioStreamAbandoned.load());
            ExpectNothingLeft(world);
        }
    }
}

// The driver asks for a reset from a thread Windows did not create, while
// nothing else wakes the engine (the driver switches no more): the stream's
// own thread wakes it, and the engine learns the stream is lost. No Windows
// call is made on the driver's thread.
TEST_F(AsioDriverHang, AResetRequestFromAForeignThreadReachesAnEngineNothingElseWakes)
{
    FakeAsioConfig config;
    config.stepByStep = true;
    auto driverClass = AddDriver(config);
    ChooseTheDriver();
    // The engine's wake-up is a Windows event: it may not be set from there
    // either. (Set before any thread of the sink's can signal.)
    std::atomic<int> foreignWakes{0};
    context.onSignal = [&foreignWakes] {
        if (fakewin::PlatformCall::OnForeignThread())
            ++foreignWakes;
    };
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    FakeAsioDriver* driver = driverClass->Last();
    const AkUInt64 signals = context.Signals();
    EXPECT_EQ(driver->SendMessageFromForeignThread(kAsioResetRequest, 0), 1);
    EXPECT_TRUE(WaitFor([&] { return context.Signals() > signals; })) << "the engine was never woken";
    AkUInt32 needed = 0;
    EXPECT_EQ(sink->IsDataNeeded(needed), AK_Fail);
    EXPECT_EQ(world.CallsFromForeignThreads(), 0);
    EXPECT_EQ(foreignWakes.load(), 0);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    ExpectNothingLeft(world);
}

} // namespace
