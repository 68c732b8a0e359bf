// The Core Audio catalogue, the macOS device list and the macOS sink's Init,
// Reset, render callback and Term over any HAL answers: device lists of any
// byte size and content, stream configurations of any content and size,
// nominal rates that are NaN, infinite or negative, buffer sizes up to
// 0xFFFFFFFF, null or long names and UIDs, property reads and AudioToolbox
// calls that fail (or throw while the sink opens). No record carries 0 or
// 0xFFFFFFFF, only the default device is flagged (once, unless the HAL lists
// it twice), the device list answers any capacity without writing past it, every render fills every sample it was
// given, and CF strings, graphs and allocator blocks balance after every call.
// With the HAL answering well-formed data and no call failing, the catalogue
// is predicted from the devices alone.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "CoreAudioCatalogue.h"
#include "EngineDoubles.h"
#include "FakeMacWorld.h"
#include "FuzzSupport.h"
#include "VantrelSinkMac.h"
#include "VantrelSinkParams.h"

using coreaudio::CoreAudioDevice;
using fake_macos::Device;
using fake_macos::FakeMacWorld;
using vantrel_fuzz::FuzzReader;
using vantrel_fuzz::RecordBlock;

namespace {

// Together with 0 this id asks for no particular device: CheckResolve expects both to lead to the
// default, and no record may carry either.
constexpr AkUInt32 kNone = 0xFFFFFFFFu;
// Above this the HAL's answer would make the catalogue hold more than a
// megabyte; such answers are beyond what the harness scripts.
constexpr UInt32 kMostPropertyBytes = 1u << 20;

// The engine's allocator as a memory pool is: a request beyond what it holds
// fails; the rest goes to the accounting allocator.
class BoundedAllocator : public AK::IAkPluginMemAlloc {
public:
    // The limit is applied in Malloc. A refused request never reaches the backing allocator, so it
    // leaves the block counts that RunSink compares unchanged.
    static constexpr size_t kMostBytes = size_t(64) << 20;
    explicit BoundedAllocator(vantrel_test::TestAllocator& backing) : m_backing(backing) {}
    void* Malloc(size_t size, const char* file, AkUInt32 line) override
    {
        return size > kMostBytes ? nullptr : m_backing.Malloc(size, file, line);
    }
    void Free(void* address) override { m_backing.Free(address); }
    void* Malign(size_t size, size_t align, const char* file, AkUInt32 line) override
    {
        return m_backing.Malign(size, align, file, line);
    }
    void* Realloc(void* address, size_t size, const char* file, AkUInt32 line) override
    {
        return m_backing.Realloc(address, size, file, line);
    }
    void* ReallocAligned(void* address, size_t size, size_t align, const char* file, AkUInt32 line) override
    {
        return m_backing.ReallocAligned(address, size, align, file, line);
    }

private:
    vantrel_test::TestAllocator& m_backing;
};

// Predicts a stable id with 32-bit FNV-1a over the bytes before the first zero, letting the
// product wrap. Empty text keeps the starting value 0x811C9DC5, so an empty UID still gives a
// usable id.
AkUInt32 Fnv(const std::string& text)
{
    AkUInt32 h = 0x811C9DC5u;
    for (char c : text) {
        if (c == '\0')
            break;
        // The cast matters where char is signed: byte 0x80 would otherwise widen to 0xFFFFFF80 and
        // flip the upper 24 bits of the hash as well.
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    // The two reserved ids are both moved to 1, so that no hash can be mistaken for "no device".
    return (h == 0 || h == kNone) ? 1u : h;
}

// A string property as the catalogue reads it: the C string, when it fits
// 260 bytes with its terminator.
std::optional<std::string> StringAsRead(const std::string& value, bool null)
{
    // The fit is judged on the whole value, embedded zeros included, and only then is the text cut
    // at the first zero. A 259-byte value fits and a 260-byte one does not; "ab", a zero and "cd"
    // count as 6 bytes with the terminator but read back as "ab".
    if (null || value.size() + 1 > coreaudio::kNameCapacity)
        return std::nullopt;
    return value.substr(0, value.find('\0'));
}

// What one catalogue record should hold. The stable id is filled in last, because without a
// readable UID it is derived from the final name.
struct Expected {
    AudioObjectID objectId;
    AkUInt32 stableId;
    AkUInt32 channels;
    bool isDefault;
    bool isAlive;
    std::string name;
};

// The catalogue as the devices alone make it: those with output channels
// (counted over the buffers the configuration claims and holds), the default first.
std::vector<Expected> ExpectedCatalogue(const std::vector<Device>& devices, AudioObjectID defaultId)
{
    std::vector<Expected> out;
    for (const Device& d : devices) {
        // A claim of 0 means that no separate count was scripted, so every stream is counted.
        // Otherwise the smaller number wins: with 3 streams, a claim of 10 counts 3 and a claim of
        // 2 counts 2.
        const size_t n = d.claimedOutputBuffers ? std::min<size_t>(d.claimedOutputBuffers, d.outputStreams.size())
                                                : d.outputStreams.size();
        // The sum wraps at 32 bits. Streams of 0xFFFFFFFF and 1 channels add up to 0, and such a
        // device is left out just like one without output.
        AkUInt32 channels = 0;
        for (size_t i = 0; i < n; ++i)
            channels += d.outputStreams[i];
        if (channels == 0)
            continue;
        Expected e{d.id, 0, channels, d.id == defaultId, d.alive, ""};
        const std::optional<std::string> name = StringAsRead(d.name, d.nullName);
        // Only an unreadable name gets the substitute; a name that reads as empty stays empty.
        e.name = name ? *name : "Core Audio Device " + std::to_string(d.id);
        const std::optional<std::string> uid = StringAsRead(d.uid, d.nullUid);
        if (uid) {
            e.stableId = Fnv(*uid);
        } else {
            const std::string suffix = ":" + std::to_string(d.id);
            // The name is shortened so that the suffix always survives within the 259 usable
            // bytes. For device 12 the suffix ":12" takes 3 bytes and leaves at most 256 for the
            // name, so devices with the same long name still hash different text.
            e.stableId = Fnv(e.name.substr(0, coreaudio::kNameCapacity - 1 - suffix.size()) + suffix);
        }
        // Putting the default in front leaves the others in the HAL's order, which CheckCatalogue
        // compares index by index.
        if (e.isDefault)
            out.insert(out.begin(), e);
        else
            out.push_back(e);
    }
    return out;
}

std::string AnyBytes(FuzzReader& in)
{
    // One draw in eight may reach 699 bytes, enough to pass the name capacity; the others stay
    // below 40. With the input used up this gives an empty string.
    const std::vector<std::uint8_t> bytes = in.Bytes(in.Below(8) == 0 ? in.U16() % 700 : in.U8() % 40);
    return std::string(bytes.begin(), bytes.end());
}

Float64 AnyRate(FuzzReader& in)
{
    // The last entry is an edge value: adding 0.5 for rounding gives 4294967296, the first number
    // that no longer fits 32 bits. A ninth pick takes any 64-bit pattern as a double.
    static const Float64 kRates[] = {44100.0, 48000.0, 96000.0, 0.0, std::numeric_limits<Float64>::quiet_NaN(),
                                     std::numeric_limits<Float64>::infinity(), -48000.0, 4294967295.5};
    const unsigned pick = in.Below(9);
    return pick < 8 ? kRates[pick] : in.F64();
}

UInt32 AnyFrames(FuzzReader& in)
{
    // Half of the picks are multiples of 16 up to 4080, a quarter lie within 255 of the 32-bit
    // maximum, and the rest are any value.
    switch (in.Below(4)) {
    case 0:
        return in.U32();
    case 1:
        return 0xFFFFFFFFu - in.U8();
    default:
        return UInt32(in.U8()) * 16;
    }
}

Device ReadDevice(FuzzReader& in, AudioObjectID id)
{
    // The order of these reads is the input format. Moving, adding or removing one changes what
    // every later byte of a saved input means.
    Device d;
    d.id = id;
    d.nullName = in.Below(5) == 0;
    d.name = AnyBytes(in);
    d.nullUid = in.Below(5) == 0;
    d.uid = AnyBytes(in);
    d.alive = in.Below(5) != 0;
    d.outputStreams.resize(in.Below(5));
    // Mostly 0 to 8 channels, with zero included so that silent streams occur. One in six is any
    // 32-bit number, which lets the channel sum wrap.
    for (UInt32& channels : d.outputStreams)
        channels = in.Below(6) == 0 ? in.U32() : in.U8() % 9;
    d.inputStreams.resize(in.Below(3));
    for (UInt32& channels : d.inputStreams)
        channels = in.U8() % 5;
    d.nominalRate = AnyRate(in);
    d.bufferFrames = AnyFrames(in);
    d.claimedOutputBuffers = in.Below(5) == 0 ? in.U32() : 0;
    return d;
}

// Makes a property answer whose reported size need not match its content. The content has at most
// 599 bytes, while the size is the true one, any 16-bit number, or anything up to the limit above.
std::vector<unsigned char> RawBytes(FuzzReader& in, UInt32& sizeAnswer)
{
    std::vector<std::uint8_t> bytes = in.Bytes(in.U16() % 600);
    switch (in.Below(3)) {
    case 0:
        sizeAnswer = UInt32(bytes.size());
        break;
    case 1:
        sizeAnswer = in.U16();
        break;
    default:
        // The added 1 makes the limit itself a possible answer.
        sizeAnswer = in.U32() % (kMostPropertyBytes + 1);
        break;
    }
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Everything the world counts is balanced: every string released once, and
// no graph alive but the open sink's (`liveGraphs`).
void CheckNothingLeft(const FakeMacWorld& world, int liveGraphs = 0)
{
    const fake_macos::Accounting counts = world.Counts();
    FUZZ_CHECK(counts.stringsCreated == counts.stringsReleased);
    // Equal totals alone are not enough: one string released twice and another never released
    // would still balance, so bad releases are checked separately.
    FUZZ_CHECK(counts.badReleases == 0);
    FUZZ_CHECK(counts.graphsCreated - counts.graphsDisposed == liveGraphs);
}

// These rules hold for a record whatever the HAL answered, so they are checked without regard to
// wellFormed.
void CheckRecord(const CoreAudioDevice& d)
{
    FUZZ_CHECK(d.stableId != 0 && d.stableId != kNone);
    FUZZ_CHECK(d.outputChannels > 0);
    // The search covers the whole array and fails if it finds no terminator. CheckCatalogue relies
    // on this when it later compares the name as a C string.
    FUZZ_CHECK(std::find(d.name, d.name + coreaudio::kNameCapacity, '\0') != d.name + coreaudio::kNameCapacity);
}

// Checks the rules that hold for any HAL answer first, then, for well-formed answers only,
// compares every field with the prediction.
void CheckCatalogue(const std::vector<CoreAudioDevice>& catalogue, AudioObjectID defaultId, bool wellFormed,
                    const std::vector<Expected>& expected)
{
    size_t defaults = 0;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        CheckRecord(catalogue[i]);
        if (catalogue[i].isDefault) {
            FUZZ_CHECK(catalogue[i].objectId == defaultId);
            // The index must equal the number of defaults seen so far. Defaults at 0 and 1 pass,
            // while one at index 2 after a single earlier default fails.
            FUZZ_CHECK(i == defaults); // defaults come first
            ++defaults;
        }
    }
    // Scripted bytes or failed reads make the catalogue differ from the devices, so `expected`
    // says nothing about it from here on.
    if (!wellFormed)
        return;
    FUZZ_CHECK(defaults <= 1);
    // A mismatch must stop the run here, because the loop below indexes both lists by the
    // catalogue's size.
    FUZZ_CHECK(catalogue.size() == expected.size());
    for (size_t i = 0; i < catalogue.size(); ++i) {
        FUZZ_CHECK(catalogue[i].objectId == expected[i].objectId);
        FUZZ_CHECK(catalogue[i].stableId == expected[i].stableId);
        FUZZ_CHECK(catalogue[i].outputChannels == expected[i].channels);
        FUZZ_CHECK(catalogue[i].isDefault == expected[i].isDefault);
        FUZZ_CHECK(catalogue[i].isAlive == expected[i].isAlive);
        FUZZ_CHECK(catalogue[i].name == expected[i].name);
    }
}

// Asks for the count with no buffer, then fills blocks of several capacities around that count.
// Strings and graphs are balanced after each call.
void CheckDeviceList(FuzzReader& in, const FakeMacWorld& world, const std::vector<CoreAudioDevice>& catalogue, bool wellFormed)
{
    // Starts above zero so that a call which fails without writing the count is caught: 7 would
    // remain beside a failure result.
    AkUInt32 count = 7;
    const AKRESULT counted = GetVantrelCoreAudioDeviceList(count, nullptr);
    CheckNothingLeft(world);
    FUZZ_CHECK((counted == AK_Success) == (count > 0));
    FUZZ_CHECK(!wellFormed || count == catalogue.size());
    for (AkUInt32 capacity : vantrel_fuzz::Capacities(in, count)) {
        RecordBlock block(capacity);
        // This goes in as the capacity and comes back as the number of records written. Everything
        // from that index on must still hold the block's pattern.
        AkUInt32 filled = capacity;
        const AKRESULT result = GetVantrelCoreAudioDeviceList(filled, block.Records());
        CheckNothingLeft(world);
        // Writing no record must not be reported as success, which includes the capacity of 0.
        FUZZ_CHECK((result == AK_Success) == (filled > 0));
        FUZZ_CHECK(filled <= capacity);
        FUZZ_CHECK(block.UntouchedFrom(filled));
        AkUInt32 defaults = 0;
        for (AkUInt32 i = 0; i < filled; ++i) {
            const AkDeviceDescription& record = block[i];
            FUZZ_CHECK(record.idDevice != 0 && record.idDevice != kNone);
            // At most 259 bytes of the name, padded with zeros to the end.
            const size_t length = strnlen(record.deviceName, AK_MAX_PATH);
            // The length was measured with a bound, so a name without a terminator gives exactly
            // AK_MAX_PATH and fails here instead of being read past its end.
            FUZZ_CHECK(length < AK_MAX_PATH);
            FUZZ_CHECK(std::all_of(record.deviceName + length, record.deviceName + AK_MAX_PATH,
                                   [](char c) { return c == '\0'; }));
            FUZZ_CHECK(record.deviceStateMask == AkDeviceState_Active ||
                       record.deviceStateMask == AkDeviceState_Disabled);
            defaults += record.isDefaultDevice ? 1 : 0;
            if (wellFormed) {
                // A smaller capacity must yield the front part of the catalogue in the same order:
                // a capacity of 2 gives its first two devices.
                FUZZ_CHECK(record.idDevice == catalogue[i].stableId);
                FUZZ_CHECK(std::string(record.deviceName) == std::string(catalogue[i].name).substr(0, AK_MAX_PATH - 1));
                FUZZ_CHECK(record.isDefaultDevice == catalogue[i].isDefault);
            }
        }
        // A scripted device list can name the default device twice, so the limit of one is
        // required only of well-formed answers.
        FUZZ_CHECK(!wellFormed || defaults <= 1);
    }
}

// Resolves one id and checks the result against the rules for any record, then against a simple
// search of the catalogue when the HAL was well-formed.
void CheckResolve(const FakeMacWorld& world, const std::vector<CoreAudioDevice>& catalogue, bool wellFormed,
                  AkUInt32 deviceId)
{
    CoreAudioDevice out;
    // The pattern contains no zero byte, so a success that leaves the name unwritten fails
    // CheckRecord for lack of a terminator.
    std::memset(&out, 0x5A, sizeof out);
    const bool chosen = coreaudio::ResolveDevice(deviceId, out);
    CheckNothingLeft(world);
    const bool none = deviceId == 0 || deviceId == kNone;
    if (chosen) {
        FUZZ_CHECK(out.isAlive);
        CheckRecord(out);
        if (!none)
            FUZZ_CHECK(out.stableId == deviceId);
    }
    if (!wellFormed)
        return;
    // The first match is kept, since devices with equal UIDs share a stable id. A request for no
    // particular device falls back to the front of the catalogue when none is flagged default; an
    // unknown specific id has no fallback.
    const CoreAudioDevice* expected = nullptr;
    for (const CoreAudioDevice& d : catalogue)
        if (!expected && (none ? d.isDefault : d.stableId == deviceId))
            expected = &d;
    if (!expected && none && !catalogue.empty())
        expected = &catalogue.front();
    // A device that is found but not alive must be refused, and no other device may take its
    // place.
    FUZZ_CHECK(chosen == (expected && expected->isAlive));
    if (chosen)
        FUZZ_CHECK(out.objectId == expected->objectId);
}

// Every sample of every buffer the unit handed over was written.
void CheckRendered(const std::vector<std::vector<float>>& rendered)
{
    // A sample that still equals the world's marker was never written by the render callback. A
    // render that hands back no buffers passes.
    for (const std::vector<float>& channel : rendered)
        for (float sample : channel)
            FUZZ_CHECK(sample != FakeMacWorld::kUnwrittenSample);
}

// Takes one sink from creation through Init, up to 16 random steps, and Term. The steps and Term
// also run after a failed Init, because the sink has to withstand those calls too.
void RunSink(FuzzReader& in, FakeMacWorld& world, const std::vector<CoreAudioDevice>& catalogue, bool wellFormed)
{
    vantrel_test::TestAllocator accounting;
    BoundedAllocator allocator(accounting);
    vantrel_test::TestSinkContext context;
    switch (in.Below(5)) {
    case 0:
        context.outputId = 0;
        break;
    case 1:
        context.outputId = kNone;
        break;
    case 2:
        context.outputId = in.U32();
        break;
    default:
        // Two picks in five use the id of a listed device, so that Init often gets past device
        // selection.
        context.outputId = catalogue.empty() ? in.U32() : catalogue[in.Below(unsigned(catalogue.size()))].stableId;
        break;
    }
    // Usually a multiple of 16 from 16 to 1024; one time in four any 16-bit length, zero included.
    context.SetMaxBufferLength(in.Below(4) == 0 ? in.U16() : AkUInt16((1 + in.U8() % 64) * 16));
    AkAudioFormat format;
    format.uSampleRate = in.Below(3) == 0 ? in.U32() : 48000;

    // In a third of the choices this stays null, so Init is also run without parameters.
    VantrelSinkParams* params = nullptr;
    if (in.Below(3) != 0) {
        params = AK_PLUGIN_NEW(&allocator, VantrelSinkParams());
        FUZZ_CHECK(params != nullptr);
        const float autoDetect = in.Bool() ? 1.0f : 0.0f;
        params->SetParam(VantrelSinkParams::kAutoDetectParamId, &autoDetect, sizeof autoDetect);
    }
    // The baseline is taken after the parameters and before the sink. A failed Init must therefore
    // leave exactly one block more than this, and Term must return to it.
    const size_t paramBlocks = accounting.LiveBlocks();
    auto* sink = AK_PLUGIN_NEW(&allocator, VantrelSink());
    FUZZ_CHECK(sink != nullptr);
    // The failure is set only once the parameters and the sink exist, and is placed relative to
    // the calls already made, so that it is aimed at Init and later work.
    if (in.Below(4) == 0)
        accounting.FailMallocAt(accounting.MallocCalls() + in.Below(2));
    // A call made while the sink opens may throw, as a framework breaking the C contract would.
    if (in.Below(6) == 0) {
        static const fake_macos::Call kOpening[] = {
            fake_macos::Call::NewAUGraph,       fake_macos::Call::AUGraphAddNode,
            fake_macos::Call::AUGraphOpen,      fake_macos::Call::AUGraphNodeInfo,
            fake_macos::Call::SetCurrentDevice, fake_macos::Call::SetStreamFormat,
            fake_macos::Call::AUGraphSetNodeInputCallback, fake_macos::Call::AUGraphInitialize};
        world.ThrowFromCall(kOpening[in.Below(8)]);
    }

    CoreAudioDevice resolved;
    std::memset(&resolved, 0, sizeof resolved);
    // Resolved separately before Init, to know which device and channel count the opened unit
    // should have.
    const bool resolvable = coreaudio::ResolveDevice(context.outputId, resolved);
    const AKRESULT opened = sink->Init(&allocator, &context, params, format);
    const int liveGraphs = opened == AK_Success ? 1 : 0;
    CheckNothingLeft(world, liveGraphs);
    if (opened != AK_Success) {
        // Nothing but the sink itself (and the parameters) is left.
        FUZZ_CHECK(accounting.LiveBlocks() == paramBlocks + 1);
    } else {
        // Init replaces the requested format with the one it opened. The request may have been any
        // rate, even 0, yet the result must be positive and agree with the unit.
        const AkUInt32 channels = format.channelConfig.uNumChannels;
        FUZZ_CHECK(channels >= 1 && channels <= VantrelSink::kMaxChannels);
        FUZZ_CHECK(format.uSampleRate > 0);
        const fake_macos::UnitState unit = world.Unit();
        FUZZ_CHECK(unit.exists && unit.initialized && unit.formatSet && unit.deviceSet);
        FUZZ_CHECK(unit.format.mChannelsPerFrame == channels);
        FUZZ_CHECK(unit.format.mSampleRate == Float64(format.uSampleRate));
        FUZZ_CHECK(unit.callback.inputProc != nullptr);
        if (wellFormed) {
            FUZZ_CHECK(resolvable);
            FUZZ_CHECK(unit.device == resolved.objectId);
            // A device with more channels than the sink supports is opened with the maximum; a
            // smaller one keeps its own count.
            FUZZ_CHECK(channels == std::min(resolved.outputChannels, VantrelSink::kMaxChannels));
        }
    }

    unsigned resets = 0;
    // The step limit bounds the run, and the loop also ends with the input, since reads past its
    // end would only repeat case 0.
    for (unsigned step = 0; step < 16 && !in.Empty(); ++step) {
        switch (in.Below(4)) {
        case 0: {
            static const fake_macos::BufferShape kShapes[] = {
                fake_macos::BufferShape::NonInterleaved, fake_macos::BufferShape::Interleaved,
                fake_macos::BufferShape::NullData, fake_macos::BufferShape::NullList};
            const UInt32 frames = in.U16() % 2049;
            const fake_macos::BufferShape shape = kShapes[in.Below(4)];
            // One time in three the render asks for up to 255 channels regardless of the opened
            // format, so the callback meets buffers that do not match it.
            const UInt32 channels = in.Below(3) == 0 ? in.U8() : 0;
            CheckRendered(world.Render(frames, shape, channels));
            break;
        }
        case 1: {
            AkUInt32 needed = 0;
            const AKRESULT result = sink->IsDataNeeded(needed);
            const AkUInt32 channels = format.channelConfig.uNumChannels;
            const AkUInt16 frames = context.GlobalContext()->GetMaxBufferLength();
            // The open result is tested first because only then has the channel count been
            // checked. The product keeps the test buffer to about a million samples.
            if (opened == AK_Success && result == AK_Success && needed > 0 && channels * AkUInt32(frames) <= (1u << 20)) {
                vantrel_test::TestAudioBuffer buffer(channels, frames, frames);
                buffer.Fill([](AkUInt32 c, AkUInt32 k) { return float(c + 1) / float(k + 2); });
                sink->Consume(&buffer, AkRamp());
                sink->OnFrameEnd();
            }
            break;
        }
        case 2:
            // Each stop of a running graph waits for the fade-out's period,
            // which no one renders here: two restarts are plenty.
            if (resets++ < 2) {
                // A sink that never opened must answer AK_Fail. An opened one may still fail to
                // restart, so only a success requires the unit to be running.
                const AKRESULT result = sink->Reset();
                if (opened != AK_Success)
                    FUZZ_CHECK(result == AK_Fail);
                if (result == AK_Success)
                    FUZZ_CHECK(world.Unit().running);
                CheckNothingLeft(world, liveGraphs);
            }
            break;
        default:
            if (sink->IsStarved())
                sink->ResetStarved();
            break;
        }
    }

    // Term has to succeed even when Init did not. It also frees the sink, which is why the live
    // blocks drop to the parameters alone and `sink` must not be used afterwards.
    FUZZ_CHECK(sink->Term(&allocator) == AK_Success);
    CheckNothingLeft(world);
    FUZZ_CHECK(!world.Unit().running);
    FUZZ_CHECK(accounting.LiveBlocks() == paramBlocks);
    // The parameters go after the sink they were passed to. Their Term frees them too, so no block
    // may remain.
    if (params != nullptr)
        params->Term(&allocator);
    FUZZ_CHECK(accounting.LiveBlocks() == 0);
    FUZZ_CHECK(accounting.BadFrees() == 0);
}

} // namespace

// Builds a world of devices from the input, scripts wrong answers and failures on top, then checks
// the catalogue, the device list, device selection, rates and buffer sizes, and finally the sink.
// All choices come from one reader in a fixed order, so the same bytes replay the same scenario.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    FakeMacWorld world;

