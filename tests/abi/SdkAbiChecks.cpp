/*
 * Checks that the engine SDK's headers compile to fixed numbers: vtable positions, record sizes
 * and field offsets, enum values. RunSdkAbiChecks stores the caller's callback and clears the
 * failure count in two globals, then runs three groups of checks that reach both through Check,
 * CheckEqual and CheckSlots. Virtual slots are proved by running them: a probe class overrides an
 * interface, one vtable entry is called by number, and the probe remembers which override ran.
 * Records are filled through the SDK's own constructors and setters, and their raw bytes are then
 * compared with the expected layout. A fact that does not hold is counted and reported, and the
 * run goes on to the next.
 */
#include "SdkAbiChecks.h"

#include <AK/AkWwiseSDKVersion.h>
#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#if defined(_WIN32)
// The SDK's Windows platform header includes <intrin.h>, so a source that
// includes the SDK has the compiler's intrinsics without including them
// itself. __movsb is declared by <intrin.h> alone (not by the C or C++
// headers above, and no compiler knows it undeclared): without the SDK's
// include of <intrin.h>, this file does not compile.
static_assert(std::is_void<decltype(::__movsb(static_cast<unsigned char*>(nullptr),
                                              static_cast<const unsigned char*>(nullptr), 0))>::value,
              "the SDK brings in <intrin.h>'s __movsb");
#endif

// Microsoft C++ ABI (MSVC, or clang with libc++ in its Microsoft mode): a
// virtual destructor takes one vtable entry. Itanium: two.
#if defined(_MSC_VER) || defined(_LIBCPP_ABI_MICROSOFT)
#define VANTREL_ABI_NAME "Microsoft"
// Index adds this count, so the first method after the destructor, slot 1, is entry 1 here.
constexpr std::size_t kDestructorEntries = 1;
#else
#define VANTREL_ABI_NAME "Itanium"
// The complete-object destructor and the deleting destructor each have an entry, so every later
// method sits one entry further on than in the Microsoft numbering: slot 1 is entry 2.
constexpr std::size_t kDestructorEntries = 2;
#endif

