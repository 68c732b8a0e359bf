// Built with the realtime sanitizer: the render callback, and everything it
// calls, runs on the fake unit's I/O thread and through every buffer shape
// without allocating, locking or making a system call.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MacFixtures.h"

using fake_macos::BufferShape;
using mac_test::MacSinkTest;
using mac_test::OutputDevice;
using mac_test::ProbeSink;

namespace {

using RenderCallbackRealtime = MacSinkTest;

TEST_F(RenderCallbackRealtime, EveryBufferShapeAndFillLevel)
{
    ProbeSink* sink = InitOn(OutputDevice(10, "A", "a", {2, 6}));
    ASSERT_EQ(sink->Reset(), AK_Success);
    for (BufferShape shape :
         {BufferShape::NonInterleaved, BufferShape::Interleaved, BufferShape::NullData, BufferShape::NullList}) {
        world.Render(512, shape);     // the priming silence, or an empty ring
        ConsumeFrames(sink, 8, 512);
        world.Render(512, shape, 10); // full, more channels than the ring
        ConsumeFrames(sink, 8, 200);
        world.Render(512, shape);     // short
    }
    sink->Term(&allocator);
}

TEST_F(RenderCallbackRealtime, OnTheUnitsIoThread)
{
    fake_macos::Device device = OutputDevice(10, "A", "a", {8});
    device.bufferFrames = 128;
    world.UseIoThread(true);
    ProbeSink* sink = InitOn(device);
    ASSERT_EQ(sink->Reset(), AK_Success);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) {
        AkUInt32 count = 0;
        sink->IsDataNeeded(count);
        for (AkUInt32 i = 0; i < count; ++i)
            ConsumeFrames(sink, 8, 512);
        sink->OnFrameEnd();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sink->Term(&allocator);
    EXPECT_GT(world.IoPeriods(), 10u);
}

} // namespace
