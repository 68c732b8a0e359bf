// The Windows sink on its ASIO path: opening the driver, every failure of the
// opening, the half-buffers the callbacks render, and the stream's lifecycle.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "VantrelSinkParams.h"
#include "WindowsTestSupport.h"

using fakewin::AsioCall;
using fakewin::FakeAsioClass;
using fakewin::FakeAsioConfig;
using fakewin::FakeAsioDriver;
using vantrel_test::ExpectNothingLeft;
using vantrel_test::ReadAsioSample;
using vantrel_test::TestAllocator;
using vantrel_test::TestAudioBuffer;
using vantrel_test::TestClsid;
using vantrel_test::TestSinkContext;
using P = VantrelSinkProbe;

namespace {

class AsioStream : public vantrel_test::WindowsTest {
protected:
    std::shared_ptr<FakeAsioClass> AddDriver(FakeAsioConfig config = {}, unsigned n = 1,
                                             const std::wstring& description = L"Fake")
    {
        return fakewin::RegisterFakeAsioDriver(L"key" + std::to_wstring(n), description, TestClsid(n), config);
    }
    VantrelSink* NewSink() { return static_cast<VantrelSink*>(CreateVantrelSink(&allocator)); }
    AKRESULT Init(VantrelSink* sink) { return sink->Init(&allocator, &context, nullptr, format); }
    // Term, then nothing may be left anywhere.
    void End(VantrelSink* sink)
    {
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
        EXPECT_EQ(allocator.BadFrees(), 0u);
        ExpectNothingLeft(world);
    }

    TestAllocator allocator;
    TestSinkContext context;
    AkAudioFormat format;
};

TEST(AsioErrors, OnlyOkAndSuccessAreOk)
{
    EXPECT_TRUE(IsAsioOk(ASE_OK));
    EXPECT_TRUE(IsAsioOk(ASE_SUCCESS));
    const ASIOError failures[] = {ASE_NotPresent, ASE_HWMalfunction, ASE_InvalidParameter, ASE_InvalidMode,
                                  ASE_SPNotAdvancing,  ASE_NoClock,    ASE_NoMemory,         1};
    for (ASIOError failure : failures)
        EXPECT_FALSE(IsAsioOk(failure)) << failure;
}

TEST_F(AsioStream, OpensEveryOutputChannelAndSizesTheRing)
{
    FakeAsioConfig config;
    config.inputs = 4;
    config.outputs = 8;
    config.preferredBufferSize = 256;
    auto driver = AddDriver(config);
    context.SetMaxBufferLength(512);
    context.numRefillsInVoice = 2;

    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(P::Channels(*sink), 8u);
    EXPECT_EQ(P::TargetFill(*sink), 2048u);
    EXPECT_EQ(P::Capacity(*sink), 2560u);
    EXPECT_EQ(P::SampleRate(*sink), 48000u);
    EXPECT_EQ(format.uSampleRate, 48000u);
    EXPECT_EQ(format.channelConfig.uNumChannels, 8u);
    EXPECT_EQ(format.channelConfig.uChannelMask, 0x63Fu);
    EXPECT_EQ(ActiveAsioSink.load(), sink);
    EXPECT_TRUE(P::BuffersCreated(*sink));
    EXPECT_FALSE(P::Running(*sink));
    EXPECT_EQ(P::Callbacks(*sink).bufferSwitch, &AsioBufferSwitch);
    EXPECT_EQ(P::Callbacks(*sink).bufferSwitchTimeInfo, &AsioBufferSwitchTimeInfo);
    // The driver may call them from its thread after the sink has gone: the
    // library stays loaded from now on.
    EXPECT_EQ(world.ModulePins(), 1);
    FakeAsioDriver& fake = *driver->Last();
    EXPECT_EQ(fake.Calls(AsioCall::Start), 0);
    EXPECT_EQ(fake.Calls(AsioCall::GetChannelInfo), 8);
    EXPECT_EQ(fake.BufferSize(), 256);
    EXPECT_EQ(fake.Refs(), 1);
    // The ring is the only allocation, tagged with its source.
    ASSERT_EQ(allocator.Allocations().size(), 2u);
    EXPECT_EQ(allocator.Allocations()[1].size, 2560u * 8 * sizeof(float));
    End(sink);
    EXPECT_EQ(fake.Calls(AsioCall::DisposeBuffers), 1);
}

TEST_F(AsioStream, OpensTheDriverTheGameChose)
{
    FakeAsioConfig eight;
    eight.outputs = 8;
    auto sortedSecond = AddDriver(eight, 1, L"B");
    auto sortedFirst = AddDriver({}, 2, L"A");
    context.outputId = StableClsidId(TestClsid(1));
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(sortedSecond->instances.size(), 1u);
    EXPECT_TRUE(sortedFirst->instances.empty());
    EXPECT_EQ(format.channelConfig.uNumChannels, 8u);
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(sortedSecond->Last()->Calls(AsioCall::Start), 1) << "the chosen driver plays";
    End(sink);
}

// The engine may hand Term another allocator front end than Init's: every
// block goes back through the one Term is given.
TEST_F(AsioStream, TermFreesThroughTheAllocatorItIsGiven)
{
    AddDriver();
    vantrel_test::AllocatorFrontEnd initAllocator(allocator);
    vantrel_test::AllocatorFrontEnd termAllocator(allocator);
    auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&initAllocator));
    ASSERT_EQ(sink->Init(&initAllocator, &context, nullptr, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    ASSERT_GE(initAllocator.Mallocs(), 2u) << "the sink and its ring";
    EXPECT_EQ(sink->Term(&termAllocator), AK_Success);
    EXPECT_EQ(initAllocator.Frees(), 0u);
    EXPECT_EQ(termAllocator.Frees(), initAllocator.Mallocs());
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
    ExpectNothingLeft(world);
}

TEST_F(AsioStream, RingHoldsTheEngineRefillsWhenTheyAreMore)
{
    FakeAsioConfig config;
    config.preferredBufferSize = 1024;
    AddDriver(config);
    context.SetMaxBufferLength(256);
    context.numRefillsInVoice = 8;
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(P::TargetFill(*sink), 3072u);
    EXPECT_EQ(P::Capacity(*sink), 3328u);
    End(sink);
}

TEST_F(AsioStream, KeepsOrSetsTheSampleRate)
{
    struct Case {
        double current;
        AkUInt32 expected;
        int sets;
    };
    const Case cases[] = {
        {0.0, 48000, 1},
        {0.5, 48000, 1},
        {44100.4, 44100, 0},
        {22050.5, 22051, 0},
        {96000.0, 96000, 0},
        {1e12, 48000, 1}, // too large for the engine's 32-bit rate
        {INFINITY, 48000, 1},
    };
    for (const Case& c : cases) {
        world.Reset();
        FakeAsioConfig config;
        config.currentRate = c.current;
        auto driver = AddDriver(config);
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success) << c.current;
        EXPECT_EQ(P::SampleRate(*sink), c.expected) << c.current;
        EXPECT_EQ(format.uSampleRate, c.expected);
        EXPECT_EQ(driver->Last()->Calls(AsioCall::SetSampleRate), c.sets);
        End(sink);
    }
}

