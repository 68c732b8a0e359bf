// One float into one driver-buffer slot, for each served ASIO sample type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "AsioSampleConversion.h"
#include "AsioSampleOracle.h"

namespace {

// Checks the writer that puts one float sample into an ASIO driver buffer, by writing into a
// guarded buffer and inspecting the bytes. Written performs the write and verifies the
// neighbouring slots, WrittenAs reinterprets the result as a number, and InputGiving finds inputs
// that land exactly on a rounding tie. The tests first pin down clamping, rounding, byte order and
// refused types with hand-worked values, then sweep thousands of samples against the separate
// oracle. No state is shared, so the tests can run in any order.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The bytes a single write leaves in slot 1 of a buffer of three slots.
std::vector<unsigned char> Written(ASIOSampleType type, size_t width, float x)
{
    // Three slots let a write to index 1 expose both an underrun and an overrun. The 0xAB filler
    // marks bytes that must stay untouched.
    std::vector<unsigned char> buffer(3 * width, 0xAB);
    WriteAsioSample(buffer.data(), type, 1, x);
    for (size_t i = 0; i < width; ++i) {
        EXPECT_EQ(buffer[i], 0xAB) << "slot 0 touched";
        EXPECT_EQ(buffer[2 * width + i], 0xAB) << "slot 2 touched";
    }
    return std::vector<unsigned char>(buffer.begin() + long(width), buffer.begin() + long(2 * width));
}

// T must be exactly as wide as a slot of the given type, because sizeof(T) sets the slot width
// that Written checks.
template <typename T>
T WrittenAs(ASIOSampleType type, float x)
{
    const std::vector<unsigned char> bytes = Written(type, sizeof(T), x);
    T value;
    // Copying the bytes avoids reading a T through a pointer to unsigned char storage, which need
    // not be aligned for it.
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

// One input with the integer expected for each width; int24 holds the sign-extended value, not the
// packed bytes.
struct IntegerCase {
    float x;
    std::int16_t int16;
    std::int32_t int24;
    std::int32_t int32;
};

TEST(AsioSampleConversion, IntegerTypesScaleSymmetricallyAndRoundAsDocumented)
{
    // Full scale is symmetric, so -1.0 gives -32767 rather than -32768. Out-of-range input clamps
    // to the same limits, and NaN is expected at positive full scale.
    const IntegerCase cases[] = {
        {1.0f, 32767, 8388607, 2147483647},
        {-1.0f, -32767, -8388607, -2147483647},
        {1.5f, 32767, 8388607, 2147483647},
        {kInf, 32767, 8388607, 2147483647},
        {-3.0f, -32767, -8388607, -2147483647},
        {-kInf, -32767, -8388607, -2147483647},
        {kNaN, 32767, 8388607, 2147483647},
        {0.5f, 16384, 4194304, 1073741823},   // 16383.5 and 4194303.5 go to the even neighbour
        {-0.5f, -16384, -4194304, -1073741823}, // 32-bit truncates toward zero
        {0.0f, 0, 0, 0},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(WrittenAs<std::int16_t>(ASIOSTInt16LSB, c.x), c.int16);
        const std::vector<unsigned char> b = Written(ASIOSTInt24LSB, 3, c.x);
        std::int32_t v = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16);
        // Bit 23 is the sign of a 24-bit sample. Bytes 01 00 80 assemble to 8388609, and
        // subtracting 16777216 gives -8388607.
        if (v & 0x800000)
            v -= 0x1000000;
        EXPECT_EQ(v, c.int24);
        EXPECT_EQ(WrittenAs<std::int32_t>(ASIOSTInt32LSB, c.x), c.int32);
    }
}

// A sample whose single-precision product with `scale` is exactly `product`.
float InputGiving(float product, float scale)
{
    float x = product / scale;
    // The division rounds, so multiplying back can miss the product by a tiny step. Moving x one
    // representable float at a time, up or down as needed, finds an exact hit; the 64-step cap
    // keeps the search finite. The direction test assumes a positive scale.
    for (int i = 0; i < 64 && x * scale != product; ++i)
        x = std::nextafter(x, x * scale < product ? 1.0f : -1.0f);
    EXPECT_EQ(x * scale, product);
    return x;
}

TEST(AsioSampleConversion, HalvesGoToTheEvenNeighbour)
{
    // Both ties are needed: 2.5 to 2 rules out rounding halves up, and 3.5 to 4 rules out
    // truncation.
    EXPECT_EQ(WrittenAs<std::int16_t>(ASIOSTInt16LSB, InputGiving(2.5f, 32767.0f)), 2);
    EXPECT_EQ(WrittenAs<std::int16_t>(ASIOSTInt16LSB, InputGiving(3.5f, 32767.0f)), 4);
    EXPECT_EQ(Written(ASIOSTInt24LSB, 3, InputGiving(2.5f, 8388607.0f)), (std::vector<unsigned char>{2, 0, 0}));
    // -3.5 rounds to -4, which is 0xFFFFFC in 24-bit two's complement, stored low byte first.
    EXPECT_EQ(Written(ASIOSTInt24LSB, 3, InputGiving(-3.5f, 8388607.0f)),
              (std::vector<unsigned char>{0xFC, 0xFF, 0xFF}));
}

TEST(AsioSampleConversion, TwentyFourBitBytesAreLeastSignificantFirst)
{
    EXPECT_EQ(Written(ASIOSTInt24LSB, 3, 1.0f), (std::vector<unsigned char>{0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(Written(ASIOSTInt24LSB, 3, -1.0f), (std::vector<unsigned char>{0x01, 0x00, 0x80}));
}

TEST(AsioSampleConversion, ThirtyTwoBitProductIsFormedInDoublePrecision)
{
    // 2147483647 in single precision is 2^31: the product would not fit.
    EXPECT_EQ(WrittenAs<std::int32_t>(ASIOSTInt32LSB, 0.99999994f), 2147483519);
}

TEST(AsioSampleConversion, FloatTypesStoreTheClampedValue)
{
    for (float x : {0.25f, -0.75f, 1e-30f, -0.0f, 1.0f, -1.0f}) {
        const float single = WrittenAs<float>(ASIOSTFloat32LSB, x);
        EXPECT_EQ(std::memcmp(&single, &x, sizeof(float)), 0) << x; // bit-identical, -0.0 included
        EXPECT_EQ(WrittenAs<double>(ASIOSTFloat64LSB, x), double(x));
    }
    // -0.0 compares equal to 0.0, so the equality check above cannot see a lost sign; signbit can.
    EXPECT_TRUE(std::signbit(WrittenAs<double>(ASIOSTFloat64LSB, -0.0f)));
    EXPECT_EQ(WrittenAs<float>(ASIOSTFloat32LSB, kNaN), 1.0f);
    EXPECT_EQ(WrittenAs<float>(ASIOSTFloat32LSB, -kInf), -1.0f);
    EXPECT_EQ(WrittenAs<double>(ASIOSTFloat64LSB, 7.0f), 1.0);
}

TEST(AsioSampleConversion, OnlyTheFiveLittleEndianTypesAreServed)
{
    // Starting at -1 and including ASIOSTLastEntry also covers values outside the served range on
    // both sides.
    for (ASIOSampleType type = -1; type <= ASIOSTLastEntry; ++type) {
        const bool served = type >= ASIOSTInt16LSB && type <= ASIOSTFloat64LSB;
        EXPECT_EQ(IsSupportedAsioSampleType(type), served) << type;
        if (served)
            continue;
        // For a refused type the whole buffer is compared, since there is no slot width to rely
        // on.
        std::vector<unsigned char> buffer(64, 0xAB);
        WriteAsioSample(buffer.data(), type, 1, 0.5f);
        EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0xAB)) << "type " << type << " wrote";
    }
}

// Many values of every kind, each against the bytes the type rules give.
TEST(AsioSampleConversion, EverySampleMatchesTheTypeRulesByteForByte)
{
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, kNaN, kInf, -kInf, 1e-30f, -1e-30f,
                                 2.5f / 32767.0f, 3.5f / 32767.0f, 2.5f / 8388607.0f, std::nextafter(1.0f, 0.0f),
                                 std::nextafter(-1.0f, 0.0f), std::nextafter(1.0f, 2.0f)};
    // The sweep runs past 1 on both sides, so it exercises the clamped regions as well as the
    // linear one.
    for (float x = -1.25f; x <= 1.25f; x += 0.000173f)
        values.push_back(x);
    for (ASIOSampleType type : {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB, ASIOSTFloat64LSB}) {
        const size_t width = vantrel_test::AsioOracleWidth(type);
        for (float x : values) {
            // Eight bytes hold the widest served sample, a double. Narrower types fill fewer, so
            // only width bytes are compared.
            unsigned char expected[8];
            vantrel_test::AsioOracleBytes(type, x, expected);
            const std::vector<unsigned char> written = Written(type, width, x);
            ASSERT_EQ(std::memcmp(written.data(), expected, width), 0) << "type " << type << ", x = " << x;
        }
    }
}

} // namespace
