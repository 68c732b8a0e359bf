// A sink built on the shared core alone, with a pretend device whose period a
// test (or a device thread of the test) takes by the consumer contract. It
// stands for what each platform sink adds: sizing at Init, a stream to start at
// Reset, a reader on the device thread.
#pragma once

#include "../../SoundEnginePlugin/Shell/VantrelSinkCore.h"

// The pretend device's properties.
struct CoreOnlyDevice {
    AkUInt32 numChannels = 2;
    AkUInt32 periodFrames = 256;
    AkUInt32 sampleRate = 48000;
    bool refillsFromContext = true; // Windows asks the context; macOS uses 4
    bool startFails = false;
    // The largest period the ring is sized for (0: the period itself).
    AkUInt32 largestPeriod = 0;
};

class CoreOnlySink : public VantrelSinkCore {
public:
    using Device = CoreOnlyDevice;

    explicit CoreOnlySink(RingLayout layout = RingLayout::Interleaved, Device device = Device())
        : VantrelSinkCore(layout), m_device(device)
    {
    }

    AKRESULT Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pContext,
                  AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat) override;
    AKRESULT Term(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT Reset() override;

    // Device thread: one period into planar output buffers (any count).
    void RenderPeriod(float* const* out, AkUInt32 outChannels, AkUInt32 frames) VANTREL_NONBLOCKING;
    // Stops the pretend stream, as a platform does before closing its device.
    void Stop() { MarkStopped(); }
    // Device side: the pretend device now runs `frames`-frame periods.
    void ReportPeriod(AkUInt32 frames) { FollowDevicePeriod(frames); }
    AkUInt32 PeriodFrames() const { return m_deviceBufferFrames; }

    // What tests inspect.
    AkUInt32 Capacity() const { return m_ringCapacity; }
    AkUInt32 TargetFill() const { return m_targetFill; }
    AkUInt32 FramesThisTick() const { return m_framesThisTick; }
    AkUInt64 ReadPos() const { return m_readPos.load(); }
    AkUInt64 WritePos() const { return m_writePos.load(); }
    bool Running() const { return IsRunning(); }
    const float* Storage() const { return m_ringBuffer; }
    // The sample of `channel` at monotonic position `pos`.
    float SampleAt(AkUInt32 channel, AkUInt64 pos) const
    {
        return *RingSample(channel, AkUInt32(pos % m_ringCapacity));
    }
    size_t ElementOf(AkUInt32 channel, AkUInt64 pos) const
    {
        return size_t(RingSample(channel, AkUInt32(pos % m_ringCapacity)) - m_ringBuffer);
    }
    // Lets a test set the sizes and storage directly, without Init.
    AKRESULT SetSizesForTest(AkUInt32 channels, AkUInt32 maxBufferLength, AkUInt32 periodFrames, AkUInt32 refills,
                             AkUInt32 largestPeriod = 0)
    {
        return SizeRing(channels, maxBufferLength, periodFrames, refills, largestPeriod);
    }
    AKRESULT AllocateForTest(AK::IAkPluginMemAlloc* allocator)
    {
        m_allocator = allocator;
        return AllocateRing();
    }
    void SetRateForTest(AkUInt32 rate) { m_sampleRate = rate; }
    void SetReadPosForTest(AkUInt64 pos) { m_readPos.store(pos); }
    // How long the clock watch and a stop wait on the device.
    std::chrono::milliseconds StallBound() const { return ClockStallBound(); }
    std::chrono::milliseconds LossBound() const { return ClockLossBound(); }
    // The engine side's clock, for tests that move time themselves.
    void UseClockForTest(std::chrono::steady_clock::time_point (*now)()) { m_now = now; }
    // Device side: the pretend device's sample position at a period's start,
    // and its overload notice.
    void NoteClock(AkUInt64 position, AkUInt32 period) { NoteDeviceClock(position, period); }
    void NoteOverload() { NoteDeviceOverload(); }
    // The engine side has asked for the fade at stop.
    void AskFadeForTest() { m_fadeOut.store(true); }
    std::chrono::milliseconds FadeBound(AkUInt32 silentPeriods) const { return FadeOutBound(silentPeriods); }
    std::chrono::milliseconds CeaseWindow() const { return CallsCeaseWindow(); }
    // The dropouts noticed so far, and their frames.
    AkUInt64 Dropouts() const { return m_dropouts.Events(); }
    AkUInt64 DroppedFrames() const { return m_dropouts.Frames(); }
    std::chrono::milliseconds StopWaitBound() const { return QuietBound(); }
    // Makes `frames` more frames count as stored, whatever the storage holds.
    void MarkStoredForTest(AkUInt32 frames) { m_writePos.store(m_writePos.load() + frames); }

private:
    Device m_device;
};
