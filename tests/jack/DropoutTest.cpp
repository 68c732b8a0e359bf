// Dropouts on a real server: a client that holds up the graph makes the
// server run late (xruns), and a server stopped for half a second and then
// continued pauses the clock. Each is heard as starvation and posted to the
// engine's monitor; the stream plays on. On jackd, a run without either posts
// no more dropouts than the server reported late graphs of its own (a busy
// machine has some).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "JackFixtures.h"

using namespace std::chrono;
using jack_test::EngineFeed;
using jack_test::ExpectedId;
using jack_test::JackServerTest;
using jack_test::ProbeSink;
using jack_test::RunEngines;

namespace {

constexpr AkUInt32 kPorts = 2;
constexpr AkUInt16 kEngineFrames = 512;

// A client of the test's own whose process callback, once every `every`
// cycles, takes `holdMs` (a plug-in of another program doing too much).
class GraphHolder {
public:
    GraphHolder(unsigned every, unsigned holdMs) : m_every(every), m_holdMs(holdMs)
    {
        jack_status_t status{};
        m_client = jack_client_open("vantrel-holder", jack_options_t(JackNoStartServer), &status);
        if (m_client == nullptr)
            return;
        m_port = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_ok = m_port != nullptr && jack_set_process_callback(m_client, &GraphHolder::Process, this) == 0 &&
               jack_activate(m_client) == 0;
    }
    ~GraphHolder()
    {
        if (m_client != nullptr)
            jack_client_close(m_client);
    }
    bool Ok() const { return m_ok; }
    unsigned Holds() const { return m_holds.load(); }
    void Stop() { m_holding.store(false); }

private:
    static int Process(jack_nframes_t, void* arg)
    {
        GraphHolder& self = *static_cast<GraphHolder*>(arg);
        if (self.m_holding.load() && ++self.m_cycles % self.m_every == 0) {
            std::this_thread::sleep_for(milliseconds(self.m_holdMs));
            self.m_holds.fetch_add(1);
        }
        return 0;
    }

    const unsigned m_every;
    const unsigned m_holdMs;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    bool m_ok = false;
    unsigned m_cycles = 0;
    std::atomic<bool> m_holding{true};
    std::atomic<unsigned> m_holds{0};
};

class JackDropouts : public JackServerTest {
protected:
    ProbeSink* Playing()
    {
        OpenCapture(kPorts);
        context.outputId = ExpectedId(capture->ClientName());
        context.SetMaxBufferLength(kEngineFrames);
        ProbeSink* sink = NewSink();
        EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        EXPECT_EQ(sink->Reset(), AK_Success);
        return sink;
    }
};

TEST_F(JackDropouts, AClientThatHoldsUpTheGraphIsHeardEachTime)
{
    ProbeSink* sink = Playing();
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(500)); // past start-up
    const unsigned xrunsBefore = capture->XrunNotices();
    engine.starvation = 0;

    // Every 150th cycle (0.8 s at 256 frames) takes four periods.
    GraphHolder holder(150, 22);
    ASSERT_TRUE(holder.Ok());
    RunEngines({&engine}, kEngineFrames, milliseconds(3500));
    holder.Stop();
    RunEngines({&engine}, kEngineFrames, milliseconds(200));
    const unsigned holds = holder.Holds();
    // Late cycles as the device's own client saw them: the server's notices
    // (jackd sends one for each late graph) or cycles it ran without us.
    const unsigned late = capture->Xruns() - xrunsBefore;
    std::printf("holds %u, late cycles at the device %u, starvation reports %u, monitor messages %zu\n", holds,
                late, engine.starvation, context.Messages());

    ASSERT_GE(holds, 3u);
    EXPECT_EQ(engine.failures, 0u) << "a late graph is no lost device";
    // jackd runs every client in the same cycles and tells each of every
    // late graph; PipeWire schedules its nodes apart, so the device's client
    // and the sink's may each see late cycles the other did not.
    if (server.Kind() == jack_test::ServerKind::Jackd) {
        EXPECT_GE(late, holds) << "jackd reports each late graph";
        EXPECT_GE(engine.starvation, holds) << "every hold is heard";
        EXPECT_LE(context.Messages(), late) << "no dropout is posted that the device did not have";
    }
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
}

TEST_F(JackDropouts, AServerStoppedForHalfASecondPlaysOnWithOneReport)
{
    ProbeSink* sink = Playing();
    EngineFeed engine{sink, &context, kPorts};
    RunEngines({&engine}, kEngineFrames, milliseconds(500));
    const unsigned xrunsBefore = capture->XrunNotices();
    engine.starvation = 0;

    std::thread pause([&] {
        std::this_thread::sleep_for(milliseconds(300));
        kill(server.Pid(), SIGSTOP);
        std::this_thread::sleep_for(milliseconds(500));
        kill(server.Pid(), SIGCONT);
    });
    RunEngines({&engine}, kEngineFrames, milliseconds(2000));
    pause.join();
    const AkUInt64 readAfterPause = sink->ReadPos();
    RunEngines({&engine}, kEngineFrames, milliseconds(300));
    const unsigned xruns = capture->XrunNotices() - xrunsBefore;
    std::printf("server xrun notices %u, starvation reports %u, monitor messages %zu\n", xruns, engine.starvation,
                context.Messages());

    EXPECT_EQ(engine.failures, 0u) << "a pause is no lost device";
    EXPECT_GT(sink->ReadPos(), readAfterPause) << "the stream plays on";
    // The pause is one dropout of about its length (24000 frames), however
    // many late cycles the server reports while it settles. A busy machine
    // may add late graphs of its own elsewhere in the run: short dropouts.
    unsigned long long pauses = 0;
    for (size_t i = 0; i < context.Messages(); ++i) {
        const std::string message = context.Message(i);
        const size_t comma = message.find(", ");
        if (comma != std::string::npos && std::strtoull(message.c_str() + comma + 2, nullptr, 10) >= 12000)
            ++pauses;
    }
    EXPECT_EQ(pauses, 1u) << "one pause, one dropout";
    EXPECT_GE(engine.starvation, 1u) << "the pause is heard";
    if (server.Kind() == jack_test::ServerKind::Jackd) {
        EXPECT_EQ(engine.starvation, context.Messages()) << "one report for each dropout, one for the pause";
    }
    // (PipeWire's timer runs the missed cycles back to back once the daemon
    // runs again, faster than the engine refills: the ring also runs dry
    // then, which is starvation of its own.)
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
}

TEST_F(JackDropouts, AQuietRunReportsNoMoreThanTheServersOwnXruns)
{
    ProbeSink* sink = Playing();
    EngineFeed engine{sink, &context, kPorts};
    const unsigned xrunsBefore = capture->XrunNotices();
    RunEngines({&engine}, kEngineFrames, milliseconds(2000));
    const unsigned late = capture->Xruns() - xrunsBefore;
    EXPECT_EQ(engine.failures, 0u);
    if (server.Kind() == jack_test::ServerKind::Jackd) {
        EXPECT_LE(context.Messages(), late) << "dropouts only where the device had late cycles";
    }
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
}

} // namespace
