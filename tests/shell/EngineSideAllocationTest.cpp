// The engine side of the ring runs on the engine's audio thread every tick: it
// must never allocate. This program counts every global allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../support/CoreOnlySink.h"
#include "EngineDoubles.h"

namespace {
// Static storage and a constant initializer make the counter usable even by allocations that run
// before main.
std::atomic<size_t> g_allocations{0};
}

void* operator new(size_t size)
{
    // Relaxed order is enough, since only the total matters and no other data is published through
    // it.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    // The memory came from malloc above, so it has to go back through free.
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestSinkContext;

TEST(EngineSide, TicksAllocateNothing)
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
        float channel0[256], channel1[256];
        float* out[] = {channel0, channel1};
        const size_t mallocsBefore = allocator.MallocCalls();

        // Both counts start after Init and Reset, so set-up may allocate and only the ticks are
        // measured.
        const size_t before = g_allocations.load();
        for (int tick = 0; tick < 200; ++tick) {
            AkUInt32 count = 0;
            sink->IsDataNeeded(count);
            for (AkUInt32 i = 0; i < count; ++i)
                sink->Consume(&buffer, AkRamp(0.5f, 1.0f));
            sink->OnFrameEnd();
            sink->IsStarved();
            sink->ResetStarved();
            // The two periods drain 512 frames, as many as one test buffer holds, so later ticks
            // have room to refill.
            sink->RenderPeriod(out, 2, 256);
            sink->RenderPeriod(out, 2, 256);
        }
        EXPECT_EQ(g_allocations.load(), before);
        EXPECT_EQ(allocator.MallocCalls(), mallocsBefore);
        sink->Term(&allocator);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
}

} // namespace
