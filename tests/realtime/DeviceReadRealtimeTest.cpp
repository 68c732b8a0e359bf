// Built with the realtime sanitizer: every function marked as real-time code
// (the device side and the engine side of the ring) aborts the program if it
// allocates, locks or makes a system call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../support/CoreOnlySink.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

namespace {

// Proves that the sanitizer is live in this build: a marked function that
// allocates must abort.
void* AllocateInDeviceCode(size_t size) VANTREL_NONBLOCKING
{
    return std::malloc(size);
}

TEST(RealtimeSanitizer, CatchesAnAllocationInDeviceCode)
{
    EXPECT_DEATH(
        {
            void* p = AllocateInDeviceCode(64);
            std::free(p);
        },
        "RealtimeSanitizer");
}

// The device thread takes periods from rings of both layouts, with full,
// short and empty rings, while the engine side fills them: both sides are
// checked.
TEST(RealtimeSanitizer, BothSidesOfTheRingAreRealtimeSafe)
{
    for (RingLayout layout : {RingLayout::Interleaved, RingLayout::Planar}) {
        TestAllocator allocator;
        TestSinkContext context;
        AkAudioFormat format;
        CoreOnlySink::Device device;
        device.numChannels = 8;
        CoreOnlySink* sink = AK_PLUGIN_NEW(&allocator, CoreOnlySink(layout, device));
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_Success);
        ASSERT_EQ(sink->Reset(), AK_Success);
        TestAudioBuffer buffer(8, 512, 512);
        buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c + k); });

        std::thread deviceThread([&] {
            float planes[10][256];
            float* out[10];
            for (int c = 0; c < 10; ++c)
                out[c] = planes[c];
            for (int i = 0; i < 2000; ++i)
                sink->RenderPeriod(out, 10, 256);
        });
        for (int tick = 0; tick < 500; ++tick) {
            AkUInt32 count = 0;
            sink->IsDataNeeded(count);
            for (AkUInt32 i = 0; i < count; ++i)
                sink->Consume(&buffer, AkRamp(0.5f, 1.0f));
            sink->OnFrameEnd();
            if (sink->IsStarved())
                sink->ResetStarved();
            std::this_thread::yield();
        }
        deviceThread.join();
        EXPECT_EQ(context.Signals(), 2000u);
        sink->Term(&allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
}

} // namespace
