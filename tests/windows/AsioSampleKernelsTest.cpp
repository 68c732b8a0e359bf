// The run converters of the ASIO half-buffers (one channel, and four
// channels of one type) against the per-sample writer, byte for byte: every
// edge of the sample rules, a dense sample of all float bit patterns, every
// run length around the vector width, strided input and unaligned output, and
// nothing written outside the run's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "AsioSampleConversion.h"
#include "AsioSampleKernels.h"

namespace {

constexpr ASIOSampleType kTypes[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                     ASIOSTFloat64LSB};
constexpr size_t kWidths[] = {2, 3, 4, 4, 8};
constexpr unsigned char kGuard = 0xAB;
constexpr size_t kMargin = 32;

float FromBits(std::uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// A sample whose single-precision product with `scale` is exactly `product`,
// or NaN when the few floats next to product / scale miss it.
float InputGiving(float product, float scale)
{
    float x = product / scale;
    for (int i = 0; i < 64 && x * scale != product; ++i)
        x = std::nextafter(x, x * scale < product ? 2.0f : -2.0f);
    return x * scale == product ? x : std::numeric_limits<float>::quiet_NaN();
}

// Every edge of the rules: signed zeros, the clamp's bounds and their
// neighbours, infinities, NaNs of both signs and with payloads, subnormals,
// and the products that fall exactly halfway between two integers.
std::vector<float> Edges()
{
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -3.0f, 3e38f, -3e38f};
    for (float bound : {1.0f, -1.0f})
        for (float toward : {2.0f, 0.0f}) {
            float x = bound;
            for (int i = 0; i < 3; ++i)
                values.push_back(x = std::nextafter(x, toward));
        }
    for (std::uint32_t bits : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u,
                               0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FA5A5A5u, 0x00000001u, 0x80000001u, 0x007FFFFFu,
                               0x807FFFFFu, 0x00400000u, 0x00800000u, 0x80800000u})
        values.push_back(FromBits(bits));
    size_t ties = 0;
    for (float scale : {32767.0f, 8388607.0f})
        for (float product : {0.5f, 1.5f, 2.5f, 3.5f, 100.5f, 1001.5f, 16383.5f, 32766.5f, 32765.5f, 65535.5f,
                              4194303.5f, 8388606.5f}) {
            for (float sign : {1.0f, -1.0f}) {
                const float x = InputGiving(sign * product, scale);
                if (!std::isnan(x)) {
                    values.push_back(x);
                    ++ties;
                }
            }
        }
    EXPECT_GE(ties, 30u) << "too few exact halves found";
    return values;
}

// The bytes the per-sample writer leaves for each value, in consecutive slots.
std::vector<unsigned char> Reference(ASIOSampleType type, size_t width, const std::vector<float>& values)
{
    std::vector<unsigned char> bytes(values.size() * width, kGuard);
    for (size_t i = 0; i < values.size(); ++i)
        WriteAsioSample(bytes.data(), type, AsioLong(i), values[i]);
    return bytes;
}

// Runs the type's kernel over `values` laid out `stride` floats apart, into
// an output that starts `misalign` bytes past a 16-byte boundary; checks that
// the guard bytes on both sides stay, and returns the run's bytes.
std::vector<unsigned char> Converted(ASIOSampleType type, size_t width, const std::vector<float>& values,
                                     size_t stride, size_t misalign)
{
    std::vector<float> in(values.size() * stride + 1, 7.0f);
    for (size_t i = 0; i < values.size(); ++i)
        in[i * stride] = values[i];
    alignas(16) static unsigned char out[2 * kMargin + 8 * 4096];
    const size_t bytes = values.size() * width;
    EXPECT_LE(bytes + misalign, sizeof out - 2 * kMargin);
    const size_t used = kMargin + misalign + bytes + kMargin;
    std::memset(out, kGuard, used);
    const AsioRunKernel kernel = AsioRunKernelFor(type);
    EXPECT_NE(kernel, nullptr);
    if (kernel == nullptr)
        return {};
    unsigned char* run = out + kMargin + misalign;
    kernel(in.data(), stride, run, values.size());
    for (unsigned char* p = out; p < run; ++p)
        EXPECT_EQ(*p, kGuard) << "written before the run, type " << type;
    for (unsigned char* p = run + bytes; p < out + used; ++p)
        if (*p != kGuard) {
            ADD_FAILURE() << "written " << (p - run - long(bytes)) << " bytes after the run, type " << type;
            break;
        }
    return std::vector<unsigned char>(run, run + bytes);
}

TEST(AsioRunKernels, EveryEdgeGivesTheWritersBytesInEveryType)
{
    const std::vector<float> edges = Edges();
    for (size_t t = 0; t < 5; ++t) {
        SCOPED_TRACE(kTypes[t]);
        EXPECT_EQ(Converted(kTypes[t], kWidths[t], edges, 1, 0), Reference(kTypes[t], kWidths[t], edges));
    }
}