namespace vantrel_abi {
namespace {

// Set by RunSdkAbiChecks before any check runs. Check and CheckSlots call it without testing for
// null, so the caller must supply a real function.
CheckReport g_report = nullptr;
// Counts failed facts for one run. It and g_report are plain globals, so two runs must not overlap
// on different threads.
int g_failures = 0;

// Counts a failure and reports the fact whether it holds or not. The format may use at most two
// conversions, both %lld, because a and b always arrive as long long; a narrower argument is
// widened by the parameter type. The default empty format ignores both numbers and gives an empty
// detail.
void Check(const char* fact, bool ok, const char* detailFormat = "", long long a = 0, long long b = 0)
{
    // Lives on the stack, so the callback may use the detail text only during the call. snprintf
    // cuts a longer text at 159 characters.
    char detail[160];
    std::snprintf(detail, sizeof detail, detailFormat, a, b);
    if (!ok)
        ++g_failures;
    g_report(fact, ok, detail);
}

// Takes both sides as long long so that sizes, offsets, unscoped enum values and 32-bit words
// share one path. The 32-bit words arrive unsigned and widen without changing value.
void CheckEqual(const char* fact, long long actual, long long expected)
{
    Check(fact, actual == expected, "is %lld, the SDK's is %lld", actual, expected);
}

// The Microsoft slot numbers of the SDK (the destructor counts once), turned
// into this ABI's vtable index.
std::size_t Index(std::size_t microsoftSlot) { return microsoftSlot - 1 + kDestructorEntries; }

// Calls the function in vtable entry `index` of `object` as a member function
// with these arguments. On x86-64, in both ABIs, a member function takes
// `this` as its first argument exactly like a free function's first parameter.
template <class Result, class... Args>
Result CallEntry(const void* object, std::size_t index, Args... args)
{
    // Args are deduced from what the caller passes, so they fix how each argument travels. Callers
    // must therefore cast: a bare nullptr or 0 would be deduced as a type other than the method's.
    // A reference parameter is passed as the address of its object.
    typedef Result (*Entry)(const void*, Args...);
    // The first pointer-sized word of a polymorphic interface object points to its table of
    // functions. This holds only if object is the address of the interface part itself, which is
    // why callers convert to the interface type first.
    const Entry* vtable = *static_cast<const Entry* const*>(object);
    return vtable[index](object, args...);
}

// Every probe method records its own name; a row calls one entry and checks
// which method ran.
struct Recorder {
    // Null means that no recording method has run on this probe. Otherwise it points to a string
    // literal, so it needs no owner.
    const char* last = nullptr;
    void Record(const char* method) { last = method; }
};

// The interface is the first base and Recorder, which has no virtual functions, the second, so
// recording adds nothing to the interface's table. Each override uses the comma operator to record
// its name before it yields a harmless return value.
class SinkProbe : public AK::IAkSinkPlugin, public Recorder {
public:
    AKRESULT Term(AK::IAkPluginMemAlloc*) override { return Record("Term"), AK_Success; }
    AKRESULT Reset() override { return Record("Reset"), AK_Success; }
    AKRESULT GetPluginInfo(AkPluginInfo&) override { return Record("GetPluginInfo"), AK_Success; }
    // Record changes the probe, so const methods have to cast const away. That is valid because
    // the probes are created as non-const objects; only the pointer handed to CallEntry is const.
    bool SupportMediaRelocation() const override { return const_cast<SinkProbe*>(this)->Record("SupportMediaRelocation"), false; }
    AKRESULT RelocateMedia(AkUInt8*, AkUInt8*) override { return Record("RelocateMedia"), AK_Success; }
    AKRESULT Init(AK::IAkPluginMemAlloc*, AK::IAkSinkPluginContext*, AK::IAkPluginParam*, AkAudioFormat&) override
    {
        return Record("Init"), AK_Success;
    }
    AKRESULT IsDataNeeded(AkUInt32&) override { return Record("IsDataNeeded"), AK_Success; }
    void OnFrameEnd() override { Record("OnFrameEnd"); }
    bool IsStarved() override { return Record("IsStarved"), false; }
    void ResetStarved() override { Record("ResetStarved"); }
    void Consume(AkAudioBuffer*, AkRamp) override { Record("Consume"); }
};

// Init and Term are names the sink interface has too. That causes no mix-up, because a row is
// compared only with the names recorded by its own probe type.
class ParamProbe : public AK::IAkPluginParam, public Recorder {
public:
    AKRESULT SetParam(AkPluginParamID, const void*, AkUInt32) override { return Record("SetParam"), AK_Success; }
    AK::IAkPluginParam* Clone(AK::IAkPluginMemAlloc*) override { return Record("Clone"), nullptr; }
    AKRESULT Init(AK::IAkPluginMemAlloc*, const void*, AkUInt32) override { return Record("Init"), AK_Success; }
    AKRESULT Term(AK::IAkPluginMemAlloc*) override { return Record("Term"), AK_Success; }
    AKRESULT SetParamsBlock(const void*, AkUInt32) override { return Record("SetParamsBlock"), AK_Success; }
};

class AllocatorProbe : public AK::IAkPluginMemAlloc, public Recorder {
public:
    void* Malloc(size_t, const char*, AkUInt32) override { return Record("Malloc"), nullptr; }
    void Free(void*) override { Record("Free"); }
    void* Malign(size_t, size_t, const char*, AkUInt32) override { return Record("Malign"), nullptr; }
    void* Realloc(void*, size_t, const char*, AkUInt32) override { return Record("Realloc"), nullptr; }
    void* ReallocAligned(void*, size_t, size_t, const char*, AkUInt32) override
    {
        return Record("ReallocAligned"), nullptr;
    }
};

// The engine's side: the methods the plug-in calls, and the last method of
// each interface, which pins how many slots come before it.
class GlobalContextProbe : public AK::IAkGlobalPluginContext, public Recorder {
public:
    AkUInt16 GetMaxBufferLength() const override { return Mutable()->Record("GetMaxBufferLength"), 0; }
    AkUInt32 GetBufferTick() const override { return Mutable()->Record("GetBufferTick"), 0; }
    AK::IAkStreamMgr* GetStreamMgr() const override { return Mutable()->Record("GetStreamMgr"), nullptr; }
    AkUInt32 GetSampleRate() const override { return Mutable()->Record("GetSampleRate"), 0; }
    AK::IAkPluginMemAlloc* GetAllocator() override { return Record("GetAllocator"), nullptr; }

private:
    // Lets the const overrides record their name; the same cast as in SinkProbe, kept in one place
    // because several methods need it.
    GlobalContextProbe* Mutable() const { return const_cast<GlobalContextProbe*>(this); }
};

class SinkContextProbe : public AK::IAkSinkPluginContext, public Recorder {
public:
    AK::IAkGlobalPluginContext* GlobalContext() const override { return Mutable()->Record("GlobalContext"), nullptr; }
    AKRESULT GetOutputID(AkUInt32&, AkPluginID&) const override { return Mutable()->Record("GetOutputID"), AK_Success; }
    AKRESULT GetSinkChannelConfig(AkChannelConfig&, Ak3DAudioSinkCapabilities&) const override
    {
        return Mutable()->Record("GetSinkChannelConfig"), AK_Success;
    }
    bool IsPrimary() override { return Record("IsPrimary"), true; }
    AKRESULT SignalAudioThread() override { return Record("SignalAudioThread"), AK_Success; }
    AkUInt16 GetNumRefillsInVoice() override { return Record("GetNumRefillsInVoice"), 0; }
    AkPanningRule GetPanningRule() const override { return Mutable()->Record("GetPanningRule"), AkPanningRule_Speakers; }

private:
    SinkContextProbe* Mutable() const { return const_cast<SinkContextProbe*>(this); }
};

// One expected vtable position. The row carries its own slot number, so the order of rows in a
// table has no effect and gaps are allowed.
struct SlotRow {
    const char* fact;      // interface::method
    const char* method;    // the name its probe records
    std::size_t slot;      // Microsoft numbering
    // Receives the index already converted for this ABI, and supplies arguments that fit the
    // method expected there.
    void (*call)(const void* probe, std::size_t index);
};

// Calls with arguments of the method's own types.
void CallPointerArg(const void* p, std::size_t i) { CallEntry<long long>(p, i, static_cast<void*>(nullptr)); }
// Also serves methods that return void, bool, a pointer or a small integer: the result is dropped,
// so reading it as long long does no harm on x86-64.
void CallNoArg(const void* p, std::size_t i) { CallEntry<long long>(p, i); }
void CallTwoPointers(const void* p, std::size_t i)
{
    CallEntry<long long>(p, i, static_cast<void*>(nullptr), static_cast<void*>(nullptr));
}
void CallSinkInit(const void* p, std::size_t i)
{
    // Init takes its format by reference, so the address of a real object is passed as the fourth
    // argument.
    AkAudioFormat format;
    CallEntry<long long>(p, i, static_cast<void*>(nullptr), static_cast<void*>(nullptr),
                         static_cast<void*>(nullptr), &format);
}
void CallConsume(const void* p, std::size_t i)
{
    AkAudioBuffer buffer;
    // AkRamp is passed by value as its own type, so the compiler places it just as it would for a
    // normal call to Consume. Two separate floats could be placed differently.
    CallEntry<void>(p, i, &buffer, AkRamp(0.5f, 1.f));
}
void CallSetParam(const void* p, std::size_t i)
{
    // The casts give the parameter id its 16-bit type and the size its 32-bit type; plain zeros
    // would both be deduced as int.
    CallEntry<long long>(p, i, AkPluginParamID(0), static_cast<const void*>(nullptr), AkUInt32(0));
}
void CallParamInit(const void* p, std::size_t i)
{
    CallEntry<long long>(p, i, static_cast<void*>(nullptr), static_cast<const void*>(nullptr), AkUInt32(0));
}
void CallParamsBlock(const void* p, std::size_t i)
{
    CallEntry<long long>(p, i, static_cast<const void*>(nullptr), AkUInt32(0));
}
// The string literal is deduced as const char*, since CallEntry takes its arguments by value.
void CallMalloc(const void* p, std::size_t i) { CallEntry<void*>(p, i, size_t(8), "file", AkUInt32(1)); }
void CallMalign(const void* p, std::size_t i) { CallEntry<void*>(p, i, size_t(8), size_t(16), "file", AkUInt32(1)); }
void CallRealloc(const void* p, std::size_t i)
{
    CallEntry<void*>(p, i, static_cast<void*>(nullptr), size_t(8), "file", AkUInt32(1));
}
void CallReallocAligned(const void* p, std::size_t i)
{
    CallEntry<void*>(p, i, static_cast<void*>(nullptr), size_t(8), size_t(16), "file", AkUInt32(1));
}
void CallOutputId(const void* p, std::size_t i)
{
    // Both outputs are reference parameters, so each gets the address of a live variable even
    // though the probe writes nothing to them.
    AkUInt32 id = 0;
    AkPluginID plugin = 0;
    CallEntry<long long>(p, i, &id, &plugin);
}
void CallSinkChannelConfig(const void* p, std::size_t i)
{
    AkChannelConfig config;
    CallEntry<long long>(p, i, &config, static_cast<void*>(nullptr));
}

// Probe must name the tested interface as Interface. For each row this calls the entry and passes
// only if the override with the row's method name was the one that ran.
template <class Probe>
void CheckSlots(const SlotRow* rows, std::size_t count)
{
    for (std::size_t r = 0; r < count; ++r) {
        // A new probe for each row, so a name left by an earlier row cannot make a later one pass.
        Probe probe;
        // Converting to the interface before const void* gives the address of the part whose first
        // word is the table pointer that CallEntry reads.
        const void* object = static_cast<const typename Probe::Interface*>(&probe);
        // Slot 12, for example, becomes entry 12 under the Microsoft ABI and entry 13 under
        // Itanium.
        rows[r].call(object, Index(rows[r].slot));
        // Compares the text, not the pointers, because equal string literals need not share an
        // address.
        const bool ok = probe.last != nullptr && std::strcmp(probe.last, rows[r].method) == 0;
        char detail[160];
        std::snprintf(detail, sizeof detail, "entry %zu (" VANTREL_ABI_NAME ") is %s", Index(rows[r].slot),
                      probe.last ? probe.last : "another method");
        if (!ok)
            ++g_failures;
        // The found entry is described only for a failing row; a passing one reports an empty
        // detail.
        g_report(rows[r].fact, ok, ok ? "" : detail);
    }
}

// Adds only the typedef that CheckSlots needs. It declares no virtual function, so the table keeps
// the order of the interface; the four structs after it work the same way.
struct SinkProbeOf : SinkProbe {
    typedef AK::IAkSinkPlugin Interface;
};
struct ParamProbeOf : ParamProbe {
    typedef AK::IAkPluginParam Interface;
};
struct AllocatorProbeOf : AllocatorProbe {
    typedef AK::IAkPluginMemAlloc Interface;
};
struct GlobalContextProbeOf : GlobalContextProbe {
    typedef AK::IAkGlobalPluginContext Interface;
};
struct SinkContextProbeOf : SinkContextProbe {
    typedef AK::IAkSinkPluginContext Interface;
};

void CheckVirtualSlots()
{
    // Slots run on through the inheritance chain: 1 to 5 come from IAkPlugin, 6 to 11 from
    // IAkSinkPluginBase, and 12 from IAkSinkPlugin. Slot 11 is left out here and tested on its own
    // below.
    static const SlotRow sink[] = {
        {"IAkPlugin::Term", "Term", 1, CallPointerArg},
        {"IAkPlugin::Reset", "Reset", 2, CallNoArg},
        {"IAkPlugin::GetPluginInfo", "GetPluginInfo", 3, CallPointerArg},
        {"IAkPlugin::SupportMediaRelocation", "SupportMediaRelocation", 4, CallNoArg},
        {"IAkPlugin::RelocateMedia", "RelocateMedia", 5, CallTwoPointers},
        {"IAkSinkPluginBase::Init", "Init", 6, CallSinkInit},
        {"IAkSinkPluginBase::IsDataNeeded", "IsDataNeeded", 7, CallPointerArg},
        {"IAkSinkPluginBase::OnFrameEnd", "OnFrameEnd", 8, CallNoArg},
        {"IAkSinkPluginBase::IsStarved", "IsStarved", 9, CallNoArg},
        {"IAkSinkPluginBase::ResetStarved", "ResetStarved", 10, CallNoArg},
        {"IAkSinkPlugin::Consume", "Consume", 12, CallConsume},
    };
    CheckSlots<SinkProbeOf>(sink, sizeof sink / sizeof sink[0]);

    // GetSinkPluginType is final in IAkSinkPlugin: no probe method can stand
    // there, so its entry must record nothing and answer "sink".
    {
        SinkProbeOf probe;
        // The result is read as an int, and the test below keeps only its low byte, so that higher
        // bits the callee may leave unset do not count.
        const int type = CallEntry<int>(static_cast<const AK::IAkSinkPlugin*>(&probe), Index(11));
        // Two conditions are needed: a null name rules out the neighbouring overrides, which all
        // record themselves, and the returned value identifies the method.
        Check("IAkSinkPluginBase::GetSinkPluginType", probe.last == nullptr && (type & 0xFF) == AK::AkSinkPluginType_Sink,
              "entry %lld is another method (type %lld)", static_cast<long long>(Index(11)), type);
    }

    static const SlotRow params[] = {
        {"IAkPluginParam::SetParam", "SetParam", 1, CallSetParam},
        {"IAkPluginParam::Clone", "Clone", 2, CallPointerArg},
        {"IAkPluginParam::Init", "Init", 3, CallParamInit},
        {"IAkPluginParam::Term", "Term", 4, CallPointerArg},
        {"IAkPluginParam::SetParamsBlock", "SetParamsBlock", 5, CallParamsBlock},
    };
    CheckSlots<ParamProbeOf>(params, sizeof params / sizeof params[0]);

    static const SlotRow allocator[] = {
        {"IAkPluginMemAlloc::Malloc", "Malloc", 1, CallMalloc},
        {"IAkPluginMemAlloc::Free", "Free", 2, CallPointerArg},
        {"IAkPluginMemAlloc::Malign", "Malign", 3, CallMalign},
        {"IAkPluginMemAlloc::Realloc", "Realloc", 4, CallRealloc},
        {"IAkPluginMemAlloc::ReallocAligned", "ReallocAligned", 5, CallReallocAligned},
    };
    CheckSlots<AllocatorProbeOf>(allocator, sizeof allocator / sizeof allocator[0]);

    // A sparse table still notices a shift: one method inserted between slots 4 and 10 would move
    // GetAllocator to 11 and GetBufferTick to 27, and both rows would fail.
    static const SlotRow global[] = {
        {"IAkGlobalPluginContext::GetStreamMgr", "GetStreamMgr", 1, CallNoArg},
        {"IAkGlobalPluginContext::GetMaxBufferLength", "GetMaxBufferLength", 2, CallNoArg},
        {"IAkGlobalPluginContext::GetSampleRate", "GetSampleRate", 4, CallNoArg},
        {"IAkGlobalPluginContext::GetAllocator", "GetAllocator", 10, CallNoArg},
        {"IAkGlobalPluginContext::GetBufferTick", "GetBufferTick", 26, CallNoArg},
    };
    CheckSlots<GlobalContextProbeOf>(global, sizeof global / sizeof global[0]);

    // Slots 1 to 13 belong to the base context and the sink's own methods start at 14, so a change
    // in the length of the base moves every row from IsPrimary on.
    static const SlotRow context[] = {
        {"IAkPluginContextBase::GlobalContext", "GlobalContext", 1, CallNoArg},
        {"IAkPluginContextBase::GetOutputID", "GetOutputID", 3, CallOutputId},
        {"IAkPluginContextBase::GetSinkChannelConfig", "GetSinkChannelConfig", 13, CallSinkChannelConfig},
        {"IAkSinkPluginContext::IsPrimary", "IsPrimary", 14, CallNoArg},
        {"IAkSinkPluginContext::SignalAudioThread", "SignalAudioThread", 15, CallNoArg},
        {"IAkSinkPluginContext::GetNumRefillsInVoice", "GetNumRefillsInVoice", 16, CallNoArg},
        {"IAkSinkPluginContext::GetPanningRule", "GetPanningRule", 18, CallNoArg},
    };
    CheckSlots<SinkContextProbeOf>(context, sizeof context / sizeof context[0]);
}

// Where in a record's bytes a value written through the SDK's own members lands.
template <class Record, class Value>
long long OffsetOf(const Record& record, Value value)
{
    // Copying the record into bytes lets protected fields be found without naming them.
    unsigned char bytes[sizeof(Record)];
    std::memcpy(bytes, &record, sizeof bytes);
    // Returns the lowest match, so the value must not also occur earlier in the record. The bound
    // keeps the last comparison inside: a 2-byte value in a 24-byte record is tried up to offset
    // 22.
    for (std::size_t at = 0; at + sizeof(Value) <= sizeof bytes; ++at)
        if (std::memcmp(bytes + at, &value, sizeof(Value)) == 0)
            return static_cast<long long>(at);
    // No valid offset is negative, so a value that is not found fails the caller's CheckEqual and
    // shows as -1.
    return -1;
}

// This function and the next three serve as recognisable addresses to look for in the registration
// record; the checks never call them.
AK::IAkPlugin* AKSOUNDENGINE_CALL NoPlugin(AK::IAkPluginMemAlloc*) { return nullptr; }
AK::IAkPluginParam* AKSOUNDENGINE_CALL NoParams(AK::IAkPluginMemAlloc*) { return nullptr; }
AKRESULT AKSOUNDENGINE_CALL NoDevices(AkUInt32&, AkDeviceDescription*) { return AK_Success; }
void AKSOUNDENGINE_CALL NoCallback(AK::IAkGlobalPluginContext*, AkGlobalCallbackLocation, void*) {}

void CheckRecords()
{
    // The registration record: constructed in the form a sink uses, then read
    // back as the engine reads it, by offset.
    AK::PluginRegistration* const head = g_pAKPluginList;
    // Only its address matters, as a pointer value that no other field of the record holds.
    static int cookie;
    AK::PluginRegistration record(AkPluginTypeSink, 0x1A2B3C4D, 0x5E6F7081, NoPlugin, NoParams, NoDevices, NoCallback,
                                  &cookie);
    // Constructing the record put it at the head of the global list. It is a local object, so the
    // old head is restored at once; otherwise the list would point to dead stack memory after the
    // return.
    g_pAKPluginList = head;
    // The last of the four codec pointers starts at 104, and 104 + 8 gives 112.
    CheckEqual("sizeof(AK::PluginRegistration)", sizeof(AK::PluginRegistration), 112);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    // Copies out eight bytes instead of casting the address, which avoids reading the record
    // through a pointer of an unrelated type.
    auto pointerAt = [bytes](std::size_t at) {
        void* p;
        std::memcpy(&p, bytes + at, sizeof p);
        return p;
    };
    auto wordAt = [bytes](std::size_t at) {
        AkUInt32 w;
        std::memcpy(&w, bytes + at, sizeof w);
        return w;
    };
    Check("PluginRegistration::pNext @0", pointerAt(0) == static_cast<void*>(head));
    // The type fills one byte; 9 to 11 are padding, because the 32-bit company id must start at a
    // multiple of 4.
    CheckEqual("PluginRegistration::m_eType @8", bytes[8], AkPluginTypeSink);
    CheckEqual("PluginRegistration::m_ulCompanyID @12", wordAt(12), 0x1A2B3C4D);
    CheckEqual("PluginRegistration::m_ulPluginID @16", wordAt(16), 0x5E6F7081);
    // The ids end at 20, and the first function pointer is aligned up to 24.
    Check("PluginRegistration::m_pCreateFunc @24", pointerAt(24) == reinterpret_cast<void*>(&NoPlugin));
    Check("PluginRegistration::m_pCreateParamFunc @32", pointerAt(32) == reinterpret_cast<void*>(&NoParams));
    // The constructor form used for a sink takes no such functions, so both fields must be null.
    Check("PluginRegistration::m_pFileCreateFunc @40, m_pBankCreateFunc @48",
          pointerAt(40) == nullptr && pointerAt(48) == nullptr);
    Check("PluginRegistration::m_pRegisterCallback @56", pointerAt(56) == reinterpret_cast<void*>(&NoCallback));
    Check("PluginRegistration::m_pRegisterCallbackCookie @64", pointerAt(64) == static_cast<void*>(&cookie));
    // Field order differs from argument order: the device-list function is passed before the
    // callback but is stored after the callback and its cookie.
    Check("PluginRegistration::m_pGetDeviceListFunc @72", pointerAt(72) == reinterpret_cast<void*>(&NoDevices));
    Check("PluginRegistration::m_CodecDescriptor @80 (4 pointers)",
          pointerAt(80) == nullptr && pointerAt(88) == nullptr && pointerAt(96) == nullptr && pointerAt(104) == nullptr);

    // The last flag checked is at 14 and ends at 15; alignment to 4 rounds the size up to 16.
    CheckEqual("sizeof(AkPluginInfo)", sizeof(AkPluginInfo), 16);
    CheckEqual("AkPluginInfo::eType @0", offsetof(AkPluginInfo, eType), 0);
    CheckEqual("AkPluginInfo::uBuildVersion @4", offsetof(AkPluginInfo, uBuildVersion), 4);
    CheckEqual("AkPluginInfo::bIsInPlace @8", offsetof(AkPluginInfo, bIsInPlace), 8);
    CheckEqual("AkPluginInfo::bUsesGainAttribute @14", offsetof(AkPluginInfo, bUsesGainAttribute), 14);

    // AkAudioBuffer keeps its fields protected: locate the values set through its members.
    CheckEqual("sizeof(AkAudioBuffer)", sizeof(AkAudioBuffer), 24);
    AkAudioBuffer buffer;
    CheckEqual("AkAudioBuffer constructed: eState is AK_DataNeeded @12", OffsetOf(buffer, AKRESULT(AK_DataNeeded)), 12);
    // A byte pattern, not real memory. Its eight bytes all differ from each other and from those
    // of the two frame counts, so a search for a count cannot match inside the pointer.
    void* const data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1122334455667788ull));
    AkChannelConfig config;
    config.SetAnonymous(0xB7);
    buffer.AttachContiguousDeinterleavedData(data, 0xABCD, 0x1234, config);
    // A different value from the one the constructor stored, so the second search for eState shows
    // where an assignment lands.
    buffer.eState = AK_DeviceNotCompatible;
    CheckEqual("AkAudioBuffer::pData @0", OffsetOf(buffer, data), 0);
    CheckEqual("AkAudioBuffer::channelConfig @8", OffsetOf(buffer, config), 8);
    CheckEqual("AkAudioBuffer::eState @12", OffsetOf(buffer, buffer.eState), 12);
    // The cast to 16 bits matters: as an int, the search would compare four bytes and take in the
    // neighbouring field.
    CheckEqual("AkAudioBuffer::uMaxFrames @16", OffsetOf(buffer, AkUInt16(0xABCD)), 16);
    CheckEqual("AkAudioBuffer::uValidFrames @18", OffsetOf(buffer, AkUInt16(0x1234)), 18);

