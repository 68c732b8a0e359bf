// Consume, bit for bit, in both ring layouts, for every ring width that takes
// another path through the block writer (stereo, groups of four, two and one
// channel), engine buffers with fewer or more channels than the ring, frame
// counts around the vector width and past a block, stored across the end of
// the storage: every sample is the engine's times its frame's gain, and ring
// channels the buffer lacks hold +0.0 whatever the gain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

std::uint32_t Bits(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

float Input(AkUInt32 c, AkUInt32 k)
{
    if ((c + k) % 11 == 3)
        return -0.0f;
    if ((c * 5 + k) % 13 == 4)
        return std::numeric_limits<float>::infinity();
    return float(int(c * 37 + k * 11) % 201 - 100) * 0.0137f;
}

TEST(ConsumeBlocks, EverySampleIsTheEnginesTimesItsGainInEveryLayoutAndWidth)
{
    const AkRamp ramp(-0.75f, 0.5f); // negative gains would turn a product 0 * gain into -0.0
    for (RingLayout layout : {RingLayout::Interleaved, RingLayout::Planar})
        for (AkUInt32 ringChannels = 1; ringChannels <= 9; ++ringChannels)
            for (AkUInt32 bufferChannels : {ringChannels - 1, ringChannels, ringChannels + 2})
                for (AkUInt16 frames : {AkUInt16(1), AkUInt16(3), AkUInt16(4), AkUInt16(5), AkUInt16(7),
                                        AkUInt16(300)}) {
                    if (bufferChannels == 0)
                        continue;
                    SCOPED_TRACE(testing::Message() << (layout == RingLayout::Interleaved ? "interleaved" : "planar")
                                                    << ", ring " << ringChannels << ", buffer " << bufferChannels
                                                    << ", frames " << frames);
                    TestAllocator allocator;
                    TestSinkContext context;
                    context.SetMaxBufferLength(512);
                    CoreOnlySink::Device device;
                    device.numChannels = ringChannels;
                    auto* sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(layout, device));
                    AkAudioFormat format;
                    ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
                    // Stale data in every slot, and a start 150 frames before the end of the storage.
                    float* storage = const_cast<float*>(sink->Storage());
                    std::fill(storage, storage + size_t(sink->Capacity()) * ringChannels,
                              std::numeric_limits<float>::quiet_NaN());
                    const AkUInt64 start = sink->Capacity() - 150;
                    sink->SetReadPosForTest(start);
                    sink->MarkStoredForTest(AkUInt32(start));

                    TestAudioBuffer buffer(bufferChannels, 512, frames);
                    buffer.Fill(Input);
                    sink->Consume(&buffer, ramp);
                    ASSERT_EQ(sink->WritePos(), start + frames);
                    for (AkUInt32 k = 0; k < frames; ++k) {
                        const float gain = ramp.fPrev + (ramp.fNext - ramp.fPrev) * (float(k) / float(frames));
                        for (AkUInt32 c = 0; c < ringChannels; ++c) {
                            const float expected = c < bufferChannels ? Input(c, k) * gain : 0.0f;
                            ASSERT_EQ(Bits(sink->SampleAt(c, start + k)), Bits(expected))
                                << "channel " << c << ", frame " << k;
                        }
                    }
                    sink->Term(&allocator);
                }
}

} // namespace
