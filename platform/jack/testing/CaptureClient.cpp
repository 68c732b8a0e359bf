/*
 * Records what reaches a set of JACK input ports into memory reserved at construction. The process
 * callback is the sole writer: it copies samples, then publishes the new frame count, and readers
 * on other threads trust only the samples below that count. Closing stops the callbacks but leaves
 * the recording and its counters in place.
 */
#include "CaptureClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace jack_test {

CaptureClient::CaptureClient(const std::string& name, unsigned ports, size_t framesPerChannel)
    : m_name(name), m_room(framesPerChannel)
{
    // Every sample's room is allocated (and touched) here, never in the callback.
    m_data.assign(ports, std::vector<float>(framesPerChannel, 0.0f));
    jack_status_t status{};
    // With the exact-name option a name already in use makes the open fail instead of being
    // altered, so m_name and the port names stay as the caller expects.
    m_client = jack_client_open(name.c_str(), jack_options_t(JackUseExactName | JackNoStartServer), &status);
    if (m_client == nullptr)
        return;
    for (unsigned i = 0; i < ports; ++i) {
        const std::string shortName = "playback_" + std::to_string(i + 1);
        jack_port_t* port =
            jack_port_register(m_client, shortName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                               JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
        if (port == nullptr)
            return;
        m_ports.push_back(port);
        m_portNames.push_back(jack_port_name(port));
    }
    // Callbacks and ports are all in place before activation, because Process may run at once and
    // walks m_ports without a lock. An early return leaves m_ok false, and Close still releases
    // the client.
    if (jack_set_process_callback(m_client, &CaptureClient::Process, this) != 0 ||
        jack_set_xrun_callback(m_client, &CaptureClient::Xrun, this) != 0)
        return;
    m_ok = jack_activate(m_client) == 0;
}

CaptureClient::~CaptureClient()
{
    Close();
}

int CaptureClient::Process(jack_nframes_t nframes, void* arg)
{
    // Real-time thread: copies into the room reserved up front, no lock.
    CaptureClient& self = *static_cast<CaptureClient*>(arg);
    // A cycle that does not start where the last one ended means the graph
    // ran cycles without this client: a late graph, whether or not the server
    // sends an xrun notice.
    const jack_nframes_t start = jack_last_frame_time(self.m_client);
    // The first cycle has no predecessor to compare with. After a cycle at 1000 of 256 frames the
    // next should start at 1256; a start at 1512 adds one skip, however many cycles were missed.
    if (self.m_cycles.load(std::memory_order_relaxed) > 0 && start != self.m_nextStart)
        self.m_skips.fetch_add(1, std::memory_order_release);
    self.m_nextStart = start + nframes;
    const size_t done = self.m_recorded.load(std::memory_order_relaxed); // this thread is the only writer
    // done never exceeds m_room, so the subtraction cannot wrap. With room for 1000 and 896
    // recorded, a 256-frame cycle keeps 104 and later ones keep none.
    const size_t take = std::min(size_t(nframes), self.m_room - done);
    if (take > 0) {
        for (size_t c = 0; c < self.m_ports.size(); ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self.m_ports[c], nframes));
            std::memcpy(self.m_data[c].data() + done, in, take * sizeof(float));
        }
        // Stored after all channels are copied; the release pairs with the acquire in
        // FramesRecorded, which makes those samples visible to the reader.
        self.m_recorded.store(done + take, std::memory_order_release);
    }
    self.m_cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

int CaptureClient::Xrun(void* arg)
{
    // Kept apart from m_skips because one late graph can show up in both; Xruns() takes the larger
    // instead of adding them.
    static_cast<CaptureClient*>(arg)->m_xruns.fetch_add(1, std::memory_order_release);
    return 0;
}

std::vector<std::vector<float>> CaptureClient::Recording() const
{
    // Read once, so all channels are cut to the same length even while recording goes on.
    const size_t frames = FramesRecorded();
    std::vector<std::vector<float>> copy;
    for (const std::vector<float>& channel : m_data)
        copy.emplace_back(channel.begin(), channel.begin() + std::ptrdiff_t(frames));
    return copy;
}

bool CaptureClient::WaitForFrames(size_t frames, unsigned timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asking for more frames than m_room can never succeed and waits out the whole timeout.
    while (FramesRecorded() < frames) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int CaptureClient::SetBufferSize(jack_nframes_t frames)
{
    return m_client != nullptr ? jack_set_buffer_size(m_client, frames) : -1;
}

void CaptureClient::Close()
{
    if (m_client == nullptr)
        return;
    // No callback may run once the client and its ports are gone, so it is deactivated first. The
    // null pointer then makes a second Close, such as the destructor's, do nothing.
    jack_deactivate(m_client);
    jack_client_close(m_client);
    m_client = nullptr;
    m_ports.clear();
}

} // namespace jack_test
