// What the fuzz harnesses share: a reader that turns the fuzzer's bytes into
// choices, front to back (so a seed can be written by hand), device records
// that show a write past the capacity, and a check that stops the run when a
// property the plug-in promises does not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <AK/SoundEngine/Common/AkTypes.h>

namespace vantrel_fuzz {

// Reads little-endian values from the front of the input; once the input is
// used up every read answers zero, so every input is a complete scenario.
class FuzzReader {
public:
    FuzzReader(const std::uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    std::uint8_t U8() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t U16() { return std::uint16_t(U8() | unsigned(U8()) << 8); }
    std::uint32_t U32() { return std::uint32_t(U16() | std::uint32_t(U16()) << 16); }
    std::uint64_t U64() { return U32() | std::uint64_t(U32()) << 32; }
    bool Bool() { return (U8() & 1) != 0; }
    double F64()
    {
        const std::uint64_t bits = U64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // A value in [0, n), n > 0.
    unsigned Below(unsigned n) { return n <= 256 ? U8() % n : U16() % n; }
    size_t Left() const { return m_size - m_pos; }
    // Up to `most` bytes, as many as are left.
    std::vector<std::uint8_t> Bytes(size_t most)
    {
        const size_t n = std::min(most, Left());
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    // A length byte, then that many 16-bit code units (any value: zeros and
    // lone surrogates included), each held in a wchar_t as UTF-16 would.
    std::wstring Utf16(size_t most)
    {
        const size_t length = std::min<size_t>(most, U16() % (most + 1));
        std::wstring text;
        for (size_t i = 0; i < length && !Empty(); ++i)
            text.push_back(wchar_t(U16()));
        return text;
    }

private:
    const std::uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Device records in a heap block of exactly `capacity` records (so a write
// past the capacity is caught), every byte set to a pattern beforehand.
class RecordBlock {
public:
    static constexpr unsigned char kPattern = 0xA5;
    explicit RecordBlock(AkUInt32 capacity)
        : m_capacity(capacity), m_bytes(new unsigned char[size_t(capacity) * sizeof(AkDeviceDescription)])
    {
        std::memset(m_bytes.get(), kPattern, size_t(capacity) * sizeof(AkDeviceDescription));
    }
    AkDeviceDescription* Records() { return reinterpret_cast<AkDeviceDescription*>(m_bytes.get()); }
    const AkDeviceDescription& operator[](AkUInt32 i) { return Records()[i]; }
    // Records from `first` on still hold the pattern in every byte.
    bool UntouchedFrom(AkUInt32 first) const
    {
        for (size_t b = size_t(first) * sizeof(AkDeviceDescription); b < size_t(m_capacity) * sizeof(AkDeviceDescription); ++b)
            if (m_bytes[b] != kPattern)
                return false;
        return true;
    }

private:
    AkUInt32 m_capacity;
    std::unique_ptr<unsigned char[]> m_bytes;
};

// The capacities to fill a device list of `count` records with: none, one,
// one short, exact, one spare, and one the input picks.
inline std::vector<AkUInt32> Capacities(FuzzReader& in, AkUInt32 count)
{
    std::vector<AkUInt32> capacities = {0, 1, count, count + 1, AkUInt32(in.Below(count + 2))};
    if (count > 0)
        capacities.push_back(count - 1);
    std::sort(capacities.begin(), capacities.end());
    capacities.erase(std::unique(capacities.begin(), capacities.end()), capacities.end());
    return capacities;
}

[[noreturn]] inline void Fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

} // namespace vantrel_fuzz

// Stops the run (a finding for libFuzzer) when `condition` is false.
#define FUZZ_CHECK(condition)                                                                                        \
    do {                                                                                                             \
        if (!(condition))                                                                                            \
            ::vantrel_fuzz::Fail(#condition, __FILE__, __LINE__);                                                    \
    } while (false)
