#include "VantrelSinkCore.h"

#include <AK/AkWwiseSDKVersion.h>

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#define VANTREL_SSE2_RING 1
#endif

#include "../VantrelSinkParams.h"
#include "VantrelPluginIdentity.h"

namespace {

// `periods` device periods of `frames` frames at `rate`, in whole milliseconds (rounded up).
AkUInt64 PeriodsMs(AkUInt64 periods, AkUInt32 frames, AkUInt32 rate)
{
    return rate == 0 ? 0 : (periods * frames * 1000 + rate - 1) / rate;
}

} // namespace

AKRESULT VantrelSinkCore::GetPluginInfo(AkPluginInfo& out_rPluginInfo)
{
    out_rPluginInfo.eType = kVantrelPluginType;
    out_rPluginInfo.uBuildVersion = AK_WWISESDK_VERSION_COMBINED;
    out_rPluginInfo.bIsInPlace = false;
    return AK_Success;
}

void VantrelSinkCore::BeginInit(AK::IAkPluginMemAlloc* allocator, AK::IAkSinkPluginContext* context,
                                AK::IAkPluginParam* params)
{
    m_params = static_cast<VantrelSinkParams*>(params);
    m_autoDetectAtInit = m_params ? m_params->GetAutoDetect() : true;
    m_allocator = allocator;
    m_context = context;
}

bool VantrelSinkCore::AutoDetectChanged() const
{
    return m_params != nullptr && m_params->GetAutoDetect() != m_autoDetectAtInit;
}

AkUInt32 VantrelSinkCore::BuffersNeeded() const
{
    const AkUInt64 fill = m_writePos.load(std::memory_order_acquire) - m_readPos.load(std::memory_order_acquire);
    if (fill >= m_targetFill || m_maxBufferLength == 0)
        return 0;
    return AkUInt32((m_targetFill - fill + m_maxBufferLength - 1) / m_maxBufferLength);
}

AKRESULT VantrelSinkCore::IsDataNeeded(AkUInt32& out_uNumBuffersNeeded)
{
    if (AutoDetectChanged()) {
        out_uNumBuffersNeeded = 0;
        return AK_Fail;
    }
    TakeDevicePeriod();
    out_uNumBuffersNeeded = BuffersNeeded();
    WatchDeviceClock();
    const bool lost = m_deviceLost.load();
    m_dropouts.Report(m_context, m_periodsDone.load(std::memory_order_relaxed), lost);
    return lost ? AK_Fail : AK_Success;
}

void VantrelSinkCore::MarkRunning()
{
    m_periodsSeen = m_periodsDone.load(std::memory_order_relaxed);
    m_lastProgress = m_now();
    m_paused = false;
    m_running.store(true, std::memory_order_relaxed);
}

void VantrelSinkCore::MarkDeviceLost()
{
    m_deviceLost.store(true);
    WakeEngine();
}

std::chrono::milliseconds VantrelSinkCore::ClockStallBound() const
{
    constexpr AkUInt64 kMinimumMs = 300;
    constexpr AkUInt64 kPeriods = 8;
    // At most two seconds: a device's figures (a rate of a few hertz, a buffer
    // of millions of frames) may make eight periods last years, which a stop
    // would wait, with a deadline beyond what the clock counts.
    constexpr AkUInt64 kMostMs = 2000;
    return std::chrono::milliseconds(
        std::clamp(PeriodsMs(kPeriods, m_deviceBufferFrames, m_sampleRate), kMinimumMs, kMostMs));
}

std::chrono::milliseconds VantrelSinkCore::ClockLossBound() const
{
    constexpr AkUInt64 kLeastMs = 2000;
    constexpr AkUInt64 kPeriods = 16;
    constexpr AkUInt64 kMostMs = 10000;
    return std::chrono::milliseconds(
        std::clamp(PeriodsMs(kPeriods, m_deviceBufferFrames, m_sampleRate), kLeastMs, kMostMs));
}

