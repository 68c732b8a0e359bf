// The Windows sink's output path when no ASIO driver is registered: a ring of
// interleaved float frames guarded by one critical section, between the
// engine's thread (one engine buffer per push) and a render thread of the
// backend's own that feeds a WASAPI shared-mode render endpoint.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <atomic>

#include "VantrelWindows.h"
#include "WasapiEndpointCatalogue.h"

class WasapiBackend {
public:
    WasapiBackend();
    ~WasapiBackend();
    WasapiBackend(const WasapiBackend&) = delete;
    WasapiBackend& operator=(const WasapiBackend&) = delete;

    // Sizes the ring by the endpoint's mix format and announces the output
    // format. No thread exists until Start.
    AKRESULT Init(AK::IAkPluginMemAlloc* allocator, AK::IAkSinkPluginContext* context, AkUInt32 deviceId,
                  AkUInt32 sampleRate, AkUInt32 framesPerBuffer, bool anonymous, AkAudioFormat& format);
    // Starts the render thread and waits (up to 5 s) for it to report its stream running.
    AKRESULT Start();
    void StopThread();
    // Stops the thread and frees the ring; safe to repeat.
    void Close();

    void Consume(AkAudioBuffer* buffer, AkRamp ramp);
    void OnFrameEnd();
    AKRESULT IsDataNeeded(AkUInt32& count);
    bool IsStarved() const { return m_starved.load(); }
    void ResetStarved() { m_starved.store(false); }

    // Writes exactly one engine buffer (zeros past the valid frames), or drops
    // it whole when less than one engine buffer of room is free.
    void PushBuffer(AkAudioBuffer* buffer, AkRamp ramp);

    static constexpr DWORD kStartTimeoutMs = 5000;

private:
    friend struct WasapiBackendProbe; // tests and benchmarks look inside

    static DWORD WINAPI RenderThreadProc(LPVOID parameter);
    void RunRenderThread();
    AKRESULT OpenStream(IMMDeviceEnumerator** enumerator, IMMDevice** endpoint, IAudioClient** client,
                        IAudioRenderClient** render, UINT32& bufferFrames);
    AKRESULT RenderLoop(IAudioClient* client, IAudioRenderClient* render, UINT32 bufferFrames);
    // Moves up to `frames` frames from the ring into `out`; returns how many.
    UINT32 TakeFrames(float* out, UINT32 frames);
    void PublishStartup(AKRESULT result);

    AK::IAkPluginMemAlloc* m_memAlloc = nullptr;
    AK::IAkSinkPluginContext* m_sinkContext = nullptr;
    float* m_ringBuffer = nullptr;
    AkUInt32 m_ringCapacity = 0;
    AkUInt32 m_readIndex = 0;
    AkUInt32 m_writeIndex = 0;
    AkUInt32 m_fillFrames = 0;
    AkUInt32 m_maxBufferLength = 0;
    AkUInt32 m_sampleRate = 0;
    AkUInt32 m_numChannels = 0;
    AkUInt32 m_channelMask = 0;
    AkUInt32 m_deviceId = 0;
    HANDLE m_thread = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_audioEvent = nullptr;
    HANDLE m_readyEvent = nullptr;
    CRITICAL_SECTION m_lock;
    std::atomic<AkInt32> m_threadResult{AK_Fail};
    bool m_consumedThisTick = false;
    std::atomic<bool> m_starved{false};
    std::atomic<bool> m_threadFailed{false};
    std::atomic<bool> m_primed{false};
};
