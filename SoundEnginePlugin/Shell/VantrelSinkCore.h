// The platform-neutral half of VantrelSink: the lock-free frame ring between the
// engine's audio thread (the only writer) and one device thread (the only
// reader), and the engine-facing operations that fill it and report its state.
//
// Positions are monotonic 64-bit frame counts; a position becomes a place in the
// storage only when a sample is addressed (modulo the capacity), so a full ring
// is told from an empty one without a spare slot. Storage is interleaved (frame
// after frame) or planar (one block of m_ringCapacity floats per channel).
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "DeviceGate.h"
#include "DropoutLog.h"
#include "Realtime.h"

class VantrelSinkParams;

enum class RingLayout { Interleaved, Planar };

// One device period being read: the reader takes `frames` frames starting at
// `readPos` and delivers silence for the rest of `period`. When `fadesOut` is
// set, the frames have been faded to silence in place (the stream is stopping).
struct RingPeriod {
    AkUInt64 readPos;
    AkUInt32 frames;
    AkUInt32 period;
    bool fadesOut;
};

class VantrelSinkCore : public AK::IAkSinkPlugin {
public:
    AKRESULT GetPluginInfo(AkPluginInfo& out_rPluginInfo) override;

    // Engine side: the engine's audio thread only, which is as real-time as
    // the device's: nothing here allocates, locks or calls the system.
    AKRESULT IsDataNeeded(AkUInt32& out_uNumBuffersNeeded) VANTREL_NONBLOCKING override;
    void Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain) VANTREL_NONBLOCKING override;
    void OnFrameEnd() VANTREL_NONBLOCKING override;
    bool IsStarved() VANTREL_NONBLOCKING override;
    void ResetStarved() VANTREL_NONBLOCKING override;
    void PushSilence(AkUInt32 frames) VANTREL_NONBLOCKING;

