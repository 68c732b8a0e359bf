// WAV files of 32-bit float samples (format tag 3, WAVE_FORMAT_IEEE_FLOAT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The most frames of `channels` channels that one WAV file can hold: its RIFF
// sizes are 32-bit.
std::size_t MaxWavFrames(unsigned channels);

// Writes `frames` interleaved frames of `channels` float samples at
// `sampleRate` to `path`. False with a message in `error` when it cannot.
bool WriteFloatWav(const std::string& path, unsigned channels, std::uint32_t sampleRate, const float* samples,
                   std::size_t frames, std::string& error);