void VantrelSinkCore::WatchDeviceClock()
{
    if (!m_running.load(std::memory_order_relaxed) || m_deviceLost.load(std::memory_order_relaxed))
        return;
    const auto now = m_now();
    const AkUInt64 done = m_periodsDone.load(std::memory_order_relaxed);
    if (done != m_periodsSeen) {
        if (m_paused)
            EndPause(now);
        m_periodsSeen = done;
        m_lastProgress = now;
        return;
    }
    const auto still = now - m_lastProgress;
    if (still > ClockLossBound()) {
        m_deviceLost.store(true);
        return;
    }
    if (!m_paused && still > ClockStallBound()) {
        // The listener hears the pause: one dropout, however long it lasts.
        // Starvation counts again once the ring has been primed anew.
        m_paused = true;
        m_pauseCounted = DropoutsCount() && m_dropouts.Note(0, done);
        if (m_pauseCounted) {
            m_starved.store(true);
            m_primed.store(false, std::memory_order_relaxed);
        }
    }
}

void VantrelSinkCore::EndPause(std::chrono::steady_clock::time_point now)
{
    m_paused = false;
    if (!m_pauseCounted)
        return;
    // The pause's length less the one period that would have passed anyway.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - m_lastProgress).count();
    const AkUInt64 frames = AkUInt64(micros) * m_sampleRate / 1000000;
    m_dropouts.AddFrames(frames > m_deviceBufferFrames ? frames - m_deviceBufferFrames : 0);
    m_dropouts.ExtendLastEvent(m_periodsDone.load(std::memory_order_relaxed) + kPauseSettlePeriods);
}

bool VantrelSinkCore::DropoutsCount() const
{
    return m_running.load(std::memory_order_relaxed) && m_primed.load(std::memory_order_relaxed) &&
           !m_fadeOut.load(std::memory_order_acquire);
}

void VantrelSinkCore::NoteDropout(AkUInt64 frames)
{
    if (!DropoutsCount())
        return;
    if (m_dropouts.Note(frames, m_periodsDone.load(std::memory_order_relaxed)))
        m_starved.store(true);
}

void VantrelSinkCore::NoteDeviceOverload()
{
    NoteDropout(0);
}

void VantrelSinkCore::NoteDeviceClock(AkUInt64 position, AkUInt32 period)
{
    const AkUInt32 lastPeriod = m_devicePositionPeriod.load(std::memory_order_relaxed);
    const AkUInt64 last = m_devicePosition.load(std::memory_order_relaxed);
    m_devicePosition.store(position, std::memory_order_relaxed);
    m_devicePositionPeriod.store(period, std::memory_order_relaxed);
    if (lastPeriod == 0 || period != lastPeriod || position < last)
        return;
    if (position - last > lastPeriod)
        NoteDropout(position - last - lastPeriod);
}

std::chrono::milliseconds VantrelSinkCore::PeriodsAndMargin(AkUInt64 periods) const
{
    constexpr AkUInt64 kMarginMs = 20;
    constexpr AkUInt64 kMostMs = 250;
    return std::chrono::milliseconds(
        std::min(PeriodsMs(periods, m_deviceBufferFrames, m_sampleRate) + kMarginMs, kMostMs));
}

std::chrono::milliseconds VantrelSinkCore::FadeOutBound(AkUInt32 silentPeriods) const
{
    return PeriodsAndMargin(2 + AkUInt64(silentPeriods));
}

std::chrono::milliseconds VantrelSinkCore::CallsCeaseWindow() const
{
    return PeriodsAndMargin(4);
}

bool VantrelSinkCore::FadeHeard(AkUInt32 silentPeriods) const
{
    return m_fadedOut.load(std::memory_order_acquire) &&
           m_periodsHanded.load(std::memory_order_acquire) >=
               m_fadeEndPeriod.load(std::memory_order_acquire) + silentPeriods;
}

void VantrelSinkCore::FadeOutBeforeStop(AkUInt32 silentPeriods)
{
    if (m_ringBuffer == nullptr)
        return;
    m_fadeOut.store(true, std::memory_order_release);
    // The device side wakes this thread after every period while the fade is asked for.
    const auto deadline = std::chrono::steady_clock::now() + FadeOutBound(silentPeriods);
    while (!FadeHeard(silentPeriods))
        if (!m_gate->Signal().WaitUntil(deadline))
            break;
}

