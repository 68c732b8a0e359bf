// The Windows sink's output path when no ASIO driver is registered: a ring of
// interleaved float frames guarded by one critical section, between the
// engine's thread (one engine buffer per push) and a render thread of the
// backend's own that feeds a WASAPI shared-mode render endpoint.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

#include <atomic>

#include "Shell/DropoutLog.h"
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
    // Starts the render thread and waits (up to 5 s) for it to report its
    // stream running. A thread still opening the endpoint when the wait ends
    // is left to finish on its own, touching nothing of the backend's.
    AKRESULT Start();
    void StopThread();
    // Stops the thread and frees the ring through `allocator`, the one the
    // sink's Term was given; safe to repeat.
    void Close(AK::IAkPluginMemAlloc* allocator);
    // The same through the allocator given to Init (a failed Init).
    void Close() { Close(m_memAlloc); }

    void Consume(AkAudioBuffer* buffer, AkRamp ramp);
    void OnFrameEnd();
    AKRESULT IsDataNeeded(AkUInt32& count);
    bool IsStarved() const { return m_starved.load(); }
    void ResetStarved() { m_starved.store(false); }

    // Writes exactly one engine buffer (zeros past the valid frames), or drops
    // it whole when less than one engine buffer of room is free.
    void PushBuffer(AkAudioBuffer* buffer, AkRamp ramp);

    static constexpr DWORD kStartTimeoutMs = 5000;
    // The render thread waits this long for the endpoint's event at a time.
    static constexpr DWORD kEventWaitMs = 100;
    // An endpoint that sets no event for kSilentEndpointMs (or
    // kSilentEndpointBuffers of its buffers if longer, at most
    // kSilentEndpointMostMs) has paused: the listener hears a gap, counted as
    // one dropout, and the thread waits on; events that come again play on.
    static constexpr DWORD kSilentEndpointMs = 300;
    static constexpr AkUInt32 kSilentEndpointBuffers = 8;
    static constexpr DWORD kSilentEndpointMostMs = 2000;
    // Silent for kLostEndpointMs (or kLostEndpointBuffers of its buffers if
    // longer, at most kLostEndpointMostMs), it has stopped for good (unplugged
    // without an error): the thread ends as on a render error.
    static constexpr DWORD kLostEndpointMs = 2000;
    static constexpr AkUInt32 kLostEndpointBuffers = 16;
    static constexpr DWORD kLostEndpointMostMs = 10000;

private:
    friend struct WasapiBackendProbe; // tests and benchmarks look inside

    // What the render thread shares with Start: the stream's settings, the
    // three events and the start-up result. It lives on the standard heap and
    // belongs to both sides, the last to let go frees it. The thread touches
    // the backend only after it has moved `state` from Starting to Running;
    // Start gives up on a thread by moving it to Abandoned.
    struct RenderStartup {
        enum State : int { Starting, Running, Abandoned };
        std::atomic<int> references{2};
        std::atomic<int> state{Starting};
        std::atomic<AkInt32> result{AK_Fail};
        WasapiBackend* backend = nullptr;
        AkUInt32 deviceId = 0;
        AkUInt32 numChannels = 0;
        AkUInt32 sampleRate = 0;
        AkUInt32 channelMask = 0;
        HANDLE stopEvent = nullptr;
        HANDLE audioEvent = nullptr;
        HANDLE readyEvent = nullptr;
        HANDLE fadedEvent = nullptr; // set once a requested fade-out has played
        // The thread's own reference to this module: an abandoned start-up may
        // outlive the sink, and the engine may unload the library meanwhile.
        HMODULE module = nullptr;
    };
    static void Release(RenderStartup* startup);

    static DWORD WINAPI RenderThreadProc(LPVOID parameter);
    static void RunRenderThread(RenderStartup* startup);
    static AKRESULT OpenStream(const RenderStartup& startup, IMMDeviceEnumerator** enumerator, IMMDevice** endpoint,
                               IAudioClient** client, IAudioRenderClient** render, UINT32& bufferFrames);
    AKRESULT RenderLoop(const RenderStartup& startup, IAudioClient* client, IAudioRenderClient* render,
                        UINT32 bufferFrames);
    // Moves up to `frames` frames from the ring into `out`; returns how many.
    UINT32 TakeFrames(float* out, UINT32 frames);
    // Before the thread is stopped: its next frames fade to silence, and the
    // wait lasts until the endpoint has played them, at most a quarter second.
    void FadeOutBeforeStop();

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
    RenderStartup* m_startup = nullptr; // the running thread's, while there is one
    // How long Start waits for the render thread's start-up (tests shorten it).
    DWORD m_startTimeoutMs = kStartTimeoutMs;
    // Guards m_fillFrames, the one count both threads change; each side
    // moves samples only in its own part of the ring, outside the lock.
    CRITICAL_SECTION m_lock;
    bool m_consumedThisTick = false;
    std::atomic<bool> m_starved{false};
    std::atomic<bool> m_threadFailed{false};
    std::atomic<bool> m_primed{false};
    std::atomic<bool> m_fadeOut{false};          // the engine's thread asks for a fade-out
    std::atomic<UINT32> m_endpointBufferFrames{0}; // the stream's buffer, once it runs
    // Dropouts at the endpoint, noted by the render thread against its count
    // of wake-ups (the endpoint's events), which goes on across restarts so
    // that the log's event windows never lie ahead of it; the engine's thread
    // posts them.
    DropoutLog m_dropouts;
    std::atomic<AkUInt64> m_wakeUps{0};
};
