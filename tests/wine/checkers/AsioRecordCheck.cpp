// Checks what the test ASIO driver recorded against what the host sent.
//
//   vantrel-asio-record-check SENT RECORD TYPE CHANNELS HALF_FRAMES
//
// SENT is the host's --record-sent file (every buffer handed to Consume, with
// its gain ramp); RECORD is the driver's file (every half-buffer at
// outputReady, channel after channel). The device must have received, after
// its start-up silence, every sent frame with the sink's gain ramp applied and
// converted into TYPE, byte for byte, in order; then, where the stop came, one
// half-buffer faded to silence (frame i of n scaled by (n - 1 - i) / n, the
// last frame exactly 0), and nothing but silence after it, at least two
// half-buffers of it before the driver stopped. Prints the frames
// expected and delivered, and exits non-zero on a mismatch.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AsioSampleOracle.h"

namespace {

std::vector<unsigned char> ReadFile(const char* path)
{
    std::vector<unsigned char> bytes;
    if (std::FILE* f = std::fopen(path, "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

int Fail(const std::string& why)
{
    std::printf("asio record check: FAIL: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SENT RECORD TYPE CHANNELS HALF_FRAMES\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> sent = ReadFile(argv[1]);
    const std::vector<unsigned char> record = ReadFile(argv[2]);
    const int type = std::atoi(argv[3]);
    const size_t channels = size_t(std::atoi(argv[4]));
    const size_t half = size_t(std::atoi(argv[5]));
    const size_t width = vantrel_test::AsioOracleWidth(type);
    if (width == 0)
        return Fail("not a sample type the plug-in serves");

    std::uint32_t header[4];
    if (sent.size() < sizeof header)
        return Fail("no sent buffers");
    std::memcpy(header, sent.data(), sizeof header);
    if (header[0] != 0x544E5356u || header[1] != channels)
        return Fail("the sent file does not match the channel count");
    const size_t frames = header[2];
    const size_t bufferBytes = 2 * sizeof(float) + channels * frames * sizeof(float);
    const size_t buffers = (sent.size() - sizeof header) / bufferBytes;

    // What the device must receive, channel by channel, in the driver's type,
    // and the same frames as floats, for the fade at the end.
    std::vector<std::vector<unsigned char>> expected(channels, std::vector<unsigned char>(buffers * frames * width));
    std::vector<std::vector<float>> ramped(channels, std::vector<float>(buffers * frames));
    for (size_t b = 0; b < buffers; ++b) {
        const unsigned char* p = sent.data() + sizeof header + b * bufferBytes;
        float prev, next;
        std::memcpy(&prev, p, 4);
        std::memcpy(&next, p + 4, 4);
        const float step = next - prev;
        for (size_t c = 0; c < channels; ++c)
            for (size_t k = 0; k < frames; ++k) {
                float sample;
                std::memcpy(&sample, p + 8 + (c * frames + k) * 4, 4);
                const float gain = prev + step * (float(k) / float(frames));
                ramped[c][b * frames + k] = sample * gain;
                vantrel_test::AsioOracleBytes(type, sample * gain, &expected[c][(b * frames + k) * width]);
            }
    }

    // The recording, channel by channel.
    const size_t switchBytes = channels * half * width;
    const size_t switches = record.size() / switchBytes;
    if (switches == 0 || record.size() % switchBytes != 0)
        return Fail("the record is not a whole number of half-buffers");
    std::vector<std::vector<unsigned char>> played(channels);
    for (size_t s = 0; s < switches; ++s)
        for (size_t c = 0; c < channels; ++c) {
            const unsigned char* p = record.data() + s * switchBytes + c * half * width;
            played[c].insert(played[c].end(), p, p + half * width);
        }

    // The start-up silence comes first; find where the sent frames begin and
    // how far they match without a gap.
    const size_t total = buffers * frames;
    const size_t recorded = switches * half;
    size_t bestOffset = 0, bestRun = 0;
    for (size_t offset = 0; offset < recorded && offset < 8 * half + 8192; ++offset) {
        size_t run = 0;
        while (run < total && offset + run < recorded) {
            bool same = true;
            for (size_t c = 0; c < channels && same; ++c)
                same = std::memcmp(&played[c][(offset + run) * width], &expected[c][run * width], width) == 0;
            if (!same)
                break;
            ++run;
        }
        if (run > bestRun) {
            bestRun = run;
            bestOffset = offset;
        }
    }
    std::printf("asio record check: type %d, %zu channels: %zu frames sent, %zu delivered in order after %zu frames "
                "of start-up\n",
                type, channels, total, bestRun, bestOffset);
    // Frames still in the ring when the host stopped are never played: allow
    // the ring's depth, and nothing else.
    if (bestRun + 8 * half + 4 * frames < total)
        return Fail("the stream broke off after " + std::to_string(bestRun) + " frames");
    size_t end = bestOffset + bestRun;
    if (end < recorded && end % half == 0 && bestRun < total) {
        // The stop: the next half-buffer fades what the ring held to silence.
        const size_t n = std::min({half, total - bestRun, recorded - end});
        std::vector<unsigned char> faded(n * width);
        for (size_t c = 0; c < channels; ++c) {
            for (size_t i = 0; i < n; ++i)
                vantrel_test::AsioOracleBytes(type, ramped[c][bestRun + i] * (float(n - 1 - i) / float(n)),
                                              &faded[i * width]);
            if (std::memcmp(&played[c][end * width], faded.data(), n * width) != 0)
                return Fail("the half-buffer after the last sent frames is not a fade to silence (channel " +
                            std::to_string(c) + ")");
        }
        std::printf("asio record check: the stream ends with a fade of %zu frames to silence\n", n);
        end += n;
        // A half plays during the switch after the one that filled it: before
        // the driver stopped, it was handed the faded half and then two silent
        // ones (the one during which the fade plays, and the one that ends it).
        if (n == half && recorded - end < 2 * half)
            return Fail("the driver was stopped " + std::to_string(recorded - end) +
                        " frames after the faded half, before the fade was played out");
    }
    if (end < recorded && bestRun < total) {
        // What follows must be the end of playback (silence), not other data.
        for (size_t c = 0; c < channels; ++c)
            for (size_t k = end; k < recorded; ++k)
                for (size_t i = 0; i < width; ++i)
                    if (played[c][k * width + i] != 0)
                        return Fail("frame " + std::to_string(k - bestOffset) + " of channel " + std::to_string(c) +
                                    " differs from what was sent");
    }
    std::printf("asio record check: PASS\n");
    return 0;
}