TEST_F(AsioStream, OpensTheFirst255OfMoreOutputChannels)
{
    FakeAsioConfig config;
    config.outputs = 300;
    auto driver = AddDriver(config);
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(P::Channels(*sink), 255u);
    EXPECT_EQ(format.channelConfig.uNumChannels, 255u);
    EXPECT_EQ(driver->Last()->Calls(AsioCall::GetChannelInfo), 255);
    End(sink);
}

TEST_F(AsioStream, GivesTheDriverTheForegroundWindowOrTheDesktop)
{
    auto driver = AddDriver();
    HWND foreground = reinterpret_cast<HWND>(ULONG_PTR(0x2040));
    for (HWND window : {foreground, HWND(nullptr)}) {
        world.SetForegroundWindow(window);
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        EXPECT_EQ(driver->Last()->InitHandle(), window ? window : fakewin::World::Desktop());
        End(sink);
    }
}

TEST_F(AsioStream, AutoDetectChangeIsReportedBeforeALostDevice)
{
    FakeAsioConfig config;
    config.stepByStep = true;
    auto driver = AddDriver(config);
    auto* params = static_cast<VantrelSinkParams*>(CreateVantrelSinkParams(&allocator));
    VantrelSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, params, format), AK_Success);
    ASSERT_EQ(sink->Reset(), AK_Success);
    driver->Last()->SendSampleRateDidChange(96000.0);
    const bool off = false;
    params->SetParam(VantrelSinkParams::kAutoDetectParamId, &off, sizeof(off));
    AkUInt32 count = 9;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Fail);
    EXPECT_EQ(count, 0u);
    params->Term(&allocator);
    End(sink);
}

