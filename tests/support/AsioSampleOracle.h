// The bytes an ASIO driver buffer must hold for a float sample, worked out
// here from the sample-type rules alone, so that a checker never judges the
// plug-in's conversion by the plug-in's own conversion.
//
//   16 Int16LSB    clamp to [-1, 1], x 32767 in single precision, round half to even
//   17 Int24LSB    clamp, x 8388607 in single precision, round half to even, 3 bytes
//   18 Int32LSB    clamp, x 2147483647 in double precision, truncate toward zero
//   19 Float32LSB  the clamped value
//   20 Float64LSB  the clamped value widened
//
// The clamp sends NaN to 1. Every value is stored little-endian.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel_test {

// Slot width in bytes of the five little-endian types, 0 for any other.
inline size_t AsioOracleWidth(int type)
{
    switch (type) {
    case 16: return 2;
    case 17: return 3;
    case 18:
    case 19: return 4;
    case 20: return 8;
    default: return 0;
    }
}

// Writes the AsioOracleWidth(type) bytes of `x` to `out`, least significant first.
inline void AsioOracleBytes(int type, float x, unsigned char* out)
{
    float c = x;
    if (std::isnan(c) || c > 1.0f)
        c = 1.0f;
    else if (c < -1.0f)
        c = -1.0f;

    std::int64_t integer = 0;
    switch (type) {
    case 16: integer = std::int64_t(std::nearbyint(c * 32767.0f)); break;
    case 17: integer = std::int64_t(std::nearbyint(c * 8388607.0f)); break;
    case 18: integer = std::int64_t(std::trunc(double(c) * 2147483647.0)); break;
    case 19: {
        std::uint32_t bits;
        std::memcpy(&bits, &c, 4);
        integer = std::int64_t(bits);
        break;
    }
    case 20: {
        const double wide = c;
        std::uint64_t bits;
        std::memcpy(&bits, &wide, 8);
        for (size_t i = 0; i < 8; ++i)
            out[i] = static_cast<unsigned char>(bits >> (8 * i));
        return;
    }
    default: return;
    }
    const auto bits = static_cast<std::uint64_t>(integer);
    for (size_t i = 0; i < AsioOracleWidth(type); ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

} // namespace vantrel_test