    std::vector<Device> devices(in.Below(9));
    AudioObjectID nextId = 1;
    for (Device& d : devices) {
        // Steps of 1 to 4 keep the ids distinct and start them at 2 or more, clear of
        // kAudioObjectSystemObject, which is 1. Distinct ids are what allow at most one predicted
        // default.
        nextId += 1 + in.U8() % 4;
        d = ReadDevice(in, nextId);
        world.AddDevice(d);
    }
    // Two picks lie beyond the devices: the first sets no default (0), the second any id, which
    // may belong to no device.
    const unsigned defaultPick = in.Below(unsigned(devices.size()) + 2);
    const AudioObjectID defaultId =
        defaultPick < devices.size() ? devices[defaultPick].id : defaultPick == devices.size() ? 0 : in.U32();
    world.SetDefaultOutput(defaultId);

    // What the HAL may answer besides its devices as they are.
    bool wellFormed = true;
    if (in.Below(4) == 0) {
        UInt32 sizeAnswer = 0;
        std::vector<unsigned char> bytes = RawBytes(in, sizeAnswer);
        world.SetPropertyBytes(kAudioObjectSystemObject, kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                               sizeAnswer, std::move(bytes));
        // The scripted bytes need not describe `devices`, so checks that predict from them are
        // switched off.
        wellFormed = false;
    }
    for (const Device& d : devices) {
        if (in.Below(4) != 0)
            continue;
        UInt32 sizeAnswer = 0;
        std::vector<unsigned char> bytes = RawBytes(in, sizeAnswer);
        world.SetPropertyBytes(d.id, kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput,
                               sizeAnswer, std::move(bytes));
        wellFormed = false;
    }
    if (in.Below(5) == 0) {
        world.ShortenDeviceList(in.Below(9));
        wellFormed = false;
    }
    static const AudioObjectPropertySelector kSelectors[] = {
        kAudioHardwarePropertyDevices,         kAudioHardwarePropertyDefaultOutputDevice,
        kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyDeviceIsAlive,
        kAudioObjectPropertyName,              kAudioDevicePropertyDeviceUID,
        kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyBufferFrameSize};
    // Up to three reads are made to fail. The index one past the devices stands for the system
    // object, and the selector is picked independently of the object.
    for (unsigned i = in.Below(4); i > 0; --i) {
        const unsigned object = in.Below(unsigned(devices.size()) + 1);
        // Setting the lowest bit keeps the status from being 0, which would mean success.
        world.FailProperty(object < devices.size() ? devices[object].id : kAudioObjectSystemObject,
                           kSelectors[in.Below(8)], fake_macos::Stage(in.Below(3)), OSStatus(in.U32() | 1));
        wellFormed = false;
    }
    // Any AudioToolbox call but the graph's disposal, which nothing can retry, may fail.
    for (unsigned i = in.Below(3); i > 0; --i)
        world.FailCall(fake_macos::Call(in.Below(12)), OSStatus(in.U32() | 1));