protected:
    explicit VantrelSinkCore(RingLayout layout) : m_layout(layout) {}

    // The common beginning of every Init: keeps the engine's objects and
    // captures AutoDetect (true without a parameter object).
    void BeginInit(AK::IAkPluginMemAlloc* allocator, AK::IAkSinkPluginContext* context, AK::IAkPluginParam* params);
    // Runs a platform's opening: nothing leaves the plug-in as an exception,
    // so whatever throws on the way (a standard container, the engine's
    // allocator, a driver) ends the opening like any other failure, through
    // fail(code), which closes what was opened.
    template <typename Open, typename Fail>
    static AKRESULT GuardInit(Open&& open, Fail&& fail)
    {
        try {
            return open();
        } catch (const std::bad_alloc&) {
            return fail(AK_InsufficientMemory);
        } catch (...) {
            return fail(AK_Fail);
        }
    }
    // The announced layout is anonymous when AutoDetect was false at Init.
    bool AnonymousLayout() const { return !m_autoDetectAtInit; }
    // True while the parameter object's AutoDetect differs from the value Init captured.
    bool AutoDetectChanged() const;
    // The ring's shortfall below its target fill, in engine buffers (rounded up).
    AkUInt32 BuffersNeeded() const;

    // Sets the ring's sizes: the target holds at least `refills` engine buffers
    // and three device periods; the capacity one engine buffer more than the
    // target of the largest period the device may switch to (`largestPeriod`,
    // no larger than the current period when 0). Sizes are formed in 64 bits;
    // a device whose sizes do not fit the ring's 32-bit positions within a
    // period is refused with AK_DeviceNotCompatible.
    AKRESULT SizeRing(AkUInt32 numChannels, AkUInt32 maxBufferLength, AkUInt32 deviceBufferFrames,
                      AkUInt32 refills, AkUInt32 largestPeriod = 0);
    // Device side, any thread: the device now runs `frames`-frame periods.
    // The engine side takes the new period at its next IsDataNeeded (and at a
    // restart): the ring's target and the clock-stall bound follow it; a
    // period whose target the ring cannot hold (beyond the largest it was
    // sized for) loses the device.
    void FollowDevicePeriod(AkUInt32 frames) VANTREL_NONBLOCKING;
    // Allocates the storage for the current sizes from m_allocator.
    AKRESULT AllocateRing();
    void FreeRing(AK::IAkPluginMemAlloc* allocator);
    // The device's life cycle, the same on every platform. Engine side only.
    //
    // StopRunning fades a running stream out (the faded period and then
    // `silentPeriods` periods of silence are handed to the device, so that a
    // double-buffered device has played the fade before it stops) and calls
    // stop(), which asks the device to stop and returns false when it could
    // not. A stream that was not running calls nothing. Returns false only
    // when stop() failed; the stream then still counts as running.
    template <typename Stop>
    bool StopRunning(Stop&& stop, AkUInt32 silentPeriods)
    {
        if (!m_running.load(std::memory_order_relaxed))
            return true;
        FadeOutBeforeStop(silentPeriods);
        if (!stop())
            return false;
        m_running.store(false, std::memory_order_relaxed);
        return true;
    }
    // Closes the gate and waits (bounded) until no callback is inside. When
    // the device failed to stop, also waits (bounded) for its calls to cease.
    // Quiet: the device's buffers may be disposed, the driver released, the
    // ring freed. StillCalling: nothing is inside, but the device goes on
    // calling (each call finds the gate closed); the sink's memory may go,
    // what the device holds may not. CallbackInside: a callback did not
    // leave within the bound, and nothing it may touch can be torn down.
    enum class DeviceQuiet { Quiet, StillCalling, CallbackInside };
    DeviceQuiet QuietDevice(bool stopFailed);
    // Starts the device from a stopped, quiet one: the ring emptied and
    // primed with one device period of silence, the gate opened, then
    // start(), which returns false when the device did not start.
    template <typename Start>
    AKRESULT StartDevice(Start&& start)
    {
        RestartRing();
        m_gate->Open();
        if (!start())
            return AK_Fail;
        MarkRunning();
        return AK_Success;
    }
    // The stream is no longer running, whatever the device did (the device
    // has gone with its server, or the sink is closing).
    void MarkStopped() { m_running.store(false, std::memory_order_relaxed); }
    bool IsRunning() const { return m_running.load(std::memory_order_relaxed); }
    bool IsDeviceLost() const { return m_deviceLost.load(); }
    // The gate the device side enters: the sink's own, or one shared by
    // every sink of a device whose callbacks carry no context (ASIO).
    void UseGate(DeviceGate& gate) { m_gate = &gate; }
    DeviceGate& Gate() { return *m_gate; }

    // Device thread, or the engine's: the open stream can no longer play (its
    // settings changed under it, or its clock stopped). IsDataNeeded fails from
    // now on, and only a new Init recovers; the engine is woken to learn it.
    void MarkDeviceLost() VANTREL_NONBLOCKING;
    // Device side, at every period: the device's own sample position at the
    // period's start (its clock), and the period's length. A position that
    // moved on by more than the last period's length means the device played
    // frames this side never handed it: a dropout. A position that went back,
    // or a period of another length, only sets the clock anew.
    void NoteDeviceClock(AkUInt64 position, AkUInt32 period) VANTREL_NONBLOCKING;
    // Device side, any thread: the platform says the device lost frames
    // (an overload), how many it does not say.
    void NoteDeviceOverload() VANTREL_NONBLOCKING;
    // A running device that has completed no period for this long has paused:
    // a dropout, once per pause. A few hundred milliseconds, never less than
    // eight of its periods, and never more than two seconds.
    std::chrono::milliseconds ClockStallBound() const;
    // A running device whose clock has been still for this long is lost:
    // two seconds, well past any scheduling hiccup, or sixteen of its periods
    // when they take longer, and never more than ten seconds.
    std::chrono::milliseconds ClockLossBound() const;
    // After a pause, what the device reports while it settles (late cycles of
    // a server that runs again) belongs to the pause for this many periods.
    static constexpr AkUInt64 kPauseSettlePeriods = 32;
    // The fade and `silentPeriods` periods of silence after it: two device
    // periods more (the one under way, a margin for scheduling) and 20 ms, at
    // most a quarter of a second.
    std::chrono::milliseconds FadeOutBound(AkUInt32 silentPeriods) const;
    // How long a device that failed to stop is watched for further calls:
    // four of its periods and 20 ms, at most a quarter of a second.
    std::chrono::milliseconds CallsCeaseWindow() const;
    // How long a stop waits for a callback inside the gate to leave, and for
    // a device that failed to stop to fall silent: as long as a stalled clock.
    std::chrono::milliseconds QuietBound() const { return ClockStallBound(); }
    // Device side: the consumer contract, one period at a time. BeginPeriod
    // decides how many frames the period takes, the reader copies them out
    // (ReadChannel, or ForEachPeriodRun with RingSample), and EndPeriod hands
    // the slots back, raises starvation and wakes the engine. A reader that
    // must tell its device between the two uses ReleasePeriod, then
    // PeriodHandedOver once the device has the period.
    RingPeriod BeginPeriod(AkUInt32 period) VANTREL_NONBLOCKING;
    void EndPeriod(const RingPeriod& period) VANTREL_NONBLOCKING;
    void ReleasePeriod(const RingPeriod& period) VANTREL_NONBLOCKING;
    // The device has the period: counted for a stop that waits for its fade
    // to be handed over, then the engine is woken.
    void PeriodHandedOver() VANTREL_NONBLOCKING;
    void WakeEngine() VANTREL_NONBLOCKING;
    // Copies channel `channel` of the period to `out` (every `outStride` floats),
    // silence after the available frames and for channels the ring lacks.
    void ReadChannel(const RingPeriod& period, AkUInt32 channel, float* out, AkUInt32 outStride) const
        VANTREL_NONBLOCKING;

    // Calls fn(slot, offset, count) for the one or two runs of consecutive ring
    // slots that hold the period's frames; offset counts from the period's start.
    template <typename Fn>
    void ForEachPeriodRun(const RingPeriod& period, Fn&& fn) const VANTREL_NONBLOCKING
    {
        ForEachRun(period.readPos, period.frames, fn);
    }
    // Address of a sample; consecutive frames of a channel are RingFrameStride() apart.
    const float* RingSample(AkUInt32 channel, AkUInt32 slot) const VANTREL_NONBLOCKING
    {
        return m_ringBuffer + ElementIndex(channel, slot);
    }
    AkUInt32 RingFrameStride() const VANTREL_NONBLOCKING
    {
        return m_layout == RingLayout::Interleaved ? m_numChannels : 1;
    }

    AK::IAkPluginMemAlloc* m_allocator = nullptr;
    AK::IAkSinkPluginContext* m_context = nullptr;
    VantrelSinkParams* m_params = nullptr;
    bool m_autoDetectAtInit = true;
    float* m_ringBuffer = nullptr;
    AkUInt32 m_numChannels = 0;
    AkUInt32 m_ringCapacity = 0;
    AkUInt32 m_targetFill = 0;
    AkUInt32 m_maxBufferLength = 0;
    AkUInt32 m_deviceBufferFrames = 0;
    AkUInt32 m_framesThisTick = 0;
    AkUInt32 m_sampleRate = 0;
    // The engine buffers the target holds at least (SizeRing's `refills`).
    AkUInt32 m_refills = 0;
    // The period the device side last reported (0: none), for the engine side to take.
    std::atomic<AkUInt32> m_reportedPeriod{0};
    std::atomic<AkUInt64> m_readPos{0};
    std::atomic<AkUInt64> m_writePos{0};
    std::atomic<bool> m_starved{false};
    std::atomic<bool> m_deviceLost{false};
    // Set by the engine side once the ring first reaches its target after a
    // restart; a short period counts as starvation only after that.
    std::atomic<bool> m_primed{false};
    // Device periods completed (the device's clock, as this side counts it).
    std::atomic<AkUInt64> m_periodsDone{0};
    // The dropouts the device side noticed, for the engine's monitor.
    DropoutLog m_dropouts;
    // The engine side's clock; tests put a clock of their own here.
    std::chrono::steady_clock::time_point (*m_now)() = &std::chrono::steady_clock::now;
    // The engine side asked for a fade-out; the device side has played it.
    std::atomic<bool> m_fadeOut{false};
    std::atomic<bool> m_fadedOut{false};

