// The gate every device callback passes, and the wake-up the device side
// gives the engine's thread, with real threads on both sides.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../SoundEnginePlugin/Shell/DeviceGate.h"

using namespace std::chrono;

namespace {

TEST(DeviceGate, StartsClosedAndCountsEveryEntryTried)
{
    DeviceGate gate;
    EXPECT_FALSE(gate.IsOpen());
    EXPECT_FALSE(gate.Enter()) << "a callback before its owner opened the device";
    gate.Open();
    ASSERT_TRUE(gate.Enter());
    gate.Leave();
    EXPECT_TRUE(gate.CloseAndDrain(steady_clock::now()));
    EXPECT_FALSE(gate.Enter());
    EXPECT_EQ(gate.Calls(), 3u);
    gate.Open();
    EXPECT_TRUE(gate.Enter()) << "a closed gate opens again";
    gate.Leave();
}

TEST(DeviceGate, CloseWaitsForTheCallbackInsideAndIsWokenWhenItLeaves)
{
    DeviceGate gate;
    gate.Open();
    ASSERT_TRUE(gate.Enter());
    std::atomic<bool> left{false};
    std::thread callback([&] {
        std::this_thread::sleep_for(milliseconds(30));
        left = true;
        gate.Leave();
    });
    // A deadline far off: the wait ends when the callback leaves, not at the deadline.
    const auto started = steady_clock::now();
    EXPECT_TRUE(gate.CloseAndDrain(started + seconds(20)));
    EXPECT_TRUE(left.load()) << "closed while a callback was still inside";
    EXPECT_LT(steady_clock::now() - started, seconds(10));
    callback.join();
    EXPECT_FALSE(gate.Enter()) << "a callback after the close got in";
}

TEST(DeviceGate, CloseGivesUpAtItsDeadlineOnACallbackThatStaysInside)
{
    DeviceGate gate;
    gate.Open();
    ASSERT_TRUE(gate.Enter());
    EXPECT_FALSE(gate.CloseAndDrain(steady_clock::now() + milliseconds(20)));
    gate.Leave();
    EXPECT_TRUE(gate.CloseAndDrain(steady_clock::now()));
}

TEST(DeviceSignal, WakesTheWaiterOrLetsTheDeadlinePass)
{
    DeviceSignal signal;
    EXPECT_FALSE(signal.WaitUntil(steady_clock::now() + milliseconds(10)));
    signal.Notify(); // a notification made before the wait counts
    EXPECT_TRUE(signal.WaitUntil(steady_clock::now() + seconds(20)));
    std::thread device([&] {
        std::this_thread::sleep_for(milliseconds(20));
        signal.Notify();
    });
    const auto started = steady_clock::now();
    EXPECT_TRUE(signal.WaitUntil(started + seconds(20)));
    EXPECT_LT(steady_clock::now() - started, seconds(10));
    device.join();
}

} // namespace
