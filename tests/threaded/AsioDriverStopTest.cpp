// The Windows sink against ASIO drivers that stop as badly as real ones do:
// stop() returns while a switch is still running, a switch comes after stop()
// returned, stop() fails with the clock still running. A hook inside the
// driver's outputReady() holds a switch in flight, so the races are met on
// every run rather than by chance.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AsioSampleOracle.h"
#include "CallbackHold.h"
#include "EngineTicks.h"
#include "WindowsTestSupport.h"

using namespace std::chrono;
using fakewin::AsioCall;
using fakewin::FakeAsioConfig;
using fakewin::FakeAsioDriver;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

constexpr AsioLong kHalfFrames = 256;
constexpr AkUInt16 kEngineFrames = 512;

class AsioDriverStop : public vantrel_test::WindowsTest {
protected:
    FakeAsioDriver& Open(FakeAsioConfig config)
    {
        config.outputs = 2;
        config.preferredBufferSize = kHalfFrames;
        driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);
        context.SetMaxBufferLength(kEngineFrames);
        sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        FakeAsioDriver& driver = *driverClass->Last();
        driver.onOutputReady = [this] { hold.Hook(); };
        return driver;
    }
    static void WaitForSwitches(const FakeAsioDriver& driver, size_t switches)
    {
        while (driver.Switches() < switches)
            std::this_thread::sleep_for(milliseconds(1));
    }
    // Runs `call` on this thread (the engine's, which also opened the sink)
    // while a switch is held inside the sink, and tells whether it returned
    // before the switch went on.
    bool ReturnsWhileASwitchIsInside(FakeAsioDriver& driver, const std::function<void()>& call)
    {
        WaitForSwitches(driver, 4);
        hold.Arm();
        hold.WaitHeld();
        heldSwitches = driver.Switches();
        heldReadies = driver.OutputReadies();
        std::atomic<bool> returned{false};
        bool returnedWhileInside = false;
        // Longer than the fade's bound, well inside the bound on a callback in flight.
        std::thread releaser([&] {
            std::this_thread::sleep_for(milliseconds(80));
            returnedWhileInside = returned.load();
            hold.Release();
        });
        call();
        returned = true;
        releaser.join();
        return returnedWhileInside;
    }

    std::shared_ptr<fakewin::FakeAsioClass> driverClass;
    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    VantrelSink* sink = nullptr;
    vantrel_test::CallbackHold hold;
    // The driver's counts while the switch was held (it is counted once it returns).
    size_t heldSwitches = 0;
    size_t heldReadies = 0;
};

TEST_F(AsioDriverStop, TermWaitsForASwitchStillRunningAfterStop)
{
    FakeAsioConfig config;
    config.stopReturnsAtOnce = true;
    config.switchesAfterStop = 1;
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);

    EXPECT_FALSE(ReturnsWhileASwitchIsInside(driver, [&] { EXPECT_EQ(sink->Term(&allocator), AK_Success); }))
        << "Term freed the sink under a switch still running";
    EXPECT_EQ(driver.Calls(AsioCall::DisposeBuffers), 1);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    // The switch the driver makes after stop() finds the stream closed: it
    // neither reads the freed ring nor calls the released driver.
    WaitForSwitches(driver, heldSwitches + 2);
    EXPECT_EQ(driver.OutputReadies(), heldReadies);
    vantrel_test::ExpectNothingLeft(world);
}

TEST_F(AsioDriverStop, ResetWaitsForASwitchStillRunningAndRestartsFromAnEmptyRing)
{
    FakeAsioConfig config;
    config.stopReturnsAtOnce = true;
    config.switchesAfterStop = 1;
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);
    TestAudioBuffer buffer(2, kEngineFrames, kEngineFrames);
    buffer.Fill([](AkUInt32, AkUInt32) { return 0.25f; });
    sink->Consume(&buffer, AkRamp());

    EXPECT_FALSE(ReturnsWhileASwitchIsInside(driver, [&] { EXPECT_EQ(sink->Reset(), AK_Success); }))
        << "Reset restarted the ring under a switch still running";
    // Restarted: one period of silence ahead of the reader, which never runs
    // ahead of the writer, and the engine is asked to fill the ring again.
    for (int i = 0; i < 20; ++i) {
        EXPECT_LE(P::ReadPos(*sink), P::WritePos(*sink));
        std::this_thread::sleep_for(milliseconds(1));
    }
    AkUInt32 needed = 0;
    EXPECT_EQ(sink->IsDataNeeded(needed), AK_Success);
    EXPECT_GT(needed, 0u);
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

