// A JACK client that stands where a sound card's playback ports would be: N
// input ports flagged physical and terminal, playback_1 .. playback_N, whose
// every frame is copied into memory set aside before the client starts. The
// process callback neither allocates nor locks; it publishes the count of
// frames recorded with a release store, so another thread can read them.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class JackRecorder {
public:
    JackRecorder() = default;
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    // Joins the running server (never starting one) as a client of exactly
    // `clientName`, registers `channels` ports and sets aside room for
    // `seconds` at the server's rate. False with a message in `error`.
    bool Open(const std::string& clientName, unsigned channels, double seconds, std::string& error);
    // Holds up the graph once every `every` cycles for `ms` milliseconds
    // while sound plays, during its first `seconds` (after its first half
    // second). Before Start.
    void HoldGraph(unsigned every, unsigned ms, double seconds);
    // Starts the process callback: recording begins.
    bool Start(std::string& error);
    // Stops recording and leaves the server. Safe to call more than once.
    void Close();

    bool Full() const { return FramesRecorded() >= m_capacity; }
    bool ServerGone() const { return m_serverGone.load(); }
    std::size_t FramesRecorded() const { return m_frames.load(std::memory_order_acquire); }
    // Interleaved frames, FramesRecorded() of them.
    const float* Samples() const { return m_samples.data(); }
    unsigned Channels() const { return unsigned(m_ports.size()); }
    std::uint32_t SampleRate() const { return m_sampleRate; }
    std::string ClientName() const;
    // Late graphs seen while sound played (the server's xrun notices and
    // cycles run without this client; those within eight cycles of each other
    // are one), the times the graph was held up, and all xrun notices.
    unsigned LateGraphsWhileSounding() const { return m_lateEvents.load(); }
    unsigned Holds() const { return m_holds.load(); }
    unsigned XrunNotices() const { return m_xrunNotices.load(); }

private:
    static int Process(jack_nframes_t nframes, void* arg);
    static void Shutdown(void* arg);
    static int Xrun(void* arg);
    // Process thread: the late-graph count and the hold, once per cycle.
    void WatchGraph(jack_nframes_t nframes, bool sounding);

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    std::vector<float> m_samples;
    std::size_t m_capacity = 0; // in frames
    std::uint32_t m_sampleRate = 0;
    std::atomic<std::size_t> m_frames{0};
    std::atomic<bool> m_serverGone{false};

    unsigned m_holdEvery = 0;
    unsigned m_holdMs = 0;
    std::uint64_t m_holdCycles = 0; // sounding cycles in which holds may come
    std::uint64_t m_settleCycles = 0;
    // Process thread only.
    std::uint64_t m_cycles = 0;
    std::uint64_t m_soundingCycles = 0;
    std::uint64_t m_lastEventCycle = 0;
    bool m_hadEvent = false;
    bool m_lastSounding = false;
    jack_nframes_t m_nextStart = 0;
    std::atomic<bool> m_ran{false}; // a cycle has run
    std::atomic<bool> m_xrunPending{false};
    std::atomic<unsigned> m_xrunNotices{0};
    std::atomic<unsigned> m_lateEvents{0};
    std::atomic<unsigned> m_holds{0};
};