TEST_F(AsioStream, AnnouncesAnAnonymousLayoutWhenAutoDetectIsOff)
{
    AddDriver();
    VantrelSinkParams* params = static_cast<VantrelSinkParams*>(CreateVantrelSinkParams(&allocator));
    const bool off = false;
    params->SetParam(VantrelSinkParams::kAutoDetectParamId, &off, sizeof(off));
    VantrelSink* sink = NewSink();
    ASSERT_EQ(sink->Init(&allocator, &context, params, format), AK_Success);
    EXPECT_EQ(format.channelConfig.uNumChannels, 2u);
    EXPECT_EQ(format.channelConfig.uChannelMask, 0u);
    params->Term(&allocator);
    End(sink);
}

// Each failing step of the opening, with its code; nothing may be left behind.
struct InitFailure {
    const char* name;
    std::function<void(FakeAsioConfig&, TestSinkContext&, TestAllocator&, fakewin::World&)> arrange;
    AKRESULT expected;
};

TEST_F(AsioStream, EveryFailingStepReturnsItsCodeAndLeavesNothingBehind)
{
    const InitFailure failures[] = {
        {"CoInitializeEx", [](auto&, auto&, auto&, auto& w) { w.FailCall("CoInitializeEx", E_OUTOFMEMORY); },
         AK_Fail},
        {"no such driver", [](auto&, auto& ctx, auto&, auto&) { ctx.outputId = 12345; }, AK_NotCompatible},
        // The stream's driver thread, or what it needs, cannot be had.
        {"CreateThread", [](auto&, auto&, auto&, auto& w) { w.FailCall("CreateThread", 0); }, AK_Fail},
        {"CreateEventW", [](auto&, auto&, auto&, auto& w) { w.FailCall("CreateEventW", 0, 1); }, AK_Fail},
        {"GetModuleHandleExW", [](auto&, auto&, auto&, auto& w) { w.FailCall("GetModuleHandleExW", 0); }, AK_Fail},
        {"CoCreateInstance", [](auto&, auto&, auto&, auto& w) { w.FailCall("CoCreateInstance", E_OUTOFMEMORY); },
         AK_NotCompatible},
        {"init", [](auto& c, auto&, auto&, auto&) { c.failures[AsioCall::Init] = ASE_HWMalfunction; }, AK_Fail},
        {"getChannels", [](auto& c, auto&, auto&, auto&) { c.failures[AsioCall::GetChannels] = ASE_NotPresent; },
         AK_NotCompatible},
        {"no outputs", [](auto& c, auto&, auto&, auto&) { c.outputs = 0; c.inputs = 2; }, AK_NotCompatible},
        {"setSampleRate",
         [](auto& c, auto&, auto&, auto&) {
             c.currentRate = 0.0;
             c.setSampleRateSucceeds = false;
         },
         AK_NotCompatible},
        {"getBufferSize",
         [](auto& c, auto&, auto&, auto&) { c.failures[AsioCall::GetBufferSize] = ASE_HWMalfunction; }, AK_Fail},
        {"preferred size 0", [](auto& c, auto&, auto&, auto&) { c.preferredBufferSize = 0; }, AK_Fail},
        {"a ring too large for its positions",
         [](auto& c, auto&, auto&, auto&) { c.preferredBufferSize = 0x7FFFFFFF; }, AK_DeviceNotCompatible},
        {"engine buffer length 0", [](auto&, auto& ctx, auto&, auto&) { ctx.SetMaxBufferLength(0); },
         AK_InvalidParameter},
        {"ring storage", [](auto&, auto&, auto& a, auto&) { a.FailMallocAt(1); }, AK_InsufficientMemory},
        {"getChannelInfo",
         [](auto& c, auto&, auto&, auto&) { c.failures[AsioCall::GetChannelInfo] = ASE_InvalidParameter; },
         AK_NotCompatible},
        {"unsupported sample type",
         [](auto& c, auto&, auto&, auto&) { c.types = {ASIOSTInt16LSB, ASIOSTInt32LSB16}; }, AK_NotCompatible},
        {"createBuffers",
         [](auto& c, auto&, auto&, auto&) { c.failures[AsioCall::CreateBuffers] = ASE_NoMemory; }, AK_Fail},
    };
    for (const InitFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        world.Reset();
        TestAllocator alloc;
        TestSinkContext ctx;
        ctx.outputId = StableClsidId(TestClsid(1)); // chosen by identifier: no fall-back
        FakeAsioConfig config;
        failure.arrange(config, ctx, alloc, world);
        auto driver = AddDriver(config);
        auto* sink = static_cast<VantrelSink*>(CreateVantrelSink(&alloc));
        ASSERT_NE(sink, nullptr);
        EXPECT_EQ(sink->Init(&alloc, &ctx, nullptr, format), failure.expected);

        EXPECT_EQ(alloc.LiveBlocks(), 1u) << "only the sink itself may remain";
        EXPECT_FALSE(P::HasRing(*sink));
        EXPECT_EQ(P::Driver(*sink), nullptr);
        EXPECT_EQ(ActiveAsioSink.load(), nullptr);
        ExpectNothingLeft(world); // the driver released exactly once, the apartment balanced
        if (FakeAsioDriver* fake = driver->Last()) {
            EXPECT_EQ(fake->Calls(AsioCall::DisposeBuffers), 0);
            EXPECT_EQ(fake->Calls(AsioCall::Stop), 0);
        }
        // A failed sink cannot start and ends cleanly.
        EXPECT_EQ(sink->Reset(), AK_Fail);
        EXPECT_EQ(sink->Term(&alloc), AK_Success);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        ExpectNothingLeft(world);
    }
}

