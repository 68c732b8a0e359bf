// An allocation that throws std::bad_alloc at every point of the Windows
// sink's Init and device-list calls in turn: the call must come back with an
// error, never the exception, and leave nothing open (registry keys, COM
// objects, the thread's apartment, the ASIO slot, engine memory). This program
// replaces the global operator new to throw on the n-th allocation that the
// program itself makes on the test's thread (the fake platform's own are let through).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "WindowsTestSupport.h"

namespace {
// Allocations on this thread still to succeed before one throws; -1 for none.
thread_local long t_allocationsBeforeThrow = -1;
} // namespace

void* operator new(size_t size)
{
    if (!fakewin::PlatformCall::Inside()) {
        if (t_allocationsBeforeThrow == 0) {
            t_allocationsBeforeThrow = -1;
            throw std::bad_alloc();
        }
        if (t_allocationsBeforeThrow > 0)
            --t_allocationsBeforeThrow;
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

using vantrel_test::ExpectNothingLeft;
using vantrel_test::TestAllocator;
using vantrel_test::TestClsid;
using vantrel_test::TestSinkContext;

// Arms the n-th allocation from now to throw; Thrown() says whether it did.
struct ThrowAt {
    explicit ThrowAt(long n) { t_allocationsBeforeThrow = n; }
    ~ThrowAt() { t_allocationsBeforeThrow = -1; }
    static bool Thrown() { return t_allocationsBeforeThrow == -1; }
};

// The engine's allocator, which never throws: its own bookkeeping is let through.
class EngineAllocator : public vantrel_test::AllocatorFrontEnd {
public:
    EngineAllocator() : AllocatorFrontEnd(accounting) {}
    void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) override
    {
        fakewin::PlatformCall engine;
        return AllocatorFrontEnd::Malloc(in_uSize, in_pszFile, in_uLine);
    }
    void Free(void* in_pMemAddress) override
    {
        fakewin::PlatformCall engine;
        AllocatorFrontEnd::Free(in_pMemAddress);
    }
    TestAllocator accounting;
};

// The two machines a sink can meet: ASIO drivers registered (the game picks
// the second), or none and WASAPI endpoints only (the game picks the default).
enum class Machine { Asio, Wasapi };

class ThrowingAllocation : public vantrel_test::WindowsTest, public testing::WithParamInterface<Machine> {
protected:
    void Prepare()
    {
        world.Reset();
        fakewin::Endpoint endpoint;
        endpoint.paced = false;
        world.AddEndpoint(endpoint);
        world.SetDefaultEndpoint(0);
        if (GetParam() == Machine::Asio) {
            fakewin::RegisterFakeAsioDriver(L"One", L"One", TestClsid(1), {});
            fakewin::RegisterFakeAsioDriver(L"Two", L"Two", TestClsid(2), {});
            context.outputId = StableClsidId(TestClsid(2));
        }
    }
    // Nothing the sink could have opened is still open.
    void ExpectNothingOpen()
    {
        EXPECT_EQ(world.OpenRegistryKeys(), 0);
        EXPECT_EQ(world.LiveComReferences(), 0);
        EXPECT_EQ(world.OutstandingComInits(), 0);
        EXPECT_EQ(world.RunningThreads(), 0);
        EXPECT_EQ(ActiveAsioSink.load(), nullptr);
    }

    TestSinkContext context;
};

INSTANTIATE_TEST_SUITE_P(Machines, ThrowingAllocation, testing::Values(Machine::Asio, Machine::Wasapi),
                         [](const testing::TestParamInfo<Machine>& machine) {
                             return machine.param == Machine::Asio ? "Asio" : "Wasapi";
                         });

TEST_P(ThrowingAllocation, InitFailsCleanlyWhereverAnAllocationThrows)
{
    long n = 0;
    for (bool thrown = true; thrown; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " throws");
        Prepare();
        EngineAllocator allocator;
        AkAudioFormat format;
        auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&allocator));
        ASSERT_NE(sink, nullptr);
        AKRESULT result = AK_Fail;
        {
            ThrowAt at(n);
            EXPECT_NO_THROW(result = sink->Init(&allocator, &context, nullptr, format));
            thrown = ThrowAt::Thrown();
        }
        if (thrown) {
            EXPECT_EQ(result, AK_InsufficientMemory);
            ExpectNothingOpen();
        } else {
            EXPECT_EQ(result, AK_Success);
        }
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.accounting.LiveBlocks(), 0u);
        ExpectNothingLeft(world);
        if (HasFailure())
            return;
    }
    // The ASIO path reads the registry into containers; the WASAPI path's Init
    // needs nothing from the heap but the engine's allocator.
    if (GetParam() == Machine::Asio) {
        EXPECT_GT(n, 2) << "Init allocated nothing that could throw";
    }
}

TEST_P(ThrowingAllocation, DeviceListFailsCleanlyWhereverAnAllocationThrows)
{
    for (bool fill : {false, true}) {
        long n = 0;
        for (bool thrown = true; thrown; ++n) {
            SCOPED_TRACE(std::string(fill ? "fill" : "count") + ", allocation " + std::to_string(n) + " throws");
            Prepare();
            AkDeviceDescription devices[4] = {};
            AkUInt32 count = 4;
            AKRESULT result = AK_Fail;
            {
                ThrowAt at(n);
                EXPECT_NO_THROW(result = GetVantrelDeviceList(count, fill ? devices : nullptr));
                thrown = ThrowAt::Thrown();
            }
            if (thrown) {
                EXPECT_EQ(result, AK_InsufficientMemory);
                EXPECT_EQ(count, 0u);
            } else {
                EXPECT_EQ(result, AK_Success);
                EXPECT_EQ(count, GetParam() == Machine::Asio ? 2u : 1u);
            }
            ExpectNothingOpen();
            ExpectNothingLeft(world);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
