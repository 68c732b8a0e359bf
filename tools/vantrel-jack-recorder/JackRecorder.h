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

private:
    static int Process(jack_nframes_t nframes, void* arg);
    static void Shutdown(void* arg);

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    std::vector<float> m_samples;
    std::size_t m_capacity = 0; // in frames
    std::uint32_t m_sampleRate = 0;
    std::atomic<std::size_t> m_frames{0};
    std::atomic<bool> m_serverGone{false};
};
