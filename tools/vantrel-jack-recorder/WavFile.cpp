/*
 * Writes interleaved float samples as a WAV file in one go. The header is built byte by byte in
 * memory, with its sizes computed from the frame count, so nothing has to be patched after the
 * samples are written. The limit on frames keeps those 32-bit sizes from wrapping.
 */
#include "WavFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// The Put functions give little-endian header fields on any machine, but the samples go out
// straight from memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the samples are written in the machine's byte order");

namespace {

constexpr std::uint16_t kFormatIeeeFloat = 3;
constexpr std::uint32_t kBytesPerSample = 4;
// RIFF header (12), fmt chunk with cbSize (8 + 18), fact chunk (8 + 4), data chunk header (8).
constexpr std::uint32_t kHeaderBytes = 12 + 26 + 12 + 8;

void Put16(std::vector<unsigned char>& out, std::uint32_t value)
{
    out.push_back((unsigned char)(value & 0xFFu));
    out.push_back((unsigned char)((value >> 8) & 0xFFu));
}

void Put32(std::vector<unsigned char>& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

void PutTag(std::vector<unsigned char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

std::size_t MaxWavFrames(unsigned channels)
{
    if (channels == 0)
        return 0;
    // The header's 58 bytes come off first. With 2 channels a frame takes 8 bytes, so the limit is
    // 4294967237 / 8 = 536870904 frames.
    return (0xFFFFFFFFu - kHeaderBytes) / (std::size_t(channels) * kBytesPerSample);
}

bool WriteFloatWav(const std::string& path, unsigned channels, std::uint32_t sampleRate, const float* samples,
                   std::size_t frames, std::string& error)
{
    if (channels == 0 || channels > 0xFFFFu || frames > MaxWavFrames(channels)) {
        error = "too many channels or frames for a WAV file";
        return false;
    }
    const std::uint32_t blockAlign = channels * kBytesPerSample;
    // Cannot wrap, because frames was checked against MaxWavFrames above.
    const std::uint32_t dataBytes = std::uint32_t(frames) * blockAlign;

    std::vector<unsigned char> header;
    PutTag(header, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes: 50 plus the sample data.
    Put32(header, kHeaderBytes - 8 + dataBytes);
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    Put32(header, 18);
    Put16(header, kFormatIeeeFloat);
    Put16(header, channels);
    Put32(header, sampleRate);
    Put32(header, sampleRate * blockAlign);
    Put16(header, blockAlign);
    Put16(header, kBytesPerSample * 8);
    Put16(header, 0); // cbSize: no extension
    // Every format other than PCM carries the length in frames in a fact chunk.
    PutTag(header, "fact");
    Put32(header, 4);
    Put32(header, std::uint32_t(frames));
    PutTag(header, "data");
    Put32(header, dataBytes);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    // With no frames the file is just a header, and samples is not touched.
    if (ok && frames > 0)
        ok = std::fwrite(samples, blockAlign, frames, file) == frames;
    // fclose stands first so that it runs even after a failed write. It also flushes buffered
    // data, so a full disk may show up only here.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}
