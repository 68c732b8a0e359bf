/*
 * Runs the shared ring through a sink's life: Init sizes and allocates it, Reset restarts the
 * stream, RenderPeriod reads it period by period, and Term stops the stream before freeing it.
 */
#include "CoreOnlySink.h"

#include "../../SoundEnginePlugin/Shell/AnnounceOutputFormat.h"

AKRESULT CoreOnlySink::Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pContext,
                            AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat)
{
    BeginInit(in_pAllocator, in_pContext, in_pParams);
    const AkUInt32 maxBufferLength = in_pContext->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return AK_InvalidParameter;
    // Never fewer than 4: a context asking for 2 refills gets 4, one asking for 6 gets 6.
    const AkUInt32 refills =
        m_device.refillsFromContext ? std::max<AkUInt32>(in_pContext->GetNumRefillsInVoice(), 4) : 4;
    const AKRESULT sized = SizeRing(m_device.numChannels, maxBufferLength, m_device.periodFrames, refills,
                                    m_device.largestPeriod);
    if (sized != AK_Success)
        return sized;
    m_sampleRate = m_device.sampleRate;
    const AKRESULT allocated = AllocateRing();
    if (allocated != AK_Success)
        return allocated;
    // Comes last, so an Init that failed above has not announced a format.
    AnnounceOutputFormat(io_rFormat, m_sampleRate, m_numChannels, AnonymousLayout());
    return AK_Success;
}

AKRESULT CoreOnlySink::Term(AK::IAkPluginMemAlloc* in_pAllocator)
{
    Stop();
    FreeRing(in_pAllocator);
    // The object is gone after this, so no member may be used.
    AK_PLUGIN_DELETE(in_pAllocator, this);
    return AK_Success;
}

AKRESULT CoreOnlySink::Reset()
{
    Stop();
    QuietDevice(false);
    return StartDevice([this] { return !m_device.startFails; });
}

void CoreOnlySink::RenderPeriod(float* const* out, AkUInt32 outChannels, AkUInt32 frames)
{
    const RingPeriod period = BeginPeriod(frames);
    // All channels read the same period, which ends once, even when outChannels is 0.
    for (AkUInt32 c = 0; c < outChannels; ++c)
        ReadChannel(period, c, out[c], 1);
    EndPeriod(period);
}
