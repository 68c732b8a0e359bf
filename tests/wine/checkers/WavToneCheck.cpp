// Checks a WAV file of the host's tone: what ALSA's file plug-in wrote for
// Wine's WASAPI output, or what the JACK recorder wrote.
//
//   vantrel-wav-tone-check WAV FREQUENCY LEVEL MIN_SECONDS
//
// The host plays channel c at FREQUENCY x (1 + c/4) with a peak of LEVEL, with
// a fade in and out. The file holds interleaved 32-bit floats (the file
// plug-in labels them as 32-bit integers); its header sizes may be unfinished,
// so the data is read to the end of the file. Each channel must carry its tone at
// the right frequency and level, without a gap between the first and the last
// sound, for at least MIN_SECONDS.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Wav {
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
    std::vector<float> samples;
};

bool ReadWav(const char* path, Wav& wav)
{
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        std::uint32_t size;
        std::memcpy(&size, bytes.data() + pos + 4, 4);
        if (std::memcmp(bytes.data() + pos, "fmt ", 4) == 0 && pos + 24 <= bytes.size()) {
            std::uint16_t channels, bits;
            std::uint32_t rate;
            std::memcpy(&channels, bytes.data() + pos + 10, 2);
            std::memcpy(&rate, bytes.data() + pos + 12, 4);
            std::memcpy(&bits, bytes.data() + pos + 22, 2);
            wav.channels = channels;
            wav.rate = rate;
            wav.bits = bits;
        } else if (std::memcmp(bytes.data() + pos, "data", 4) == 0) {
            // Read to the end: the size may never have been filled in.
            const size_t count = (bytes.size() - pos - 8) / 4;
            wav.samples.resize(count);
            std::memcpy(wav.samples.data(), bytes.data() + pos + 8, count * 4);
            return wav.channels > 0 && wav.bits == 32;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WAV FREQUENCY LEVEL MIN_SECONDS\n", argv[0]);
        return 2;
    }
    Wav wav;
    if (!ReadWav(argv[1], wav)) {
        std::printf("wav tone check: FAIL: %s is not a 32-bit WAV file\n", argv[1]);
        return 1;
    }
    const double frequency = std::atof(argv[2]);
    const double level = std::atof(argv[3]);
    const double minSeconds = std::atof(argv[4]);
    const size_t frames = wav.samples.size() / wav.channels;
    int failures = 0;
    for (unsigned c = 0; c < wav.channels; ++c) {
        auto at = [&](size_t k) { return wav.samples[k * wav.channels + c]; };
        size_t first = frames, last = 0;
        for (size_t k = 0; k < frames; ++k)
            if (at(k) != 0.0f) {
                first = std::min(first, k);
                last = k;
            }
        if (first >= last) {
            std::printf("wav tone check: FAIL: channel %u is silent\n", c);
            ++failures;
            continue;
        }
        // The steady middle: past the 100 ms fades.
        const size_t fade = wav.rate / 10;
        const size_t begin = first + fade, end = last > fade ? last - fade : first;
        double peak = 0.0;
        size_t crossings = 0, longestGap = 0, gap = 0;
        for (size_t k = begin; k + 1 < end; ++k) {
            peak = std::max(peak, double(std::fabs(at(k))));
            if ((at(k) < 0.0f) != (at(k + 1) < 0.0f))
                ++crossings;
            gap = at(k) == 0.0f ? gap + 1 : 0;
            longestGap = std::max(longestGap, gap);
        }
        const double seconds = double(end - begin) / double(wav.rate);
        const double measured = double(crossings) / (2.0 * seconds);
        const double wanted = frequency * (1.0 + c / 4.0);
        const bool ok = seconds >= minSeconds && std::fabs(measured - wanted) < wanted * 0.01 &&
                        std::fabs(peak - level) < level * 0.02 && longestGap < 3;
        std::printf("wav tone check: channel %u: %.1f s of tone, %.2f Hz (want %.2f), peak %.4f (want %.4f), "
                    "longest silence %zu frames, %zu frames in all\n",
                    c, seconds, measured, wanted, peak, level, longestGap, frames);
        if (!ok)
            ++failures;
    }
    std::printf(failures == 0 ? "wav tone check: PASS\n" : "wav tone check: FAIL\n");
    return failures == 0 ? 0 : 1;
}
