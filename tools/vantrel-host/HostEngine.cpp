#include "HostEngine.h"

#include <AK/Tools/Common/AkAssert.h>

#include <cstdlib>

// The host stands where the game is: in configurations with asserts it
// defines the hook that the SDK's inline functions report to. These are the
// definitions of the SDK's DEFINEDUMMYASSERTHOOK, under its condition, with
// unnamed parameters: the macro's are unused, which clang reports here.
#if defined(AK_ENABLE_ASSERTS)
void AkAssertHookFunc(const char*, const char*, int) {}
AkAssertHook g_pAssertHook = AkAssertHookFunc;
#endif

void* HostAllocator::Malloc(size_t in_uSize, const char*, AkUInt32)
{
    ++m_calls;
    void* memory = std::malloc(in_uSize == 0 ? 1 : in_uSize);
    if (memory)
        ++m_outstanding;
    return memory;
}

void HostAllocator::Free(void* in_pMemAddress)
{
    ++m_calls;
    if (in_pMemAddress) {
        --m_outstanding;
        std::free(in_pMemAddress);
    }
}

HostSinkContext::HostSinkContext(AkUInt32 outputId, AkUInt16 maxBufferLength)
    : m_outputId(outputId), m_maxBufferLength(maxBufferLength)
{
}

AK::IAkGlobalPluginContext* HostSinkContext::GlobalContext() const
{
    return const_cast<HostSinkContext*>(this);
}

AKRESULT HostSinkContext::GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const
{
    out_uOutputID = m_outputId;
    out_uDevicePlugin = 0;
    return AK_Success;
}

AKRESULT HostSinkContext::SignalAudioThread()
{
    m_lastSignalMs.store(NowMs());
    ++m_signals;
    m_wake.Set();
    return AK_Success;
}