    // Failing AudioToolbox calls do not clear wellFormed: what it unlocks is predicted from device
    // properties, and for the sink is checked only after Init succeeded.
    std::vector<CoreAudioDevice> catalogue = coreaudio::GetCoreAudioDevices();
    CheckNothingLeft(world);
    CheckCatalogue(catalogue, defaultId, wellFormed, ExpectedCatalogue(devices, defaultId));

    CheckDeviceList(in, world, catalogue, wellFormed);
    // Both reserved ids and an arbitrary one are tried besides every listed id, so the default,
    // unknown and exact cases all occur.
    std::vector<AkUInt32> choices = {0u, kNone, in.U32()};
    for (const CoreAudioDevice& d : catalogue)
        choices.push_back(d.stableId);
    for (AkUInt32 deviceId : choices)
        CheckResolve(world, catalogue, wellFormed, deviceId);

    for (const Device& d : devices) {
        const AkUInt32 rate = coreaudio::DeviceSampleRate(d.id);
        // A nonzero answer must be the nominal rate rounded to the nearest whole number, even when
        // other reads fail. A NaN rate fails this comparison, so it has to be answered with 0.
        if (rate != 0)
            FUZZ_CHECK(std::fabs(Float64(rate) - d.nominalRate) <= 0.5);
        if (wellFormed) {
            // NaN, infinite and negative rates all fail these comparisons, so they predict 0 and
            // never reach the cast, which is undefined outside the 32-bit range. A rate of 44100.0
            // gives 44100.
            const bool known = d.nominalRate >= 0.0 && d.nominalRate + 0.5 < 4294967296.0;
            FUZZ_CHECK(rate == (known ? AkUInt32(d.nominalRate + 0.5) : 0u));
            // Buffer sizes are expected back unchanged, up to 0xFFFFFFFF.
            FUZZ_CHECK(coreaudio::DeviceBufferFrames(d.id) == d.bufferFrames);
        }
    }
    CheckNothingLeft(world);

    RunSink(in, world, catalogue, wellFormed);
    return 0;
}
