// The parameter object over any sequence of what the engine hands it: Init and
// SetParamsBlock with blocks of any size and content (or none), SetParam with
// any id, size and pointer, and Clone with an allocator that may fail. After
// every call AutoDetect is what the payload rules give, and at the end every
// block the object took from the allocator has gone back.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "EngineDoubles.h"
#include "FuzzSupport.h"
#include "VantrelSinkParams.h"

using vantrel_fuzz::FuzzReader;

namespace {

// The payload rules: nothing reads false, one to three bytes are a byte flag,
// four or more a 32-bit float that is true unless it equals 0.0.
bool ExpectedFlag(const std::vector<std::uint8_t>& payload)
{
    if (payload.empty())
        return false;
    if (payload.size() < 4)
        return payload[0] != 0;
    float value;
    std::memcpy(&value, payload.data(), sizeof value);
    return std::isnan(value) || value != 0.0f;
}

// A payload of any size up to what is left, in a heap block of exactly that
// size (so a read past it is caught), or no pointer with any size.
struct Payload {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<std::uint8_t[]> block;
    bool null = false;
    AkUInt32 size = 0;
    const void* Pointer() const { return null ? nullptr : block.get(); }
};

Payload ReadPayload(FuzzReader& in)
{
    Payload p;
    const std::uint8_t shape = in.U8();
    p.null = (shape & 0x80) != 0;
    if (p.null) {
        p.size = (shape & 0x40) ? in.U32() : in.U8() & 7u;
        return p;
    }
    p.bytes = in.Bytes(shape & 0x3Fu);
    p.size = AkUInt32(p.bytes.size());
    p.block.reset(new std::uint8_t[p.bytes.size()]);
    if (!p.bytes.empty())
        std::memcpy(p.block.get(), p.bytes.data(), p.bytes.size());
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    vantrel_test::TestAllocator allocator;
    auto* params = AK_PLUGIN_NEW(&allocator, VantrelSinkParams());
    FUZZ_CHECK(params != nullptr);
    bool expected = true;
    FUZZ_CHECK(params->GetAutoDetect() == expected);

    for (unsigned step = 0; step < 64 && !in.Empty(); ++step) {
        switch (in.Below(3)) {
        case 0: {
            const bool init = in.Bool();
            const Payload p = ReadPayload(in);
            const AKRESULT result = init ? params->Init(&allocator, p.Pointer(), p.size)
                                         : params->SetParamsBlock(p.Pointer(), p.size);
            if (p.size == 0) {
                FUZZ_CHECK(result == AK_Success);
                expected = true;
            } else if (p.null) {
                FUZZ_CHECK(result == AK_InvalidParameter);
            } else {
                FUZZ_CHECK(result == AK_Success);
                expected = ExpectedFlag(p.bytes);
            }
            break;
        }
        case 1: {
            const AkPluginParamID id = in.U16();
            const Payload p = ReadPayload(in);
            const AKRESULT result = params->SetParam(id, p.Pointer(), p.size);
            if (id != VantrelSinkParams::kAutoDetectParamId || p.null) {
                FUZZ_CHECK(result == AK_InvalidParameter);
            } else {
                FUZZ_CHECK(result == AK_Success);
                expected = ExpectedFlag(p.bytes);
            }
            break;
        }
        case 2: {
            const size_t before = allocator.LiveBlocks();
            const bool fail = in.Bool();
            if (fail)
                allocator.FailMallocAt(allocator.MallocCalls());
            AK::IAkPluginParam* clone = params->Clone(&allocator);
            if (fail) {
                FUZZ_CHECK(clone == nullptr);
                FUZZ_CHECK(allocator.LiveBlocks() == before);
            } else {
                FUZZ_CHECK(clone != nullptr);
                FUZZ_CHECK(static_cast<VantrelSinkParams*>(clone)->GetAutoDetect() == expected);
                FUZZ_CHECK(clone->Term(&allocator) == AK_Success);
                FUZZ_CHECK(allocator.LiveBlocks() == before);
            }
            break;
        }
        }
        FUZZ_CHECK(params->GetAutoDetect() == expected);
    }

    FUZZ_CHECK(params->Term(&allocator) == AK_Success);
    FUZZ_CHECK(allocator.LiveBlocks() == 0);
    FUZZ_CHECK(allocator.BadFrees() == 0);
    FUZZ_CHECK(allocator.OtherCalls() == 0);
    return 0;
}