private:
    // The ring's part of a start, run while the device is stopped and its
    // gate closed: empty ring, flags cleared, then one period of silence.
    void RestartRing();
    // The device has just started: m_running turns true and the watch over its
    // clock begins.
    void MarkRunning();
    // Asks the device side to fade its next period to silence and play only
    // silence after it; waits until the fade and `silentPeriods` more periods
    // have been handed to the device, at most FadeOutBound().
    void FadeOutBeforeStop(AkUInt32 silentPeriods);
    bool FadeHeard(AkUInt32 silentPeriods) const;
    // `periods` device periods and 20 ms, at most a quarter of a second.
    std::chrono::milliseconds PeriodsAndMargin(AkUInt64 periods) const;

    // Written on the engine's thread only while the device is stopped or just
    // started; the reader reads it to tell starvation from start-up.
    std::atomic<bool> m_running{false};
    // Periods handed over to the device, and the count at which the faded
    // one will have been.
    std::atomic<AkUInt64> m_periodsHanded{0};
    std::atomic<AkUInt64> m_fadeEndPeriod{0};
    DeviceGate m_ownGate;
    DeviceGate* m_gate = &m_ownGate;

    // Frames the engine side may still store (0 without storage).
    AkUInt32 FreeFrames(AkUInt64 writePos) const;
    // Engine side, after a write: the ring has reached its target once.
    void NotePrimed(AkUInt64 writePos);
    // Engine side: marks the device lost when its clock has stopped while running.
    void WatchDeviceClock();
    // Device side: scales `frames` frames from `readPos` by a ramp that ends at 0.
    void FadeInPlace(AkUInt64 readPos, AkUInt32 frames) VANTREL_NONBLOCKING;

    // Engine side: takes a period the device side reported (FollowDevicePeriod).
    void TakeDevicePeriod();
    // The target fill for a device period of `deviceBufferFrames` frames.
    AkUInt64 TargetFill(AkUInt32 deviceBufferFrames) const;

    // Device side: a dropout of `frames` frames (0: not known) counts once
    // per event as starvation, while the stream runs, after the ring first
    // reached its target, and never during the fade at stop.
    void NoteDropout(AkUInt64 frames) VANTREL_NONBLOCKING;
    bool DropoutsCount() const VANTREL_NONBLOCKING;
    // Engine side: the device has completed a period after a pause.
    void EndPause(std::chrono::steady_clock::time_point now);

    // The engine side's view of the device clock.
    AkUInt64 m_periodsSeen = 0;
    std::chrono::steady_clock::time_point m_lastProgress{};
    // The clock has been still past the stall bound; counted as a dropout.
    bool m_paused = false;
    bool m_pauseCounted = false;
    // Device side: the device's sample position at the last period's start,
    // and that period's length (0: no position since the restart).
    std::atomic<AkUInt64> m_devicePosition{0};
    std::atomic<AkUInt32> m_devicePositionPeriod{0};

    size_t ElementIndex(AkUInt32 channel, AkUInt32 slot) const VANTREL_NONBLOCKING
    {
        return m_layout == RingLayout::Interleaved ? size_t(slot) * m_numChannels + channel
                                                   : size_t(channel) * m_ringCapacity + slot;
    }

    template <typename Fn>
    void ForEachRun(AkUInt64 pos, AkUInt32 frames, Fn&& fn) const VANTREL_NONBLOCKING
    {
        if (frames == 0)
            return;
        const AkUInt32 slot = AkUInt32(pos % m_ringCapacity);
        const AkUInt32 first = std::min(frames, m_ringCapacity - slot);
        fn(slot, AkUInt32(0), first);
        if (frames > first)
            fn(AkUInt32(0), first, frames - first);
    }

    const RingLayout m_layout;
};
