#include "AsioSampleConversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>

bool IsSupportedAsioSampleType(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt24LSB:
    case ASIOSTInt32LSB:
    case ASIOSTFloat32LSB:
    case ASIOSTFloat64LSB:
        return true;
    default:
        return false;
    }
}

float ClampToUnit(float x)
{
    // Both comparisons are false for NaN, which therefore ends as 1.0.
    const float m = 1.0f > x ? x : 1.0f;
    return m > -1.0f ? m : -1.0f;
}

namespace {

// Stores a value of any width at byte offset `offset`, in the machine's (little-endian) order.
template <typename T>
void Store(void* buffer, size_t offset, T value) VANTREL_NONBLOCKING
{
    std::memcpy(static_cast<unsigned char*>(buffer) + offset, &value, sizeof(T));
}

} // namespace

void WriteAsioSample(void* buffer, ASIOSampleType type, AsioLong index, float x)
{
    const float c = ClampToUnit(x);
    const size_t slot = size_t(index);
    switch (type) {
    case ASIOSTInt16LSB:
        // lrintf rounds halves to the even neighbour under the default rounding mode.
        Store(buffer, slot * 2, std::int16_t(std::lrintf(c * 32767.0f)));
        break;
    case ASIOSTInt24LSB: {
        const long v = std::lrintf(c * 8388607.0f);
        unsigned char* out = static_cast<unsigned char*>(buffer) + slot * 3;
        out[0] = static_cast<unsigned char>(v & 0xFF);
        out[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
        out[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
        break;
    }
    case ASIOSTInt32LSB:
        // In single precision 2147483647 would round up to 2^31, which does not fit.
        Store(buffer, slot * 4, std::int32_t(double(c) * 2147483647.0));
        break;
    case ASIOSTFloat32LSB:
        Store(buffer, slot * 4, c);
        break;
    case ASIOSTFloat64LSB:
        Store(buffer, slot * 8, double(c));
        break;
    default:
        break;
    }
}
