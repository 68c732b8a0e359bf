// Every one of the 2^32 float bit patterns through the 16- and 24-bit run
// converters gives the per-sample writer's bytes. Two threads share the range;
// built optimised whatever the build type, so the run takes a few seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "AsioSampleConversion.h"
#include "AsioSampleKernels.h"

namespace {

constexpr std::uint64_t kChunk = 4096;

struct Mismatches {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint32_t> first{0};
};

// Bit patterns [begin, end) in chunks: the kernel's run against the writer's
// slots. The type is a constant of each instance, so the writer (inlined
// across files) needs no dispatch per sample.
template <ASIOSampleType type, size_t width>
void CheckRange(std::uint64_t begin, std::uint64_t end, Mismatches& found)
{
    const AsioRunKernel kernel = AsioRunKernelFor(type);
    std::vector<float> in(kChunk);
    std::vector<unsigned char> converted(kChunk * width), written(kChunk * width);
    for (std::uint64_t base = begin; base < end; base += kChunk) {
        for (std::uint64_t i = 0; i < kChunk; ++i) {
            const auto bits = std::uint32_t(base + i);
            std::memcpy(&in[i], &bits, sizeof bits);
        }
        kernel(in.data(), 1, converted.data(), kChunk);
        for (std::uint64_t i = 0; i < kChunk; ++i)
            WriteAsioSample(written.data(), type, AsioLong(i), in[i]);
        if (std::memcmp(converted.data(), written.data(), converted.size()) == 0)
            continue;
        for (std::uint64_t i = 0; i < kChunk; ++i)
            if (std::memcmp(&converted[i * width], &written[i * width], width) != 0) {
                if (found.count.fetch_add(1) == 0)
                    found.first.store(std::uint32_t(base + i));
            }
    }
}

template <ASIOSampleType type, size_t width>
void CheckEveryFloat()
{
    ASSERT_NE(AsioRunKernelFor(type), nullptr);
    Mismatches found;
    constexpr std::uint64_t kAll = std::uint64_t(1) << 32;
    std::thread upper(CheckRange<type, width>, kAll / 2, kAll, std::ref(found));
    CheckRange<type, width>(0, kAll / 2, found);
    upper.join();
    EXPECT_EQ(found.count.load(), 0u) << "type " << type << ", first at bit pattern 0x" << std::hex
                                      << found.first.load();
}

TEST(AsioRunKernelsExhaustive, EveryFloatGivesTheWritersBytesInInt16)
{
    CheckEveryFloat<ASIOSTInt16LSB, 2>();
}

TEST(AsioRunKernelsExhaustive, EveryFloatGivesTheWritersBytesInInt24)
{
    CheckEveryFloat<ASIOSTInt24LSB, 3>();
}

} // namespace