VantrelSinkCore::DeviceQuiet VantrelSinkCore::QuietDevice(bool stopFailed)
{
    m_running.store(false, std::memory_order_relaxed);
    m_dropouts.Report(m_context, m_periodsDone.load(std::memory_order_relaxed), true);
    const auto giveUp = std::chrono::steady_clock::now() + QuietBound();
    if (!m_gate->CloseAndDrain(giveUp))
        return DeviceQuiet::CallbackInside;
    if (!stopFailed)
        return DeviceQuiet::Quiet;
    // A device that did not stop may go on calling: it is quiet only once a
    // whole window has passed without a call (each call wakes this thread).
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::uint64_t calls = m_gate->Calls();
        const auto windowEnd = std::chrono::steady_clock::now() + CallsCeaseWindow();
        while (m_gate->Signal().WaitUntil(windowEnd) && m_gate->Calls() == calls) {
        }
        if (m_gate->Calls() == calls)
            return DeviceQuiet::Quiet;
    }
    return DeviceQuiet::StillCalling;
}

void VantrelSinkCore::NotePrimed(AkUInt64 writePos)
{
    if (!m_primed.load(std::memory_order_relaxed) &&
        writePos - m_readPos.load(std::memory_order_acquire) >= m_targetFill)
        m_primed.store(true, std::memory_order_relaxed);
}

AkUInt32 VantrelSinkCore::FreeFrames(AkUInt64 writePos) const
{
    if (m_ringBuffer == nullptr)
        return 0;
    const AkUInt64 fill = writePos - m_readPos.load(std::memory_order_acquire);
    return m_ringCapacity - AkUInt32(std::min<AkUInt64>(fill, m_ringCapacity));
}

namespace {

// Frames `frames` of the engine planes `inputs[0..shared)`, from sample `k0`
// on, each scaled by its frame's gain, into interleaved rows of `channels`
// floats; ring channels the buffer lacks get 0.0. The rows are written a span
// of frames at a time, small enough (about 16 KB) to stay in the first-level
// cache while each group of four channels passes over it: the group's four
// planes are read in order, four frames of them turned into four partial
// rows. Stereo rows follow each other, so stereo is written in one pass.
void InterleaveScaled(const float* const* inputs, AkUInt32 shared, AkUInt32 k0, const float* gains, AkUInt32 frames,
                      float* rows, AkUInt32 channels) VANTREL_NONBLOCKING
{
    const size_t stride = channels;
    AkUInt32 first = 0;
#if VANTREL_SSE2_RING
    if (channels == 2 && shared == 2) {
        const float* left = inputs[0] + k0;
        const float* right = inputs[1] + k0;
        for (; first + 4 <= frames; first += 4) {
            const __m128 g = _mm_loadu_ps(gains + first);
            const __m128 a = _mm_mul_ps(_mm_loadu_ps(left + first), g);
            const __m128 b = _mm_mul_ps(_mm_loadu_ps(right + first), g);
            _mm_storeu_ps(rows + 2 * first, _mm_unpacklo_ps(a, b));
            _mm_storeu_ps(rows + 2 * first + 4, _mm_unpackhi_ps(a, b));
        }
    }
#endif
    const AkUInt32 span = std::max<AkUInt32>(4, (4096 / std::max<AkUInt32>(channels, 1)) & ~3u);
    for (AkUInt32 begin = first; begin < frames; begin += span) {
        const AkUInt32 end = std::min(frames, begin + span);
        AkUInt32 c = 0;
#if VANTREL_SSE2_RING
        for (; c + 4 <= shared; c += 4) {
            const float* in0 = inputs[c] + k0;
            const float* in1 = inputs[c + 1] + k0;
            const float* in2 = inputs[c + 2] + k0;
            const float* in3 = inputs[c + 3] + k0;
            AkUInt32 k = begin;
            for (; k + 4 <= end; k += 4) {
                const __m128 g = _mm_loadu_ps(gains + k);
                __m128 r0 = _mm_mul_ps(_mm_loadu_ps(in0 + k), g);
                __m128 r1 = _mm_mul_ps(_mm_loadu_ps(in1 + k), g);
                __m128 r2 = _mm_mul_ps(_mm_loadu_ps(in2 + k), g);
                __m128 r3 = _mm_mul_ps(_mm_loadu_ps(in3 + k), g);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* row = rows + k * stride + c;
                _mm_storeu_ps(row, r0);
                _mm_storeu_ps(row + stride, r1);
                _mm_storeu_ps(row + 2 * stride, r2);
                _mm_storeu_ps(row + 3 * stride, r3);
            }
            for (; k < end; ++k)
                for (AkUInt32 j = 0; j < 4; ++j)
                    rows[k * stride + c + j] = inputs[c + j][k0 + k] * gains[k];
        }
        for (; c + 2 <= shared; c += 2) {
            const float* in0 = inputs[c] + k0;
            const float* in1 = inputs[c + 1] + k0;
            AkUInt32 k = begin;
            for (; k + 4 <= end; k += 4) {
                const __m128 g = _mm_loadu_ps(gains + k);
                const __m128 a = _mm_mul_ps(_mm_loadu_ps(in0 + k), g);
                const __m128 b = _mm_mul_ps(_mm_loadu_ps(in1 + k), g);
                const __m128 lo = _mm_unpacklo_ps(a, b);
                const __m128 hi = _mm_unpackhi_ps(a, b);
                float* row = rows + k * stride + c;
                _mm_storel_pi(reinterpret_cast<__m64*>(row), lo);
                _mm_storeh_pi(reinterpret_cast<__m64*>(row + stride), lo);
                _mm_storel_pi(reinterpret_cast<__m64*>(row + 2 * stride), hi);
                _mm_storeh_pi(reinterpret_cast<__m64*>(row + 3 * stride), hi);
            }
            for (; k < end; ++k) {
                rows[k * stride + c] = in0[k] * gains[k];
                rows[k * stride + c + 1] = in1[k] * gains[k];
            }
        }
#endif
        for (; c < shared; ++c)
            for (AkUInt32 k = begin; k < end; ++k)
                rows[k * stride + c] = inputs[c][k0 + k] * gains[k];
        if (shared < channels)
            for (AkUInt32 k = begin; k < end; ++k)
                std::fill(rows + k * stride + shared, rows + (k + 1) * stride, 0.0f);
    }
}

} // namespace

