// The host's test tone: a sine per channel (channel c at frequency × (1 + c/4))
// at a chosen peak level. Every channel's frequency is a whole multiple
// (4 + c) of a quarter of the frequency, so one sine per frame (of that
// quarter tone) gives every channel's sample by rotation, and a tone on 255
// channels costs little more than on two. The gain envelope (fade in over the
// first 100 ms, fade out over the last 100 ms) travels as each buffer's gain
// ramp, the way the engine hands volume changes to a sink.
#pragma once

#include <AK/SoundEngine/Common/AkCommonDefs.h>

#include <cstdint>

class TestSignal {
public:
    TestSignal(uint32_t sampleRate, double frequency, double level, uint64_t totalFrames);

    // Writes the next `frames` frames of every channel of `buffer` and returns
    // the gain ramp that goes with them.
    AkRamp Render(AkAudioBuffer& buffer, uint32_t frames);

    uint64_t FramesRendered() const { return m_position; }

    // The envelope's gain at frame n of a run of totalFrames.
    static float Envelope(uint64_t frame, uint64_t totalFrames, uint32_t sampleRate);

private:
    uint32_t m_sampleRate;
    double m_frequency;
    double m_level;
    uint64_t m_totalFrames;
    uint64_t m_position = 0;
};