// Whatever the game did with COM on its audio thread, the driver is created
// and called on a single-threaded apartment of the stream's own, which pumps
// the messages the driver leaves on it; the engine thread's apartment is left
// exactly as it was.
TEST_F(AsioStream, TheDriverLivesOnAnApartmentOfItsOwnWhateverTheEngineThreadHas)
{
    struct Case {
        const char* name;
        int engineCom; // 0: none, else the COINIT model
        const wchar_t* threadingModel;
        bool chosen; // the ASIO device chosen by identifier, or the default id
    };
    const Case cases[] = {
        {"no COM, Apartment, default", -1, L"Apartment", false},
        {"STA, Apartment, chosen", COINIT_APARTMENTTHREADED, L"Apartment", true},
        {"MTA, Apartment, chosen", COINIT_MULTITHREADED, L"Apartment", true},
        {"MTA, Apartment, default", COINIT_MULTITHREADED, L"Apartment", false},
        {"MTA, Both, chosen", COINIT_MULTITHREADED, L"Both", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.Reset();
        FakeAsioConfig config;
        config.threadingModel = c.threadingModel;
        config.needsPumpedMessage = true;
        config.stepByStep = true;
        auto driverClass = AddDriver(config);
        if (c.engineCom >= 0) {
            ASSERT_EQ(CoInitializeEx(nullptr, DWORD(c.engineCom)), S_OK);
        }
        context.outputId = c.chosen ? StableClsidId(TestClsid(1)) : 0;
        const unsigned engineComInits = fakewin::World::ThreadComInitCalls();
        VantrelSink* sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        EXPECT_EQ(fakewin::World::ThreadComDepth(), c.engineCom >= 0 ? 1 : 0);
        EXPECT_EQ(fakewin::World::ThreadInMta(), c.engineCom == COINIT_MULTITHREADED);
        FakeAsioDriver* driver = driverClass->Last();
        ASSERT_NE(driver, nullptr) << "the driver was not created (or fell back to WASAPI)";
        EXPECT_EQ(P::Backend(*sink), nullptr);
        // The driver's window message reached a thread that pumps, so it starts.
        ASSERT_EQ(sink->Reset(), AK_Success);
        EXPECT_TRUE(driver->MessageHandled());
        EXPECT_TRUE(driver->Running());
        sink->Term(&allocator);
        EXPECT_EQ(driver->CallsFromOtherThreads(), 0) << "the driver was called from a thread that did not create it";
        EXPECT_EQ(driver->Calls(AsioCall::DisposeBuffers), 1);
        EXPECT_EQ(fakewin::World::ThreadComDepth(), c.engineCom >= 0 ? 1 : 0);
        EXPECT_EQ(fakewin::World::ThreadComInitCalls(), engineComInits) << "COM was entered on the engine's thread";
        if (c.engineCom >= 0)
            CoUninitialize();
        ExpectNothingLeft(world);
    }
}

// A sink playing a 2-channel driver step by step: engine buffers of 8 frames,
// half-buffers of 4 frames.
class AsioHalfBuffers : public AsioStream {
protected:
    void SetUp() override
    {
        AsioStream::SetUp();
        FakeAsioConfig config;
        config.stepByStep = true;
        config.preferredBufferSize = 4;
        config.types = {ASIOSTInt16LSB, ASIOSTFloat32LSB};
        config.recordHalves = 16;
        driverClass = AddDriver(config);
        context.SetMaxBufferLength(8);
        sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        driver = driverClass->Last();
    }
    void TearDown() override
    {
        End(sink);
        AsioStream::TearDown();
    }
    // One engine buffer whose sample k of channel c is (c + 1) * 0.1 + k * 0.01.
    void ConsumeOneBuffer(AkUInt16 frames = 8)
    {
        TestAudioBuffer buffer(2, 8, frames);
        buffer.Fill(Sample);
        sink->Consume(&buffer, AkRamp(1.0f, 1.0f));
    }
    static float Sample(AkUInt32 c, AkUInt32 k) { return float(c + 1) * 0.1f + float(k) * 0.01f; }
    // Takes a started stream past start-up: the engine fills the ring to its
    // target once, and the device plays all of it.
    void PlayPastStartUp()
    {
        sink->PushSilence(P::TargetFill(*sink));
        while (P::ReadPos(*sink) < P::WritePos(*sink))
            driver->Step();
        ASSERT_FALSE(P::Starved(*sink));
    }
    // The float channel of a recorded half.
    std::vector<float> Channel1(size_t half)
    {
        std::vector<float> samples;
        for (size_t i = 0; i < 4; ++i)
            samples.push_back(float(ReadAsioSample(driver->Recorded(half, 1), ASIOSTFloat32LSB, i)));
        return samples;
    }

    std::shared_ptr<FakeAsioClass> driverClass;
    VantrelSink* sink = nullptr;
    FakeAsioDriver* driver = nullptr;
};

TEST_F(AsioHalfBuffers, FullShortAndEmptyRing)
{
    // What the sink shows when the driver hears that a half is ready: the
    // slots already handed back and starvation raised, the engine not yet woken.
    struct AtOutputReady {
        AkUInt64 readPos;
        bool starved;
        AkUInt64 signals;
    };
    std::vector<AtOutputReady> seen;
    driver->onOutputReady = [&] { seen.push_back({P::ReadPos(*sink), P::Starved(*sink), context.Signals()}); };
    ASSERT_EQ(sink->Reset(), AK_Success);
    EXPECT_EQ(P::WritePos(*sink), 4u) << "primed with one half-buffer of silence";
    PlayPastStartUp();
    const size_t base = driver->RecordedHalves();
    const AkUInt64 r0 = P::ReadPos(*sink);
    const AkUInt64 signals0 = context.Signals();
    seen.clear();
    ConsumeOneBuffer(6);

    driver->Step(); // frames 0-3
    EXPECT_FALSE(P::Starved(*sink));
    driver->Step(); // frames 4-5 and two frames of silence
    EXPECT_TRUE(P::Starved(*sink));
    EXPECT_EQ(P::ReadPos(*sink), r0 + 6);
    sink->ResetStarved();
    driver->Step(); // nothing at all
    EXPECT_TRUE(P::Starved(*sink));
    EXPECT_EQ(P::ReadPos(*sink), r0 + 6);

    ASSERT_EQ(driver->RecordedHalves(), base + 3);
    for (size_t h = 0; h < base + 3; ++h)
        EXPECT_EQ(driver->RecordedIndex(h), AsioLong(h % 2)) << "halves alternate, from 0";
    EXPECT_EQ(Channel1(base), (std::vector<float>{Sample(1, 0), Sample(1, 1), Sample(1, 2), Sample(1, 3)}));
    EXPECT_EQ(Channel1(base + 1), (std::vector<float>{Sample(1, 4), Sample(1, 5), 0, 0}));
    EXPECT_EQ(Channel1(base + 2), (std::vector<float>{0, 0, 0, 0}));
    // The 16-bit channel of the same frames.
    EXPECT_EQ(ReadAsioSample(driver->Recorded(base, 0), ASIOSTInt16LSB, 3), std::lrintf(Sample(0, 3) * 32767.0f));
    EXPECT_EQ(ReadAsioSample(driver->Recorded(base + 1, 0), ASIOSTInt16LSB, 3), 0.0);

    EXPECT_EQ(driver->OutputReadies(), base + 3);
    EXPECT_EQ(context.Signals(), signals0 + 3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].readPos, r0 + 6);
    EXPECT_TRUE(seen[1].starved);
    EXPECT_EQ(seen[1].signals, signals0 + 1);
}