void VantrelSinkCore::Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain)
{
    if (in_pInputBuffer == nullptr || in_pInputBuffer->uValidFrames == 0)
        return;
    const AkUInt32 valid = in_pInputBuffer->uValidFrames;
    const AkUInt64 w = m_writePos.load(std::memory_order_relaxed);
    const AkUInt32 n = std::min(valid, FreeFrames(w));
    if (n == 0)
        return;

    // An engine buffer holds at most 255 channels (the SDK keeps the count in 8 bits).
    const float* inputs[256];
    const AkUInt32 shared = std::min(in_pInputBuffer->NumChannels(), m_numChannels);
    for (AkUInt32 c = 0; c < shared; ++c)
        inputs[c] = in_pInputBuffer->GetChannel(c);

    // The gain is fPrev at the first frame and would be fNext one frame after
    // the last. Gains are formed a block of frames at a time, then applied to
    // every channel of that block.
    constexpr AkUInt32 kBlock = 256;
    float gains[kBlock];
    const float prev = in_gain.fPrev;
    const float step = in_gain.fNext - in_gain.fPrev;
    const float frames = float(int(valid));

    ForEachRun(w, n, [&](AkUInt32 slot, AkUInt32 first, AkUInt32 count) {
        for (AkUInt32 done = 0; done < count; done += kBlock) {
            const AkUInt32 block = std::min(kBlock, count - done);
            const AkUInt32 k0 = first + done;
            // Frame numbers fit an int (a buffer holds at most 65535 frames),
            // whose conversion to float vectorises where an unsigned one does not.
            for (AkUInt32 i = 0; i < block; ++i)
                gains[i] = prev + step * (float(int(k0 + i)) / frames);
            if (m_layout == RingLayout::Interleaved) {
                // Frame rows written in order, each engine plane read in order.
                InterleaveScaled(inputs, shared, k0, gains, block, m_ringBuffer + ElementIndex(0, slot + done),
                                 m_numChannels);
                continue;
            }
            for (AkUInt32 c = 0; c < m_numChannels; ++c) {
                float* out = m_ringBuffer + ElementIndex(c, slot + done);
                if (c < shared) {
                    const float* in = inputs[c] + k0;
                    for (AkUInt32 i = 0; i < block; ++i)
                        out[i] = in[i] * gains[i];
                } else {
                    std::fill(out, out + block, 0.0f);
                }
            }
        }
    });

    m_writePos.store(w + n, std::memory_order_release);
    m_framesThisTick += n;
    NotePrimed(w + n);
}