// Runs of every length from 0 to 33 (a few vectors and every tail), read
// from interleaved rings of several widths and written at every alignment.
TEST(AsioRunKernels, EveryRunLengthStrideAndAlignment)
{
    const std::vector<float> edges = Edges();
    for (size_t t = 0; t < 5; ++t)
        for (size_t count = 0; count <= 33; ++count)
            for (size_t stride : {1, 2, 3, 8, 255})
                for (size_t misalign = 0; misalign < 16; ++misalign) {
                    SCOPED_TRACE(testing::Message() << "type " << kTypes[t] << ", count " << count << ", stride "
                                                    << stride << ", misalign " << misalign);
                    std::vector<float> values(count);
                    for (size_t i = 0; i < count; ++i)
                        values[i] = edges[(i * 7 + count + misalign) % edges.size()];
                    ASSERT_EQ(Converted(kTypes[t], kWidths[t], values, stride, misalign),
                              Reference(kTypes[t], kWidths[t], values));
                }
}

// A dense sample of all 2^32 bit patterns (every 8191st, which walks through
// every exponent, both signs and many mantissas), plus the 4096 floats on
// each side of both clamp bounds and of zero.
TEST(AsioRunKernels, ADenseSampleOfAllFloatsGivesTheWritersBytes)
{
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 8191)
        values.push_back(FromBits(std::uint32_t(bits)));
    for (std::uint32_t centre : {0x3F800000u, 0xBF800000u, 0x00000000u, 0x80000000u})
        for (std::uint32_t d = 0; d < 4096; ++d) {
            values.push_back(FromBits(centre + d));
            if (d <= (centre & 0x7FFFFFFFu))
                values.push_back(FromBits(centre - d));
        }
    for (size_t t = 0; t < 5; ++t) {
        SCOPED_TRACE(kTypes[t]);
        for (size_t first = 0; first < values.size(); first += 4096) {
            const std::vector<float> chunk(values.begin() + long(first),
                                           values.begin() + long(std::min(values.size(), first + 4096)));
            ASSERT_EQ(Converted(kTypes[t], kWidths[t], chunk, 1, first % 16),
                      Reference(kTypes[t], kWidths[t], chunk))
                << "chunk from sample " << first;
        }
    }
}

// Four channels of one type from interleaved rings of 4, 5 and 9 channels
// (the four at the start, in the middle, at the end of a frame), every frame
// count from 0 to 33, each channel's output at its own alignment: each channel
// gets the writer's bytes for its own samples.
TEST(AsioRunKernels, FourChannelKernelsGiveEachChannelTheWritersBytes)
{
    const std::vector<float> edges = Edges();
    for (size_t t = 0; t < 5; ++t) {
        const size_t width = kWidths[t];
        const AsioQuadKernel kernel = AsioQuadKernelFor(kTypes[t]);
        ASSERT_NE(kernel, nullptr);
        for (size_t count = 0; count <= 33; ++count)
            for (const auto& [stride, first] : {std::pair<size_t, size_t>{4, 0}, {5, 1}, {9, 5}}) {
                SCOPED_TRACE(testing::Message() << "type " << kTypes[t] << ", count " << count << ", stride "
                                                << stride << ", first channel " << first);
                std::vector<float> ring(count * stride + 1, 7.0f);
                std::vector<float> samples[4];
                for (size_t j = 0; j < 4; ++j)
                    for (size_t k = 0; k < count; ++k) {
                        const float x = edges[(k * 5 + j * 11 + count) % edges.size()];
                        ring[k * stride + first + j] = x;
                        samples[j].push_back(x);
                    }
                std::vector<unsigned char> out[4];
                void* outs[4];
                for (size_t j = 0; j < 4; ++j) {
                    out[j].assign(2 * kMargin + count * width + j, kGuard);
                    outs[j] = out[j].data() + kMargin + j; // a different alignment per channel
                }
                kernel(ring.data() + first, stride, outs, count);
                for (size_t j = 0; j < 4; ++j) {
                    const auto run = out[j].begin() + long(kMargin + j);
                    EXPECT_EQ(std::vector<unsigned char>(run, run + long(count * width)),
                              Reference(kTypes[t], width, samples[j]))
                        << "channel " << j;
                    const auto end = run + long(count * width);
                    EXPECT_TRUE(std::all_of(out[j].begin(), run, [](unsigned char b) { return b == kGuard; }) &&
                                std::all_of(end, out[j].end(), [](unsigned char b) { return b == kGuard; }))
                        << "channel " << j << " written outside its run";
                }
            }
    }
}

TEST(AsioRunKernels, OnlyTheServedTypesHaveAKernel)
{
    for (ASIOSampleType type = -1; type <= ASIOSTLastEntry; ++type) {
        const bool served = IsSupportedAsioSampleType(type);
        EXPECT_EQ(AsioRunKernelFor(type) != nullptr, served) << type;
        EXPECT_EQ(AsioQuadKernelFor(type) != nullptr, served) << type;
        if (!served) {
            EXPECT_EQ(AsioSampleWidth(type), 0u) << type;
        }
    }
    for (size_t t = 0; t < 5; ++t)
        EXPECT_EQ(AsioSampleWidth(kTypes[t]), kWidths[t]);
}

} // namespace