TEST_F(AsioDriverStop, ADriverThatKeepsCallingAfterAFailedStopIsLeftAsItIs)
{
    FakeAsioConfig config;
    config.failures[AsioCall::Stop] = ASE_HWMalfunction;
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);
    WaitForSwitches(driver, 4);

    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    // Neither its buffers nor the driver object were taken from under it, the
    // module stays loaded for its callbacks (pinned when they were handed
    // over), and the sink's memory is back.
    EXPECT_EQ(driver.Calls(AsioCall::DisposeBuffers), 0);
    EXPECT_EQ(world.LiveComReferences(), 1);
    EXPECT_EQ(world.ModulePins(), 1);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(ActiveAsioSink.load(), nullptr);
    // It still switches; its switches touch nothing of ours.
    const size_t switches = driver.Switches();
    const size_t readies = driver.OutputReadies();
    WaitForSwitches(driver, switches + 3);
    EXPECT_EQ(driver.OutputReadies(), readies);

    // No later sink opens an ASIO stream beside it.
    auto* second = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    EXPECT_NE(second->Init(&allocator, &context, nullptr, format), AK_Success);
    EXPECT_EQ(driverClass->instances.size(), 1u);
    EXPECT_EQ(second->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    // The apartment the driver lives in stays open for it (the process's last
    // CoUninitialize would unload the driver's code), though its thread has ended.
    EXPECT_EQ(world.RunningThreads(), 0);
    EXPECT_EQ(world.OutstandingComInits(), 1);
    EXPECT_EQ(world.ModuleReferences(), 0);
}

// A switch that does not come back within the bound: Term returns, and
// leaves the driver as it is and the sink's memory allocated for the switch
// that is still using it, rather than free either under it.
TEST_F(AsioDriverStop, ASwitchThatNeverLeavesKeepsTheDriverAndTheSinkAlive)
{
    FakeAsioConfig config;
    config.stopReturnsAtOnce = true;
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);
    WaitForSwitches(driver, 4);
    hold.Arm();
    hold.WaitHeld();
    heldSwitches = driver.Switches();

    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(driver.Calls(AsioCall::DisposeBuffers), 0);
    EXPECT_EQ(world.LiveComReferences(), 1);
    EXPECT_EQ(allocator.LiveBlocks(), 2u) << "the sink and its ring, still in use";
    EXPECT_EQ(ActiveAsioSink.load(), nullptr);
    // The switch goes on through the sink it was in (AddressSanitizer would see a freed one).
    hold.Release();
    WaitForSwitches(driver, heldSwitches + 1);
    // What Term had to leave to the stuck switch goes once that switch has
    // left (the test allocator takes back the block itself).
    sink->~VantrelSink();
}

TEST_F(AsioDriverStop, ADriverWhoseFailedStopEndsItsCallbacksIsClosed)
{
    FakeAsioConfig config;
    config.failures[AsioCall::Stop] = ASE_HWMalfunction;
    config.clockStopsAfterSwitches = 6; // unplugged: the clock has stopped
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);
    WaitForSwitches(driver, 6);

    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(driver.Calls(AsioCall::DisposeBuffers), 1);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    vantrel_test::ExpectNothingLeft(world);
}

// The faded half plays during the switch after it: before stop() the driver
// is handed the faded half, then two silent ones (the one during which the
// fade plays and the one that ends it).
TEST_F(AsioDriverStop, TheFadeIsPlayedOutBeforeStop)
{
    FakeAsioConfig config;
    config.recordHalves = 2048;
    FakeAsioDriver& driver = Open(config);
    ASSERT_EQ(sink->Reset(), AK_Success);
    vantrel_test::RunEngineTicks(*sink, context, 2, kEngineFrames, milliseconds(150),
                                 [](AkUInt64, AkUInt32) { return 0.5f; });
    EXPECT_EQ(sink->Term(&allocator), AK_Success);

    const size_t atStop = driver.OutputReadiesAtStop();
    ASSERT_GE(atStop, 4u);
    ASSERT_LE(atStop, driver.RecordedHalves());
    auto sample = [&](size_t half, AsioLong k) {
        return float(vantrel_test::ReadAsioSample(driver.Recorded(half, 0), ASIOSTFloat32LSB, size_t(k)));
    };
    // The last half with sound is the fade: it falls to exactly 0.
    size_t faded = atStop;
    while (faded > 0 && sample(faded - 1, 0) == 0.0f)
        --faded;
    ASSERT_GT(faded, 0u) << "nothing was played";
    --faded;
    EXPECT_EQ(sample(faded, kHalfFrames - 1), 0.0f);
    EXPECT_LT(sample(faded, kHalfFrames - 2), sample(faded, 0));
    EXPECT_GE(atStop - faded - 1, 2u) << "stop() cut the fade before the device played it";
    for (size_t half = faded + 1; half < atStop; ++half)
        for (AsioLong k = 0; k < kHalfFrames; ++k)
            ASSERT_EQ(sample(half, k), 0.0f) << "half " << half << " frame " << k;
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    vantrel_test::ExpectNothingLeft(world);
}

} // namespace