TEST_F(AsioHalfBuffers, StarvationCountsOnlyOnceTheRingHasReachedItsTarget)
{
    // The engine's first buffers after Reset come in after the device's first
    // periods: those short periods are start-up, not starvation.
    ASSERT_EQ(sink->Reset(), AK_Success);
    driver->Step(); // the primed silence
    driver->Step(); // nothing yet
    ConsumeOneBuffer(6);
    driver->Step();
    driver->Step(); // two frames short
    EXPECT_FALSE(P::Starved(*sink));
    // Four engine buffers bring the fill to the target of 32.
    for (int i = 0; i < 4; ++i)
        ConsumeOneBuffer();
    while (P::ReadPos(*sink) < P::WritePos(*sink))
        driver->Step();
    EXPECT_FALSE(P::Starved(*sink)) << "every period was full";
    driver->Step();
    EXPECT_TRUE(P::Starved(*sink));

    // A new Reset begins a new start-up.
    ASSERT_EQ(sink->Reset(), AK_Success);
    sink->ResetStarved();
    driver->Step();
    driver->Step();
    EXPECT_FALSE(P::Starved(*sink));
}

TEST_F(AsioHalfBuffers, ShortPeriodsBeforeTheStreamRunsAreNotStarvation)
{
    // A driver may call back before start() has returned: the ring is still empty.
    AsioBufferSwitch(0, ASIOTrue);
    EXPECT_FALSE(P::Starved(*sink));
    EXPECT_EQ(P::ReadPos(*sink), 0u);
    EXPECT_EQ(driver->OutputReadies(), 1u);
    EXPECT_EQ(context.Signals(), 1u);
    EXPECT_EQ(ReadAsioSample(driver->HostBuffer(1, 0), ASIOSTFloat32LSB, 3), 0.0);
    EXPECT_EQ(*static_cast<const BYTE*>(driver->HostBuffer(1, 1)), 0xEE) << "half 1 touched";
}

