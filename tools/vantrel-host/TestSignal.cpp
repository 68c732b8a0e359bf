#include "TestSignal.h"

#include <algorithm>
#include <cmath>

TestSignal::TestSignal(uint32_t sampleRate, double frequency, double level, uint64_t totalFrames)
    : m_sampleRate(sampleRate), m_frequency(frequency), m_level(level), m_totalFrames(totalFrames)
{
}

float TestSignal::Sample(uint32_t channel, uint64_t frame, uint32_t sampleRate, double frequency, double level)
{
    const double pi = 3.14159265358979323846;
    const double channelFrequency = frequency * (1.0 + channel / 4.0);
    // The phase is reduced to one cycle in integer arithmetic so that it keeps
    // its precision over long runs.
    const double cycle = double(sampleRate);
    const double phase = std::fmod(double(frame) * channelFrequency, cycle) / cycle;
    return float(level * std::sin(2.0 * pi * phase));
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
    for (uint32_t c = 0; c < buffer.NumChannels(); ++c) {
        float* samples = buffer.GetChannel(c);
        for (uint32_t k = 0; k < frames; ++k)
            samples[k] = Sample(c, m_position + k, m_sampleRate, m_frequency, m_level);
    }
    const AkRamp ramp(Envelope(m_position, m_totalFrames, m_sampleRate),
                      Envelope(m_position + frames, m_totalFrames, m_sampleRate));
    m_position += frames;
    return ramp;
}
