#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "../../SoundEnginePlugin/VantrelSinkParams.h"
#include "EngineDoubles.h"

using vantrel_test::TestAllocator;

namespace {

std::vector<unsigned char> FloatBytes(float value, size_t extra = 0)
{
    std::vector<unsigned char> bytes(sizeof value + extra, 0xAB);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

struct PayloadCase {
    const char* name;
    std::vector<unsigned char> bytes;
    bool expected;
};

// Every way a payload can hold AutoDetect, read identically by the block and by SetParam.
std::vector<PayloadCase> PayloadCases()
{
    return {
        {"one byte zero", {0}, false},
        {"one byte nonzero", {7}, true},
        {"two bytes, only the first counts", {0, 1}, false},
        {"three bytes, first set", {1, 0, 0}, true},
        {"float 1.0", FloatBytes(1.0f), true},
        {"float 0.0", FloatBytes(0.0f), false},
        {"float 0.5", FloatBytes(0.5f), true},
        {"float -0.0", FloatBytes(-0.0f), false},
        {"float NaN", FloatBytes(std::numeric_limits<float>::quiet_NaN()), true},
        {"float 0.0 then more bytes", FloatBytes(0.0f, 4), false},
    };
}

TEST(ParamsPayload, BlockAndSetParamReadEveryPayloadAlike)
{
    for (const PayloadCase& c : PayloadCases()) {
        SCOPED_TRACE(c.name);
        const AkUInt32 size = AkUInt32(c.bytes.size());
        VantrelSinkParams viaInit;
        EXPECT_EQ(viaInit.Init(nullptr, c.bytes.data(), size), AK_Success);
        EXPECT_EQ(viaInit.GetAutoDetect(), c.expected);

        VantrelSinkParams viaBlock;
        EXPECT_EQ(viaBlock.SetParamsBlock(c.bytes.data(), size), AK_Success);
        EXPECT_EQ(viaBlock.GetAutoDetect(), c.expected);

        VantrelSinkParams viaParam;
        EXPECT_EQ(viaParam.SetParam(0, c.bytes.data(), size), AK_Success);
        EXPECT_EQ(viaParam.GetAutoDetect(), c.expected);
    }
}

TEST(ParamsPayload, EmptyBlockMeansDefaultTrue)
{
    const unsigned char zero = 0;
    VantrelSinkParams params;
    ASSERT_EQ(params.SetParam(0, &zero, 1), AK_Success);
    ASSERT_FALSE(params.GetAutoDetect());

    EXPECT_EQ(params.Init(nullptr, nullptr, 0), AK_Success);
    EXPECT_TRUE(params.GetAutoDetect());

    params.SetParam(0, &zero, 1);
    EXPECT_EQ(params.Init(nullptr, &zero, 0), AK_Success) << "the block is not read when its size is 0";
    EXPECT_TRUE(params.GetAutoDetect());

    params.SetParam(0, &zero, 1);
    EXPECT_EQ(params.SetParamsBlock(nullptr, 0), AK_Success);
    EXPECT_TRUE(params.GetAutoDetect());
}

TEST(ParamsPayload, SetParamWithEmptyValueReadsFalse)
{
    const unsigned char one = 1;
    VantrelSinkParams params;
    EXPECT_EQ(params.SetParam(0, &one, 0), AK_Success);
    EXPECT_FALSE(params.GetAutoDetect());
}

TEST(ParamsErrors, RefusedCallsLeaveTheValueAlone)
{
    const float zero = 0.0f;
    VantrelSinkParams params;
    EXPECT_EQ(params.SetParamsBlock(nullptr, 4), AK_InvalidParameter);
    EXPECT_EQ(params.Init(nullptr, nullptr, 4), AK_InvalidParameter);
    EXPECT_EQ(params.SetParam(1, &zero, 4), AK_InvalidParameter);
    EXPECT_EQ(params.SetParam(-1, &zero, 4), AK_InvalidParameter);
    EXPECT_EQ(params.SetParam(0, nullptr, 4), AK_InvalidParameter);
    EXPECT_TRUE(params.GetAutoDetect());
}

TEST(ParamsLifecycle, CloneCopiesThroughTheAllocatorAndTermFrees)
{
    TestAllocator allocator;
    const unsigned char zero = 0;
    VantrelSinkParams original;
    original.SetParam(0, &zero, 1);

    AK::IAkPluginParam* clone = original.Clone(&allocator);
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(static_cast<VantrelSinkParams*>(clone)->GetAutoDetect());
    const auto allocations = allocator.Allocations();
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].size, sizeof(VantrelSinkParams));
    EXPECT_EQ(allocations[0].file, "SoundEnginePlugin/VantrelSinkParams.cpp");
    EXPECT_GT(allocations[0].line, 0u);

    EXPECT_EQ(clone->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

TEST(ParamsLifecycle, CloneReturnsNullWhenMallocFails)
{
    TestAllocator allocator;
    allocator.FailAllMallocs(true);
    VantrelSinkParams original;
    EXPECT_EQ(original.Clone(&allocator), nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
}

} // namespace