TEST_F(AsioHalfBuffers, ADifferentSampleRateOrAResetRequestLosesTheStream)
{
    struct Case {
        const char* name;
        std::function<void(FakeAsioDriver&)> send;
        bool lost;
    };
    const Case cases[] = {
        {"the rate the stream runs at", [](FakeAsioDriver& d) { d.SendSampleRateDidChange(48000.0); }, false},
        {"the same rate, as external sync reports it", [](FakeAsioDriver& d) { d.SendSampleRateDidChange(48000.2); },
         false},
        {"another rate", [](FakeAsioDriver& d) { d.SendSampleRateDidChange(44100.0); }, true},
        {"no rate", [](FakeAsioDriver& d) { d.SendSampleRateDidChange(std::nan("")); }, true},
        {"a reset request", [](FakeAsioDriver& d) { EXPECT_EQ(d.SendMessage(kAsioResetRequest, 0), 1); }, true},
        {"a buffer-size change alone", [](FakeAsioDriver& d) { d.SendMessage(kAsioBufferSizeChange, 512); }, false},
        // A thread Windows did not create (an audio server's, under Wine):
        // the callbacks make no Windows call on it.
        {"a reset request from a foreign thread",
         [](FakeAsioDriver& d) { EXPECT_EQ(d.SendMessageFromForeignThread(kAsioResetRequest, 0), 1); }, true},
        {"another rate from a foreign thread", [](FakeAsioDriver& d) { d.SendSampleRateFromForeignThread(96000.0); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        End(sink);
        world.Reset();
        FakeAsioConfig config;
        config.stepByStep = true;
        config.preferredBufferSize = 4;
        driverClass = AddDriver(config);
        sink = NewSink();
        ASSERT_EQ(Init(sink), AK_Success);
        driver = driverClass->Last();
        ASSERT_EQ(sink->Reset(), AK_Success);
        const AkUInt64 signals = context.Signals();

        c.send(*driver);
        AkUInt32 count = 0;
        EXPECT_EQ(sink->IsDataNeeded(count), c.lost ? AK_Fail : AK_Success);
        EXPECT_EQ(count, 4u) << "the count is still computed"; // target 32, fill 4, buffers of 8
        EXPECT_EQ(context.Signals(), signals + (c.lost ? 1 : 0)) << "the engine is woken to learn it";
        // A lost stream was opened with settings the driver no longer has:
        // Reset does not pretend to recover it.
        EXPECT_EQ(sink->Reset(), c.lost ? AK_Fail : AK_Success);
        EXPECT_EQ(sink->IsDataNeeded(count), c.lost ? AK_Fail : AK_Success);
        EXPECT_EQ(driver->Calls(AsioCall::Start), c.lost ? 1 : 2);
        EXPECT_EQ(world.CallsFromForeignThreads(), 0);
    }
}

TEST_F(AsioHalfBuffers, ResetRestartsARunningStreamAndTermStopsItBeforeDisposing)
{
    ASSERT_EQ(sink->Reset(), AK_Success);
    PlayPastStartUp();
    driver->Step(); // nothing left: starved
    ConsumeOneBuffer();
    ASSERT_TRUE(P::Starved(*sink));

    // The driver's thread plays one more half while Reset waits for the fade.
    std::thread driverThread([&] {
        while (!P::FadingOut(*sink))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        driver->Step();
    });
    ASSERT_EQ(sink->Reset(), AK_Success);
    driverThread.join();
    EXPECT_EQ(driver->Calls(AsioCall::Stop), 1);
    EXPECT_EQ(driver->Calls(AsioCall::Start), 2);
    EXPECT_FALSE(P::Starved(*sink));
    EXPECT_EQ(P::ReadPos(*sink), 0u);
    EXPECT_EQ(P::WritePos(*sink), 4u) << "primed with one half of silence again";
    EXPECT_TRUE(P::Running(*sink));
    // Both halves start silent: the faded half played before the stop is not played again.
    for (AsioLong channel = 0; channel < 2; ++channel)
        for (int half = 0; half < 2; ++half) {
            const BYTE* bytes = static_cast<const BYTE*>(driver->HostBuffer(channel, half));
            const size_t width = FakeAsioDriver::SampleWidth(driver->TypeOf(channel));
            EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4 * width), std::vector<BYTE>(4 * width, 0))
                << "channel " << channel << " half " << half;
        }
    // The old stream faded out; the new one plays what it is given.
    ConsumeOneBuffer();
    const size_t base = driver->RecordedHalves();
    for (int i = 0; i < 3; ++i)
        driver->Step();
    EXPECT_EQ(Channel1(base), std::vector<float>(4, 0.0f));
    for (size_t k = 0; k < 8; ++k)
        EXPECT_EQ(Channel1(base + 1 + k / 4)[k % 4], Sample(1, AkUInt32(k))) << "frame " << k;

    End(sink);
    EXPECT_EQ(driver->Calls(AsioCall::Stop), 2);
    EXPECT_EQ(driver->Calls(AsioCall::DisposeBuffers), 1);
    EXPECT_EQ(driver->DisposedWhileRunning(), 0) << "buffers disposed while the driver still ran";
    sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
}