    CheckEqual("sizeof(AkChannelConfig)", sizeof(AkChannelConfig), 4);
    AkChannelConfig standard;
    // 0x63F has eight bits set, one per channel, so the count field must come out as 8.
    standard.SetStandard(0x63F); // 7.1: 8 channels
    AkUInt32 configWord;
    std::memcpy(&configWord, &standard, sizeof configWord);
    // The expected word is 0x8 + 0x100 + 0x63F000 = 0x63F108. This checks the order in which the
    // compiler packs the bit fields, which offsetof cannot do.
    CheckEqual("AkChannelConfig bits: uNumChannels:8, eConfigType:4, uChannelMask:20", configWord,
               8u | (1u << 8) | (0x63Fu << 12));

    CheckEqual("sizeof(AkAudioFormat)", sizeof(AkAudioFormat), 12);
    AkAudioFormat format;
    // Channel layout, bit depth, block size, sample type and interleaving are all non-zero here,
    // so a field that moved would change one of the words below.
    format.SetAll(48000, standard, 32, 32, AK_FLOAT, AK_NONINTERLEAVED);
    AkUInt32 formatWords[3];
    std::memcpy(formatWords, &format, sizeof formatWords);
    CheckEqual("AkAudioFormat::uSampleRate @0", formatWords[0], 48000);
    // Reuses the word checked above, so the format must embed the channel configuration bit for
    // bit.
    CheckEqual("AkAudioFormat::channelConfig @4", formatWords[1], configWord);
    // The 13 bits above the fields are padding.
    CheckEqual("AkAudioFormat bits @8: uBitsPerSample:6, uBlockAlign:10, uTypeID:2, uInterleaveID:1",
               formatWords[2] & 0x7FFFFu,
               32u | (32u << 6) | (1u << 16) | (1u << 18));

