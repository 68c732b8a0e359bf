// A JACK client of the tests that stands where a sound card's playback ports
// would be: input ports "playback_1" ... flagged physical and terminal, so the
// plug-in lists the client as a device, and a recording of every frame that
// reaches them, from activation on, until the room given runs out.
#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace jack_test {

class CaptureClient {
public:
    // Opens a client under exactly `name` on the server the environment
    // names (never starting one), registers `ports` ports, reserves room for
    // `framesPerChannel` frames per port and activates. Ok() tells whether
    // all of that succeeded.
    CaptureClient(const std::string& name, unsigned ports, size_t framesPerChannel);
    ~CaptureClient(); // closes
    CaptureClient(const CaptureClient&) = delete;
    CaptureClient& operator=(const CaptureClient&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& ClientName() const { return m_name; }
    // "name:playback_1" ..., in port order.
    const std::vector<std::string>& PortNames() const { return m_portNames; }
    unsigned Ports() const { return unsigned(m_data.size()); }
    // Frames recorded so far on every port; the first that many samples of
    // each Channel() are final.
    size_t FramesRecorded() const { return m_recorded.load(std::memory_order_acquire); }
    size_t Room() const { return m_room; }
    const float* Channel(unsigned port) const { return m_data[port].data(); }
    // A copy of what has been recorded, one vector per port.
    std::vector<std::vector<float>> Recording() const;
    // Process cycles seen, and xruns: the server's notices to this client or
    // the cycles that did not start where the one before ended, whichever
    // are more (PipeWire's libjack never sends the first notice).
    unsigned long Cycles() const { return m_cycles.load(std::memory_order_acquire); }
    unsigned Xruns() const
    {
        return std::max(m_xruns.load(std::memory_order_acquire), m_skips.load(std::memory_order_acquire));
    }
    // The server's xrun notices alone: jackd sends one for every late graph,
    // while a change of its period also moves the frame time under the cycles.
    unsigned XrunNotices() const { return m_xruns.load(std::memory_order_acquire); }
    // Waits up to `timeoutMs` until at least `frames` frames are recorded.
    bool WaitForFrames(size_t frames, unsigned timeoutMs) const;

    jack_client_t* Client() const { return m_client; }
    // jack_set_buffer_size through this client: 0 when the server took it.
    int SetBufferSize(jack_nframes_t frames);
    // Deactivates and closes the client; the recording stays readable.
    void Close();

private:
    static int Process(jack_nframes_t nframes, void* arg);
    static int Xrun(void* arg);

    std::string m_name;
    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_ports;
    std::vector<std::string> m_portNames;
    std::vector<std::vector<float>> m_data;
    size_t m_room = 0;
    bool m_ok = false;
    std::atomic<size_t> m_recorded{0};
    std::atomic<unsigned long> m_cycles{0};
    std::atomic<unsigned> m_xruns{0};
    std::atomic<unsigned> m_skips{0};
    jack_nframes_t m_nextStart = 0; // the process thread's own
};

} // namespace jack_test