TEST_F(AsioHalfBuffers, AHalfIndexOtherThanZeroOrOneIsIgnored)
{
    ASSERT_EQ(sink->Reset(), AK_Success);
    *static_cast<BYTE*>(driver->HostBuffer(1, 0)) = 0xEE;
    for (AsioLong index : {AsioLong(2), AsioLong(-1), AsioLong(0x7FFFFFFF)})
        AsioBufferSwitch(index, ASIOTrue);
    EXPECT_EQ(P::ReadPos(*sink), 0u);
    EXPECT_EQ(driver->OutputReadies(), 0u);
    EXPECT_EQ(*static_cast<const BYTE*>(driver->HostBuffer(1, 0)), 0xEE);
}

TEST_F(AsioHalfBuffers, ResetWhoseStartFailsLeavesAPrimedStoppedRing)
{
    End(sink);
    world.Reset(); // a fresh driver that cannot start
    FakeAsioConfig config;
    config.stepByStep = true;
    config.preferredBufferSize = 4;
    config.failures[AsioCall::Start] = ASE_HWMalfunction;
    AddDriver(config);
    context.outputId = StableClsidId(TestClsid(1)); // chosen by identifier: no fall-back
    sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_FALSE(P::Running(*sink));
    EXPECT_EQ(P::WritePos(*sink), 4u);
    EXPECT_EQ(P::ReadPos(*sink), 0u);
    sink->CloseDevice();
    sink->CloseDevice(); // the second does nothing
    ExpectNothingLeft(world);
}

TEST_F(AsioHalfBuffers, ResetWhoseStopFailsLeavesTheRunningRingAlone)
{
    End(sink);
    world.Reset(); // a driver that cannot stop: its callbacks go on
    FakeAsioConfig config;
    config.stepByStep = true;
    config.preferredBufferSize = 4;
    config.failures[AsioCall::Stop] = ASE_HWMalfunction;
    driverClass = AddDriver(config);
    sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    driver = driverClass->Last();
    ASSERT_EQ(sink->Reset(), AK_Success);
    ConsumeOneBuffer();
    driver->Step();
    const AkUInt64 readPos = P::ReadPos(*sink);
    const AkUInt64 writePos = P::WritePos(*sink);

    EXPECT_EQ(sink->Reset(), AK_Fail);
    EXPECT_EQ(P::ReadPos(*sink), readPos) << "positions rewritten under a reader that still runs";
    EXPECT_EQ(P::WritePos(*sink), writePos);
    EXPECT_TRUE(P::Running(*sink));
    EXPECT_EQ(driver->Calls(AsioCall::Start), 1);
    driver->Step(); // the driver still plays what the ring holds
    EXPECT_EQ(P::ReadPos(*sink), readPos + 4);
}