    CheckEqual("sizeof(AkRamp)", sizeof(AkRamp), 8);
    CheckEqual("AkRamp::fNext @4", offsetof(AkRamp, fNext), 4);

    // The name holds 260 characters in both layouts. At two bytes each, 4 + 520 gives 524; at one
    // byte, 4 + 260 gives 264. The 4-byte state mask and the default flag follow, and the size is
    // rounded up to a multiple of 4.
    if (sizeof(AkOSChar) == 2) { // Windows
        CheckEqual("AkDeviceDescription::deviceName @4", offsetof(AkDeviceDescription, deviceName), 4);
        CheckEqual("AkDeviceDescription::deviceStateMask @524", offsetof(AkDeviceDescription, deviceStateMask), 524);
        CheckEqual("AkDeviceDescription::isDefaultDevice @528", offsetof(AkDeviceDescription, isDefaultDevice), 528);
        CheckEqual("sizeof(AkDeviceDescription)", sizeof(AkDeviceDescription), 532);
    } else if (sizeof(AkOSChar) == 1) { // POSIX
        CheckEqual("AkDeviceDescription::deviceName @4", offsetof(AkDeviceDescription, deviceName), 4);
        CheckEqual("AkDeviceDescription::deviceStateMask @264", offsetof(AkDeviceDescription, deviceStateMask), 264);
        CheckEqual("AkDeviceDescription::isDefaultDevice @268", offsetof(AkDeviceDescription, isDefaultDevice), 268);
        CheckEqual("sizeof(AkDeviceDescription)", sizeof(AkDeviceDescription), 272);
    }
}