void VantrelSinkCore::PushSilence(AkUInt32 frames)
{
    const AkUInt64 w = m_writePos.load(std::memory_order_relaxed);
    const AkUInt32 n = std::min(frames, FreeFrames(w));
    if (n == 0)
        return;
    ForEachRun(w, n, [&](AkUInt32 slot, AkUInt32, AkUInt32 count) {
        if (m_layout == RingLayout::Interleaved) {
            float* out = m_ringBuffer + ElementIndex(0, slot);
            std::fill(out, out + size_t(count) * m_numChannels, 0.0f);
        } else {
            for (AkUInt32 c = 0; c < m_numChannels; ++c) {
                float* out = m_ringBuffer + ElementIndex(c, slot);
                std::fill(out, out + count, 0.0f);
            }
        }
    });
    m_writePos.store(w + n, std::memory_order_release);
    NotePrimed(w + n);
}

void VantrelSinkCore::OnFrameEnd()
{
    // Every tick adds at least one engine buffer, silent where the engine delivered less.
    if (m_framesThisTick < m_maxBufferLength)
        PushSilence(m_maxBufferLength - m_framesThisTick);
    m_framesThisTick = 0;
}

bool VantrelSinkCore::IsStarved()
{
    return m_starved.load();
}

void VantrelSinkCore::ResetStarved()
{
    m_starved.store(false);
}

AKRESULT VantrelSinkCore::SizeRing(AkUInt32 numChannels, AkUInt32 maxBufferLength, AkUInt32 deviceBufferFrames,
                                   AkUInt32 refills, AkUInt32 largestPeriod)
{
    const AkUInt32 largest = std::max(largestPeriod, deviceBufferFrames);
    m_maxBufferLength = maxBufferLength;
    m_refills = refills;
    const AkUInt64 target = TargetFill(deviceBufferFrames);
    const AkUInt64 capacity = TargetFill(largest) + maxBufferLength;
    // Positions become slots modulo the capacity in 32 bits, and every count
    // handed between the two sides is 32-bit.
    if (capacity > 0x7FFFFFFFu)
        return AK_DeviceNotCompatible;
    m_numChannels = numChannels;
    m_deviceBufferFrames = deviceBufferFrames;
    m_targetFill = AkUInt32(target);
    m_ringCapacity = AkUInt32(capacity);
    return AK_Success;
}

AkUInt64 VantrelSinkCore::TargetFill(AkUInt32 deviceBufferFrames) const
{
    return std::max(AkUInt64(m_maxBufferLength) * m_refills, AkUInt64(3) * deviceBufferFrames);
}

void VantrelSinkCore::FollowDevicePeriod(AkUInt32 frames)
{
    if (frames == 0 || m_reportedPeriod.load(std::memory_order_relaxed) == frames)
        return;
    m_reportedPeriod.store(frames, std::memory_order_relaxed);
    WakeEngine();
}

void VantrelSinkCore::TakeDevicePeriod()
{
    const AkUInt32 frames = m_reportedPeriod.load(std::memory_order_relaxed);
    if (frames == 0 || frames == m_deviceBufferFrames || m_ringCapacity == 0)
        return;
    if (TargetFill(frames) + m_maxBufferLength > m_ringCapacity) {
        // The ring cannot hold the target of such a period.
        m_deviceLost.store(true);
        return;
    }
    m_deviceBufferFrames = frames;
    m_targetFill = AkUInt32(TargetFill(frames));
    // The device has just run a period of the new length: the stall watch
    // counts from now, so that a long pause of the device's while it changed
    // its period is never measured against the shorter period's bound.
    m_lastProgress = m_now();
}

AKRESULT VantrelSinkCore::AllocateRing()
{
    const AkUInt64 bytes = AkUInt64(m_ringCapacity) * sizeof(float) * m_numChannels;
    if (bytes > SIZE_MAX)
        return AK_InsufficientMemory;
    m_ringBuffer = static_cast<float*>(AK_PLUGIN_ALLOC(m_allocator, size_t(bytes)));
    if (m_ringBuffer == nullptr)
        return AK_InsufficientMemory;
    // Planar readers may address a channel block before the engine has written
    // it; interleaved storage is never read before it is written.
    if (m_layout == RingLayout::Planar)
        std::memset(m_ringBuffer, 0, size_t(bytes));
    return AK_Success;
}

