#include "JackRecorder.h"

#include <algorithm>
#include <new>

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
    jack_on_shutdown(m_client, &JackRecorder::Shutdown, this);
    return true;
}

bool JackRecorder::Start(std::string& error)
{
    if (jack_activate(m_client) != 0) {
        error = "cannot activate the client";
        return false;
    }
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
    if (count == 0)
        return 0;
    const std::size_t channels = self.m_ports.size();
    float* out = self.m_samples.data() + done * channels;
    for (std::size_t c = 0; c < channels; ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self.m_ports[c], nframes));
        for (std::size_t k = 0; k < count; ++k)
            out[k * channels + c] = in[k];
    }
    self.m_frames.store(done + count, std::memory_order_release);
    return 0;
}

void JackRecorder::Shutdown(void* arg)
{
    static_cast<JackRecorder*>(arg)->m_serverGone.store(true);
}
