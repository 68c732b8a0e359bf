// Dropouts at an ASIO device, played for real: the fake driver's own thread
// skips periods as a driver whose host was late does (its clock runs on, the
// switch never comes, the next switch's sample position has jumped), sends
// its overload notice from that thread, or pauses its clock. The engine runs
// as the real one does, woken by the device or by its own time-out. Each
// dropout is one starvation report and one message to the engine's monitor,
// with the frames the device played that the ring never handed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "EngineDoubles.h"
#include "EngineTicks.h"
#include "WindowsTestSupport.h"

using namespace std::chrono;
using fakewin::FakeAsioConfig;
using fakewin::FakeAsioDriver;
using vantrel_test::TestAllocator;
using vantrel_test::TestSinkContext;

namespace {

constexpr AkUInt16 kEngineFrames = 512;
constexpr AsioLong kHalfFrames = 256;
constexpr AkUInt32 kRate = 48000;

// The engine's audio thread over several runs, its reports added up.
class Engine {
public:
    Engine(AK::IAkSinkPlugin& sink, const TestSinkContext& context) : m_sink(sink), m_context(context) {}
    void RunFor(milliseconds duration)
    {
        const vantrel_test::EngineRun run = vantrel_test::RunEngineTicks(
            m_sink, m_context, 2, kEngineFrames, duration,
            [](AkUInt64 n, AkUInt32 c) { return 0.25f - 0.001f * float(n % 100) - 0.1f * float(c); });
        starvation += run.starvation;
        failures += run.failures;
    }
    unsigned starvation = 0;
    unsigned failures = 0;

private:
    AK::IAkSinkPlugin& m_sink;
    const TestSinkContext& m_context;
};

// One sink on the fake driver, as the engine opens it.
struct Stream {
    explicit Stream(FakeAsioConfig config)
    {
        config.outputs = 2;
        config.preferredBufferSize = kHalfFrames;
        config.currentRate = kRate;
        driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", vantrel_test::TestClsid(1), config);
        context.SetMaxBufferLength(kEngineFrames);
        // A deep ring (sixteen engine buffers, 170 ms): a busy machine's
        // scheduling does not run it dry, so every report here is a dropout.
        context.numRefillsInVoice = 16;
        sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    }
    FakeAsioDriver& Driver() const { return *driverClass->Last(); }
    void Close()
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        vantrel_test::ExpectNothingLeft(fakewin::World::Get());
    }

    std::shared_ptr<fakewin::FakeAsioClass> driverClass;
    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
    VantrelSink* sink = nullptr;
};

void WaitFor(const std::function<bool()>& done)
{
    const auto giveUp = steady_clock::now() + seconds(5);
    while (!done() && steady_clock::now() < giveUp)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(done());
}

class AsioDropout : public vantrel_test::WindowsTest {};

// Three late hosts, 150 ms apart, while the engine plays: each is one report
// and one message, with the frames the skipped periods held when the driver's
// clock tells them. An overload notice and the jump it comes with are one
// dropout; without time info the notice alone tells it, its size unknown.
TEST_F(AsioDropout, EachLateHostIsOneReportAndOneMessage)
{
    struct Case {
        const char* name;
        bool timeInfo;
        size_t periods; // skipped each time; 0: a clean run
        bool overload;
        const char* message;
    };
    const Case cases[] = {
        {"a clean run", true, 0, false, ""},
        {"one period skipped", true, 1, false, "Vantrel: dropout at the device, 256 frames"},
        {"three periods skipped", true, 3, false, "Vantrel: dropout at the device, 768 frames"},
        {"an overload notice and its jump", true, 1, true, "Vantrel: dropout at the device, 256 frames"},
        {"an overload notice, no time info", false, 2, true, "Vantrel: dropout at the device"},
    };
    constexpr unsigned kSkips = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.Reset();
        FakeAsioConfig config;
        config.timeInfoWhenSupported = c.timeInfo;
        Stream stream(config);
        FakeAsioDriver& driver = stream.Driver();
        ASSERT_EQ(driver.UsesTimeInfo(), c.timeInfo);
        ASSERT_EQ(stream.sink->Reset(), AK_Success);
        Engine engine(*stream.sink, stream.context);
        engine.RunFor(milliseconds(150));
        for (unsigned i = 0; i < kSkips; ++i) {
            if (c.periods != 0)
                driver.SkipPeriods(c.periods, c.overload);
            engine.RunFor(milliseconds(150));
        }
        const unsigned expected = c.periods == 0 ? 0 : kSkips;
        EXPECT_EQ(driver.SkippedPeriods(), expected * c.periods);
        EXPECT_EQ(engine.failures, 0u);
        EXPECT_EQ(engine.starvation, expected);
        EXPECT_EQ(stream.context.Messages(), expected);
        for (size_t m = 0; m < stream.context.Messages(); ++m)
            EXPECT_EQ(stream.context.Message(m), c.message) << "message " << m;
        stream.Close();
        EXPECT_EQ(stream.context.Messages(), expected) << "a dropout was told only at the stop";
    }
}

