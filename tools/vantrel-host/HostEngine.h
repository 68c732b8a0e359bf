// The engine's side of the plug-in interface as the host provides it: an
// allocator that keeps count, and a sink context whose SignalAudioThread sets
// the wake-up the host's audio loop sleeps on.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <atomic>

#include "HostPlatform.h"

class HostAllocator : public AK::IAkPluginMemAlloc {
public:
    void* Malloc(size_t in_uSize, const char* in_pszFile, AkUInt32 in_uLine) override;
    void Free(void* in_pMemAddress) override;
    // A sink never asks for aligned or resized blocks; the host answers "out of memory".
    void* Malign(size_t, size_t, const char*, AkUInt32) override { return nullptr; }
    void* Realloc(void*, size_t, const char*, AkUInt32) override { return nullptr; }
    void* ReallocAligned(void*, size_t, size_t, const char*, AkUInt32) override { return nullptr; }
    long Outstanding() const { return m_outstanding.load(); }
    // Every Malloc and Free so far.
    long Calls() const { return m_calls.load(); }

private:
    std::atomic<long> m_outstanding{0};
    std::atomic<long> m_calls{0};
};

class HostSinkContext : public AK::IAkSinkPluginContext, public AK::IAkGlobalPluginContext {
public:
    HostSinkContext(AkUInt32 outputId, AkUInt16 maxBufferLength);

    AK::IAkGlobalPluginContext* GlobalContext() const override;
    AKRESULT GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const override;
    bool IsPrimary() override { return true; }
    AKRESULT SignalAudioThread() override;
    AkUInt16 GetNumRefillsInVoice() override { return 4; }
    AkUInt16 GetMaxBufferLength() const override { return m_maxBufferLength; }
    // Prints the message with its time, as the engine's monitor shows it, and
    // counts the dropouts the sink reports ("Vantrel: dropout at the device,
    // 512 frames", "Vantrel: 3 dropouts at the device, 1536 frames").
    AKRESULT PostMonitorMessage(const char* in_pszError, AK::Monitor::ErrorLevel in_eErrorLevel) override;
    unsigned long long Dropouts() const { return m_dropouts; }
    unsigned long long DroppedFrames() const { return m_droppedFrames; }
    // Milliseconds since the context was made (before Init): the times
    // monitor messages and starvation reports are printed with.
    double MsSinceStart() const { return NowMs() - m_startMs; }

    // Sleeps until the device signals or the time-out passes.
    void WaitForSignal(unsigned timeoutMs) { m_wake.Wait(timeoutMs); }
    long Signals() const { return m_signals.load(); }
    // Milliseconds on a monotonic clock, and when the device last woke the engine.
    static double NowMs() { return host::NowMs(); }
    double LastSignalMs() const { return m_lastSignalMs.load(); }

private:
    AkUInt32 m_outputId;
    AkUInt16 m_maxBufferLength;
    host::WakeSignal m_wake;
    std::atomic<long> m_signals{0};
    std::atomic<double> m_lastSignalMs{0.0};
    double m_startMs = NowMs();
    unsigned long long m_dropouts = 0;
    unsigned long long m_droppedFrames = 0;
};
