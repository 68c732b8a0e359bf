#include "JackRecorder.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "WavFile.h"

JackRecorder::~JackRecorder()
{
    Close();
}

bool JackRecorder::Open(const std::string& clientName, unsigned channels, double seconds, std::string& error)
{
    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), jack_options_t(JackUseExactName | JackNoStartServer), &status);
    if (m_client == nullptr) {
        error = (status & JackNameNotUnique)
                    ? "a client named " + clientName + " is already there"
                    : "cannot join a JACK server (jack_status_t " + std::to_string(unsigned(status)) + ")";
        return false;
    }
    m_sampleRate = jack_get_sample_rate(m_client);

    const double frames = seconds * double(m_sampleRate);
    if (frames > double(MaxWavFrames(channels))) {
        error = "room for " + std::to_string(seconds) + " s of " + std::to_string(channels) +
                " channels is more than a WAV file holds";
        return false;
    }
    m_capacity = std::size_t(frames);
    try {
        // Value-initialised, so every page is touched now and not on the
        // server's real-time thread.
        m_samples.assign(m_capacity * channels, 0.0f);
        m_ports.reserve(channels);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(seconds) + " s";
        return false;
    }

    for (unsigned c = 0; c < channels; ++c) {
        const std::string name = "playback_" + std::to_string(c + 1);
        jack_port_t* port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsInput | JackPortIsPhysical | JackPortIsTerminal, 0);
        if (port == nullptr) {
            error = "cannot register port " + name;
            return false;
        }
        m_ports.push_back(port);
    }
    if (jack_set_process_callback(m_client, &JackRecorder::Process, this) != 0) {
        error = "cannot set the process callback";
        return false;
    }
    if (jack_set_xrun_callback(m_client, &JackRecorder::Xrun, this) != 0) {
        error = "cannot set the xrun callback";
        return false;
    }
    jack_on_shutdown(m_client, &JackRecorder::Shutdown, this);
    return true;
}

void JackRecorder::HoldGraph(unsigned every, unsigned ms, double seconds)
{
    const double cycle = double(jack_get_buffer_size(m_client)) / double(std::max<std::uint32_t>(m_sampleRate, 1));
    m_holdEvery = every;
    m_holdMs = ms;
    m_settleCycles = std::uint64_t(0.5 / cycle);
    m_holdCycles = m_settleCycles + std::uint64_t(seconds / cycle);
}

bool JackRecorder::Start(std::string& error)
{
    if (jack_activate(m_client) != 0) {
        error = "cannot activate the client";
        return false;
    }
    // PipeWire answers an inactive client with the rate it asked for
    // (PIPEWIRE_LATENCY), not the graph's: the file takes the rate read once
    // the client has run a cycle.
    for (int i = 0; i < 200 && !m_ran.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_sampleRate = jack_get_sample_rate(m_client);
    return true;
}

void JackRecorder::Close()
{
    if (m_client == nullptr)
        return;
    // Closing deactivates first: once it returns, the callback has stopped.
    jack_client_close(m_client);
    m_client = nullptr;
}

std::string JackRecorder::ClientName() const
{
    return m_client ? jack_get_client_name(m_client) : std::string();
}

int JackRecorder::Process(jack_nframes_t nframes, void* arg)
{
    JackRecorder& self = *static_cast<JackRecorder*>(arg);
    // Only this thread writes the count.
    const std::size_t done = self.m_frames.load(std::memory_order_relaxed);
    const std::size_t count = std::min<std::size_t>(nframes, self.m_capacity - done);
    const std::size_t channels = self.m_ports.size();
    bool sounding = false;
    if (count > 0) {
        float* out = self.m_samples.data() + done * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self.m_ports[c], nframes));
            for (std::size_t k = 0; k < count; ++k) {
                out[k * channels + c] = in[k];
                sounding = sounding || in[k] != 0.0f;
            }
        }
        self.m_frames.store(done + count, std::memory_order_release);
    }
    self.WatchGraph(nframes, sounding);
    self.m_ran.store(true);
    return 0;
}

void JackRecorder::WatchGraph(jack_nframes_t nframes, bool sounding)
{
    // A cycle that begins after the last one ended, or an xrun
    // notice since the last cycle, is a late graph; it counts while sound
    // plays (in this cycle or the one before), as a player hears it, and
    // what follows within eight cycles of its last sign is the same one.
    const jack_nframes_t start = jack_last_frame_time(m_client);
    // Later than the last cycle's end (in the frame time's wrapping count);
    // a clock set back is no late graph.
    const bool jumped = m_cycles > 0 && std::int32_t(start - m_nextStart) > 0;
    m_nextStart = start + nframes;
    const bool notice = m_xrunPending.exchange(false);
    if ((jumped || notice) && (sounding || m_lastSounding)) {
        if (!m_hadEvent || m_cycles > m_lastEventCycle + 8)
            m_lateEvents.fetch_add(1);
        m_hadEvent = true;
        m_lastEventCycle = m_cycles;
    }
    ++m_cycles;
    m_lastSounding = sounding;
    if (!sounding)
        return;
    ++m_soundingCycles;
    if (m_holdEvery != 0 && m_soundingCycles > m_settleCycles && m_soundingCycles <= m_holdCycles &&
        m_soundingCycles % m_holdEvery == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_holdMs));
        m_holds.fetch_add(1);
    }
}

int JackRecorder::Xrun(void* arg)
{
    JackRecorder& self = *static_cast<JackRecorder*>(arg);
    self.m_xrunNotices.fetch_add(1);
    self.m_xrunPending.store(true);
    return 0;
}

void JackRecorder::Shutdown(void* arg)
{
    static_cast<JackRecorder*>(arg)->m_serverGone.store(true);
}
