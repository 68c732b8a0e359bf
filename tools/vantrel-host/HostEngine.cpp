#include "HostEngine.h"

#include <AK/Tools/Common/AkAssert.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

AKRESULT HostSinkContext::PostMonitorMessage(const char* in_pszError, AK::Monitor::ErrorLevel in_eErrorLevel)
{
    if (in_pszError == nullptr)
        return AK_InvalidParameter;
    std::printf("Monitor %s at %.1f ms: %s\n", in_eErrorLevel == AK::Monitor::ErrorLevel_Error ? "error" : "message",
                MsSinceStart(), in_pszError);
    const std::string text = in_pszError;
    const size_t dropout = text.find("dropout");
    if (text.rfind("Vantrel: ", 0) == 0 && dropout != std::string::npos) {
        const unsigned long long events = std::strtoull(text.c_str() + 9, nullptr, 10);
        m_dropouts += events == 0 ? 1 : events;
        const size_t comma = text.find(", ", dropout);
        if (comma != std::string::npos)
            m_droppedFrames += std::strtoull(text.c_str() + comma + 2, nullptr, 10);
    }
    return AK_Success;
}

AKRESULT HostSinkContext::SignalAudioThread()
{
    m_lastSignalMs.store(NowMs());
    ++m_signals;
    m_wake.Set();
    return AK_Success;
}