// The driver's host is late while the stream starts up, before the engine has
// first filled the ring: not a dropout of anything the engine played. Once
// the ring has reached its target, the same is one.
TEST_F(AsioDropout, NoneBeforeTheRingFirstReachedItsTarget)
{
    FakeAsioConfig config;
    config.timeInfoWhenSupported = true;
    Stream stream(config);
    FakeAsioDriver& driver = stream.Driver();
    ASSERT_EQ(stream.sink->Reset(), AK_Success);
    driver.SkipPeriods(1, true);
    WaitFor([&] { return driver.SkippedPeriods() == 1; });
    const size_t afterSkip = driver.Switches();
    WaitFor([&] { return driver.Switches() >= afterSkip + 3; });

    Engine engine(*stream.sink, stream.context);
    engine.RunFor(milliseconds(200));
    EXPECT_EQ(engine.starvation, 0u);
    EXPECT_EQ(stream.context.Messages(), 0u);

    driver.SkipPeriods(1, true);
    engine.RunFor(milliseconds(150));
    EXPECT_EQ(driver.SkippedPeriods(), 2u);
    EXPECT_EQ(engine.starvation, 1u);
    ASSERT_EQ(stream.context.Messages(), 1u);
    EXPECT_EQ(stream.context.Message(0), "Vantrel: dropout at the device, 256 frames");
    EXPECT_EQ(engine.failures, 0u);
    stream.Close();
}

// The driver's host is late while Term fades the stream out: the listener
// hears the fade, then silence, not a dropout. The driver skips a period as
// soon as the fade has begun, and the switch after it (whose position has
// jumped) still reaches the sink before stop().
TEST_F(AsioDropout, NoneDuringTheFadeAtStop)
{
    FakeAsioConfig config;
    config.timeInfoWhenSupported = true;
    Stream stream(config);
    FakeAsioDriver& driver = stream.Driver();
    VantrelSink* const sink = stream.sink;
    std::atomic<bool> skipAsked{false};
    std::atomic<unsigned> switchesAfterSkip{0};
    driver.onOutputReady = [&] {
        if (!VantrelSinkProbe::FadingOut(*sink))
            return;
        if (driver.SkippedPeriods() != 0)
            ++switchesAfterSkip;
        else if (!skipAsked.exchange(true))
            driver.SkipPeriods(1, true);
    };
    ASSERT_EQ(sink->Reset(), AK_Success);
    Engine engine(*sink, stream.context);
    engine.RunFor(milliseconds(200));
    EXPECT_EQ(engine.starvation, 0u);
    stream.Close();
    EXPECT_EQ(driver.SkippedPeriods(), 1u);
    EXPECT_GE(switchesAfterSkip.load(), 1u) << "the jump never reached the sink";
    EXPECT_EQ(stream.context.Messages(), 0u) << stream.context.Message(0);
}

// A clock that pauses for half a second and resumes, its position jumping by
// the pause or going on from where it stopped: the stream plays on
// (IsDataNeeded keeps succeeding) and the pause is one dropout, of about the
// frames the pause lasted.
TEST_F(AsioDropout, APausedClockIsOneDropoutAndPlaysOn)
{
    constexpr int kPauseMs = 500;
    for (bool jumps : {true, false}) {
        SCOPED_TRACE(jumps ? "the position jumps" : "the position goes on");
        world.Reset();
        FakeAsioConfig config;
        config.timeInfoWhenSupported = true;
        config.pauseAfterSwitches = 60;
        config.pauseMs = kPauseMs;
        config.pauseJumps = jumps;
        Stream stream(config);
        FakeAsioDriver& driver = stream.Driver();
        ASSERT_EQ(stream.sink->Reset(), AK_Success);
        Engine engine(*stream.sink, stream.context);
        engine.RunFor(milliseconds(1300));
        // The pause's periods, and the one that was due when it began.
        const size_t pausedPeriods = size_t(kPauseMs) * kRate / 1000 / size_t(kHalfFrames) + 1;
        EXPECT_EQ(driver.SkippedPeriods(), jumps ? pausedPeriods : 0u);
        EXPECT_GT(driver.Switches(), 60u + 40u) << "the clock did not resume";
        EXPECT_EQ(engine.failures, 0u);
        EXPECT_EQ(engine.starvation, 1u);
        ASSERT_EQ(stream.context.Messages(), 1u);
        const std::string prefix = "Vantrel: dropout at the device, ";
        const std::string message = stream.context.Message(0);
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        const unsigned long long frames = std::stoull(message.substr(prefix.size()));
        const unsigned long long pauseFrames = unsigned(kPauseMs) * kRate / 1000;
        EXPECT_GE(frames, pauseFrames * 9 / 10) << message;
        EXPECT_LE(frames, pauseFrames * 2) << message;
        stream.Close();
    }
}

} // namespace