TEST_F(AsioHalfBuffers, AsioMessageAnswers)
{
    struct Case {
        AsioLong selector, value, answer;
    };
    const Case cases[] = {
        {kAsioSelectorSupported, kAsioEngineVersion, 1}, {kAsioSelectorSupported, kAsioSupportsTimeInfo, 1},
        {kAsioSelectorSupported, kAsioResetRequest, 1},  {kAsioSelectorSupported, kAsioSupportsTimeCode, 0},
        {kAsioSelectorSupported, kAsioOverload, 1},      {kAsioSelectorSupported, kAsioResyncRequest, 1},
        {kAsioEngineVersion, 0, 2},                      {kAsioSupportsTimeInfo, 0, 1},
        {kAsioBufferSizeChange, 512, 0},
        {kAsioResyncRequest, 0, 1},                      {kAsioLatenciesChanged, 0, 0},
        {kAsioOverload, 0, 1},                           {1000, 0, 0},
    };
    ASSERT_EQ(sink->Reset(), AK_Success);
    for (const Case& c : cases)
        EXPECT_EQ(driver->SendMessage(c.selector, c.value), c.answer) << c.selector << "/" << c.value;
    // None of these messages changes anything in the sink.
    AkUInt32 count = 0;
    EXPECT_EQ(sink->IsDataNeeded(count), AK_Success);
    EXPECT_TRUE(P::Running(*sink));
}

TEST_F(AsioHalfBuffers, ASecondSinkCannotTakeTheStream)
{
    ASSERT_EQ(sink->Reset(), AK_Success);
    TestAllocator otherAllocator;
    auto* second = static_cast<VantrelSink*>(CreateVantrelSink(&otherAllocator));
    EXPECT_EQ(second->Init(&otherAllocator, &context, nullptr, format), AK_DeviceNotReady);
    // Refused before any driver was touched: no second instance was created,
    // and the first one saw nothing more than its own sink's calls.
    EXPECT_EQ(driverClass->instances.size(), 1u);
    EXPECT_EQ(driver->Calls(AsioCall::Init), 1);
    EXPECT_EQ(driver->Calls(AsioCall::SetSampleRate), 0);
    EXPECT_EQ(driver->Calls(AsioCall::GetChannels), 1);
    EXPECT_EQ(driver->Calls(AsioCall::CreateBuffers), 1);
    EXPECT_EQ(otherAllocator.LiveBlocks(), 1u) << "no ring for the second sink";
    second->Term(&otherAllocator);
    EXPECT_EQ(otherAllocator.LiveBlocks(), 0u);

    // The first keeps playing.
    EXPECT_EQ(ActiveAsioSink.load(), sink);
    driver->Step();
    EXPECT_EQ(driver->OutputReadies(), 1u);
    End(sink);

    // Once it is closed, a new sink can claim the slot; a callback in between reaches no sink.
    AsioBufferSwitch(0, ASIOTrue);
    sink = NewSink();
    EXPECT_EQ(Init(sink), AK_Success);
    EXPECT_EQ(ActiveAsioSink.load(), sink);
}

TEST_F(AsioStream, DriverQuirks)
{
    FakeAsioConfig config;
    config.stepByStep = true;
    config.preferredBufferSize = 4;
    config.firstSwitchInsideStart = true;
    config.outputReadyNotPresent = true;
    config.timeInfoWhenSupported = true;
    auto driver = AddDriver(config);
    context.SetMaxBufferLength(8);
    VantrelSink* sink = NewSink();
    ASSERT_EQ(Init(sink), AK_Success);
    FakeAsioDriver& fake = *driver->Last();
    EXPECT_TRUE(fake.UsesTimeInfo());
    ASSERT_EQ(sink->Reset(), AK_Success);
    // The switch inside start() took the primed silence before the stream counted as running.
    EXPECT_EQ(fake.Switches(), 1u);
    EXPECT_EQ(P::ReadPos(*sink), 4u);
    EXPECT_FALSE(P::Starved(*sink));
    fake.Step();
    EXPECT_FALSE(P::Starved(*sink)) << "the engine has not filled the ring yet: still start-up";
    EXPECT_EQ(context.Signals(), 2u);
    sink->PushSilence(P::TargetFill(*sink));
    while (P::ReadPos(*sink) < P::WritePos(*sink))
        fake.Step();
    fake.Step();
    EXPECT_TRUE(P::Starved(*sink));
    End(sink);
}

} // namespace