void VantrelSinkCore::FreeRing(AK::IAkPluginMemAlloc* allocator)
{
    if (m_ringBuffer != nullptr)
        AK_PLUGIN_FREE(allocator, m_ringBuffer);
    m_ringBuffer = nullptr;
}

void VantrelSinkCore::RestartRing()
{
    m_readPos.store(0);
    m_writePos.store(0);
    m_starved.store(false);
    m_primed.store(false);
    m_fadeOut.store(false);
    m_fadedOut.store(false);
    m_devicePositionPeriod.store(0);
    TakeDevicePeriod();
    PushSilence(m_deviceBufferFrames);
}

RingPeriod VantrelSinkCore::BeginPeriod(AkUInt32 period)
{
    const AkUInt64 r = m_readPos.load(std::memory_order_relaxed);
    // After the fade-out only silence plays, until the next restart.
    if (m_fadedOut.load(std::memory_order_relaxed))
        return RingPeriod{r, 0, period, false};
    const AkUInt64 available = m_writePos.load(std::memory_order_acquire) - r;
    const AkUInt32 frames = AkUInt32(std::min<AkUInt64>(available, period));
    const bool fadesOut = m_fadeOut.load(std::memory_order_acquire);
    // The slots from r on are the device side's until it hands them back, so
    // it may scale them where they lie.
    if (fadesOut)
        FadeInPlace(r, frames);
    return RingPeriod{r, frames, period, fadesOut};
}

void VantrelSinkCore::FadeInPlace(AkUInt64 readPos, AkUInt32 frames)
{
    // Frame i of n gets (n - 1 - i) / n: just under full level first, exactly 0 last.
    const float n = float(frames);
    ForEachRun(readPos, frames, [&](AkUInt32 slot, AkUInt32 offset, AkUInt32 count) VANTREL_NONBLOCKING {
        for (AkUInt32 k = 0; k < count; ++k) {
            const float gain = float(frames - 1 - (offset + k)) / n;
            for (AkUInt32 c = 0; c < m_numChannels; ++c)
                m_ringBuffer[ElementIndex(c, slot + k)] *= gain;
        }
    });
}

void VantrelSinkCore::ReadChannel(const RingPeriod& period, AkUInt32 channel, float* out, AkUInt32 outStride) const
{
    AkUInt32 done = 0;
    if (channel < m_numChannels) {
        const AkUInt32 inStride = RingFrameStride();
        ForEachPeriodRun(period, [&](AkUInt32 slot, AkUInt32 offset, AkUInt32 count) VANTREL_NONBLOCKING {
            const float* in = RingSample(channel, slot);
            float* to = out + size_t(offset) * outStride;
            if (inStride == 1 && outStride == 1) {
                std::memcpy(to, in, count * sizeof(float));
                return;
            }
            for (AkUInt32 k = 0; k < count; ++k)
                to[size_t(k) * outStride] = in[size_t(k) * inStride];
        });
        done = period.frames;
    }
    for (AkUInt32 k = done; k < period.period; ++k)
        out[size_t(k) * outStride] = 0.0f;
}

void VantrelSinkCore::EndPeriod(const RingPeriod& period)
{
    ReleasePeriod(period);
    PeriodHandedOver();
}

void VantrelSinkCore::ReleasePeriod(const RingPeriod& period)
{
    m_readPos.store(period.readPos + period.frames, std::memory_order_release);
    // Before the engine has first filled the ring, a short period is start-up,
    // not starvation; nor is the silence after a fade-out.
    const bool stopping = m_fadeOut.load(std::memory_order_acquire);
    if (period.frames < period.period && m_running.load(std::memory_order_relaxed) &&
        m_primed.load(std::memory_order_relaxed) && !stopping)
        m_starved.store(true);
    if (period.fadesOut) {
        m_fadeEndPeriod.store(m_periodsHanded.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        m_fadedOut.store(true, std::memory_order_release);
    }
    m_periodsDone.fetch_add(1, std::memory_order_relaxed);
}

void VantrelSinkCore::PeriodHandedOver()
{
    m_periodsHanded.fetch_add(1, std::memory_order_acq_rel);
    // The engine's thread is waiting for the fade to be played out.
    if (m_fadeOut.load(std::memory_order_acquire))
        m_gate->Signal().Notify();
    WakeEngine();
}

void VantrelSinkCore::WakeEngine()
{
    if (m_context != nullptr)
        m_context->SignalAudioThread();
}