void CheckEnumsAndTypes()
{
    // CheckRecords reads the plug-in type as a single byte at offset 8, which is right only while
    // the enum is one byte wide.
    CheckEqual("sizeof(AkPluginType)", sizeof(AkPluginType), 1);
    CheckEqual("AkPluginTypeSink", AkPluginTypeSink, 7);
    CheckEqual("sizeof(AkPanningRule)", sizeof(AkPanningRule), 1);
    CheckEqual("AK::AkSinkPluginType_Sink", AK::AkSinkPluginType_Sink, 0);
    CheckEqual("AK::AkSinkPluginType_3DAudioSink", AK::AkSinkPluginType_3DAudioSink, 1);
    // Callback locations are single-bit flags, so each expected value is written as a shift: 1 <<
    // 4 is 16 and 1 << 14 is 16384.
    CheckEqual("AkGlobalCallbackLocation_BeginRender", AkGlobalCallbackLocation_BeginRender, 1 << 4);
    CheckEqual("AkGlobalCallbackLocation_End", AkGlobalCallbackLocation_End, 1 << 6);
    CheckEqual("AkGlobalCallbackLocation_Term", AkGlobalCallbackLocation_Term, 1 << 7);
    CheckEqual("AkGlobalCallbackLocation_ProfilerDisconnect", AkGlobalCallbackLocation_ProfilerDisconnect, 1 << 14);
    CheckEqual("AK_ChannelConfigType_Objects", AK_ChannelConfigType_Objects, 3);
    // 0xF is the largest value the 4-bit eConfigType field can hold.
    CheckEqual("AK_ChannelConfigType_UseDevicePassthrough", AK_ChannelConfigType_UseDevicePassthrough, 0xF);
    // Compares the type itself as well as its size, because an unsigned 16-bit type would have the
    // same size but extend differently to a wider integer.
    Check("AkPluginParamID is a signed 16-bit integer", std::is_same<AkPluginParamID, AkInt16>::value &&
                                                            sizeof(AkInt16) == 2);
    Check("AkPluginID is an unsigned 32-bit integer", std::is_same<AkPluginID, AkUInt32>::value &&
                                                          sizeof(AkUInt32) == 4);
    CheckEqual("AK_WWISESDK_VERSION_COMBINED", AK_WWISESDK_VERSION_COMBINED, 518145);
    // Result codes cross between engine and plug-in as plain numbers, so both sides must be built
    // with the same values.
    CheckEqual("AK_Success", AK_Success, 1);
    CheckEqual("AK_DeviceNotReady", AK_DeviceNotReady, 67);
}

} // namespace

int RunSdkAbiChecks(CheckReport report)
{
    g_report = report;
    // Cleared on each run, so a repeated call returns its own count and not a running total.
    g_failures = 0;
    CheckVirtualSlots();
    CheckRecords();
    CheckEnumsAndTypes();
    return g_failures;
}

} // namespace vantrel_abi
