// Every byte of every half-buffer a stream delivers, against the bytes the
// sample-type rules give for the frames the engine sent: channels of all five
// types side by side, periods and engine buffers that split the ring at odd
// places, enough channels that a half is converted in several blocks, the
// edges of the rules in the signal, and silence where the ring ran dry.
#include <cmath>
#include <limits>
#include <vector>

#include "AsioSampleOracle.h"
#include "WindowsTestSupport.h"

using fakewin::FakeAsioConfig;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestClsid;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

constexpr ASIOSampleType kTypes[] = {ASIOSTInt16LSB, ASIOSTInt24LSB, ASIOSTInt32LSB, ASIOSTFloat32LSB,
                                     ASIOSTFloat64LSB};

// The engine's sample of channel c at frame n: a slow ramp through the
// range, with an edge of the rules every few samples.
float Signal(AkUInt64 n, AkUInt32 c)
{
    static const float edges[] = {-0.0f,
                                  1.0f,
                                  -1.0f,
                                  std::nextafter(1.0f, 2.0f),
                                  std::nextafter(-1.0f, 0.0f),
                                  1.5f,
                                  -3.0f,
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::denorm_min(),
                                  0.5f,
                                  -0.5f,
                                  2.5f / 32767.0f,
                                  -3.5f / 8388607.0f};
    const AkUInt64 k = n * 7 + c * 3;
    if (k % 5 == 0)
        return edges[(k / 5) % (sizeof edges / sizeof edges[0])];
    return float(int((n * 131 + c * 977) % 2001) - 1000) / 999.0f;
}

struct Layout {
    AkUInt32 channels;
    AsioLong period;
    AkUInt16 engineFrames;
    AkUInt32 typeRun; // neighbouring channels of one type before the next type
};

ASIOSampleType TypeOf(const Layout& layout, AkUInt32 c)
{
    return kTypes[(c / layout.typeRun) % 5];
}

class AsioHalfBufferBytes : public vantrel_test::WindowsTest, public testing::WithParamInterface<Layout> {};

TEST_P(AsioHalfBufferBytes, EveryHalfHoldsTheRulesBytesForTheFramesSent)
{
    const Layout layout = GetParam();
    constexpr size_t kHalves = 24;
    FakeAsioConfig config;
    config.outputs = AsioLong(layout.channels);
    for (AkUInt32 c = 0; c < layout.channels; ++c)
        config.types.push_back(TypeOf(layout, c));
    config.preferredBufferSize = layout.period;
    config.stepByStep = true;
    config.recordHalves = kHalves;
    auto driverClass = fakewin::RegisterFakeAsioDriver(L"Fake", L"Fake", TestClsid(1), config);
    TestAllocator allocator;
    TestSinkContext context;
    context.SetMaxBufferLength(layout.engineFrames);
    AkAudioFormat format;
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
    auto& driver = *driverClass->Last();
    ASSERT_EQ(sink->Reset(), AK_Success);

    // The stream: one period of silence, then the frames sent, then silence
    // once the engine stops sending (the last few halves).
    const AkUInt64 period = AkUInt64(layout.period);
    const AkUInt64 sent = (kHalves - 3) * period - period / 2;
    AkUInt64 next = 0;
    TestAudioBuffer buffer(layout.channels, layout.engineFrames, layout.engineFrames);
    while (driver.RecordedHalves() < kHalves) {
        const AkUInt64 free = P::Capacity(*sink) - (P::WritePos(*sink) - P::ReadPos(*sink));
        if (next < sent && free >= layout.engineFrames) {
            buffer.Fill([&](AkUInt32 c, AkUInt32 k) { return Signal(next + k, c); });
            sink->Consume(&buffer, AkRamp(1.0f, 1.0f));
            next += layout.engineFrames;
        } else {
            driver.Step();
        }
    }

    size_t wrong = 0;
    for (size_t h = 0; h < kHalves; ++h)
        for (AkUInt32 c = 0; c < layout.channels; ++c) {
            const ASIOSampleType type = TypeOf(layout, c);
            const size_t width = vantrel_test::AsioOracleWidth(type);
            const BYTE* recorded = driver.Recorded(h, AsioLong(c));
            for (AkUInt64 i = 0; i < period; ++i) {
                const AkUInt64 position = h * period + i; // in the stream, priming included
                const float x = position >= period && position - period < next ? Signal(position - period, c) : 0.0f;
                unsigned char expected[8];
                vantrel_test::AsioOracleBytes(type, x, expected);
                if (std::memcmp(recorded + i * width, expected, width) != 0 && wrong++ == 0)
                    ADD_FAILURE() << "half " << h << ", channel " << c << " (type " << type << "), frame " << i
                                  << ", x = " << x;
            }
        }
    EXPECT_EQ(wrong, 0u) << "samples whose bytes differ";
    sink->Term(&allocator);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

// Channels of one type alone, in fours (converted four at a time) and in
// sixes (fours that straddle a change of type); 11 channels in one block, 200
// in blocks of 20 frames; a single channel; periods and engine buffers that
// are no multiple of the vector width.
INSTANTIATE_TEST_SUITE_P(Layouts, AsioHalfBufferBytes,
                         testing::Values(Layout{11, 37, 29, 1}, Layout{200, 45, 32, 4}, Layout{1, 61, 64, 1},
                                         Layout{5, 8, 16, 1}, Layout{23, 37, 29, 6}, Layout{40, 45, 32, 5}));

} // namespace
