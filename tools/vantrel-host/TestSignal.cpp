#include "TestSignal.h"

#include <algorithm>
#include <cmath>

TestSignal::TestSignal(uint32_t sampleRate, double frequency, double level, uint64_t totalFrames)
    : m_sampleRate(sampleRate), m_frequency(frequency), m_level(level), m_totalFrames(totalFrames)
{
}

float TestSignal::Envelope(uint64_t frame, uint64_t totalFrames, uint32_t sampleRate)
{
    const uint64_t fade = std::max<uint64_t>(1, std::min<uint64_t>(sampleRate / 10, totalFrames / 2));
    if (frame >= totalFrames)
        return 0.0f;
    if (frame < fade)
        return float(double(frame) / double(fade));
    if (totalFrames - frame < fade)
        return float(double(totalFrames - frame) / double(fade));
    return 1.0f;
}

AkRamp TestSignal::Render(AkAudioBuffer& buffer, uint32_t frames)
{
    const double pi = 3.14159265358979323846;
    const uint32_t channels = buffer.NumChannels();
    const double cycle = double(m_sampleRate);
    const double quarter = m_frequency / 4.0;
    for (uint32_t k = 0; k < frames; ++k) {
        // The quarter tone's phase, reduced to one cycle so that it keeps its
        // precision over long runs; its cosine follows from the sine and the
        // quadrant (non-negative in the first and last quarter of the cycle).
        const double phase = std::fmod(double(m_position + k) * quarter, cycle) / cycle;
        const double s1 = std::sin(2.0 * pi * phase);
        const double magnitude = std::sqrt(std::max(0.0, (1.0 - s1) * (1.0 + s1)));
        const double c1 = (phase <= 0.25 || phase >= 0.75) ? magnitude : -magnitude;
        // Four times the angle (channel 0), by doubling twice.
        double s = s1, c = c1;
        for (int i = 0; i < 2; ++i) {
            const double doubled = 2.0 * s * c;
            c = c * c - s * s;
            s = doubled;
        }
        // Each next channel is one quarter-tone angle further.
        for (uint32_t ch = 0; ch < channels; ++ch) {
            buffer.GetChannel(ch)[k] = float(m_level * s);
            const double next = s * c1 + c * s1;
            c = c * c1 - s * s1;
            s = next;
        }
    }
    const AkRamp ramp(Envelope(m_position, m_totalFrames, m_sampleRate),
                      Envelope(m_position + frames, m_totalFrames, m_sampleRate));
    m_position += frames;
    return ramp;
}
