#include "VantrelWasapiBackend.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ComHolders.h"
#include "ModuleAnchor.h"
#include "Shell/AnnounceOutputFormat.h"

namespace {

constexpr DWORD kStreamFlags =
    AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;

// Interleaved 32-bit float at the engine's rate, with the endpoint's speaker mask.
WAVEFORMATEXTENSIBLE StreamFormat(AkUInt32 channels, AkUInt32 sampleRate, AkUInt32 channelMask)
{
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof format);
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = WORD(channels);
    format.Format.nSamplesPerSec = sampleRate;
    format.Format.nBlockAlign = WORD(channels * sizeof(float));
    format.Format.nAvgBytesPerSec = sampleRate * format.Format.nBlockAlign;
    format.Format.wBitsPerSample = 32;
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 32;
    format.dwChannelMask = channelMask;
    format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return format;
}

// The performance counter's reading; on Windows this is the clock behind
// std::chrono::steady_clock, read directly so that the render thread's sense of
// time is the platform's own.
AkUInt64 CounterNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return AkUInt64(now.QuadPart);
}

// Counter ticks in frames at `rate`, rounded down; whole seconds first, so
// that no product overflows.
AkUInt64 TicksToFrames(AkUInt64 ticks, AkUInt64 frequency, AkUInt32 rate)
{
    return ticks / frequency * rate + ticks % frequency * rate / frequency;
}

// `count` endpoint buffers in milliseconds, held between `least` and `most`.
AkUInt64 SilenceBoundMs(UINT32 bufferFrames, AkUInt32 rate, AkUInt32 count, DWORD least, DWORD most)
{
    const AkUInt64 ms = rate ? AkUInt64(count) * bufferFrames * 1000 / rate : 0;
    return std::clamp<AkUInt64>(ms, least, most);
}

} // namespace

WasapiBackend::WasapiBackend()
{
    InitializeCriticalSection(&m_lock);
}

WasapiBackend::~WasapiBackend()
{
    DeleteCriticalSection(&m_lock);
}

AKRESULT WasapiBackend::Init(AK::IAkPluginMemAlloc* allocator, AK::IAkSinkPluginContext* context, AkUInt32 deviceId,
                             AkUInt32 sampleRate, AkUInt32 framesPerBuffer, bool anonymous, AkAudioFormat& format)
{
    m_memAlloc = allocator;
    m_sinkContext = context;
    m_deviceId = deviceId;
    m_sampleRate = sampleRate != 0 ? sampleRate : 48000;
    m_maxBufferLength = framesPerBuffer;
    // Every push writes one engine buffer and IsDataNeeded divides by it.
    if (m_maxBufferLength == 0)
        return AK_InvalidParameter;

    MixFormatInfo mix;
    if (!QueryMixFormat(m_deviceId, mix))
        return AK_DeviceNotCompatible;
    m_numChannels = mix.channels;
    m_channelMask = m_numChannels <= 32 ? mix.channelMask : 0;

    m_ringCapacity = 4 * m_maxBufferLength;
    const AkUInt64 bytes = AkUInt64(m_ringCapacity) * sizeof(float) * m_numChannels;
    m_ringBuffer = static_cast<float*>(AK_PLUGIN_ALLOC(m_memAlloc, size_t(bytes)));
    if (m_ringBuffer == nullptr)
        return AK_InsufficientMemory;
    std::memset(m_ringBuffer, 0, size_t(bytes));

    AnnounceOutputFormat(format, m_sampleRate, m_numChannels, anonymous);
    return AK_Success;
}

void WasapiBackend::PushBuffer(AkAudioBuffer* buffer, AkRamp ramp)
{
    const AkUInt32 valid = buffer ? std::min<AkUInt32>(buffer->uValidFrames, m_maxBufferLength) : 0;
    const AkUInt32 bufferChannels = buffer ? buffer->NumChannels() : 0;
    const AkUInt32 shared = std::min(bufferChannels, m_numChannels);
    // An engine buffer holds at most 255 channels.
    const float* inputs[256];
    for (AkUInt32 c = 0; c < shared; ++c)
        inputs[c] = buffer->GetChannel(c);
    // The ramp runs from fPrev on the first frame to fNext on the last valid
    // one, which takes fNext itself: the sum would miss it by a rounding. With
    // fewer than two frames the whole buffer takes fNext.
    const float span = float(valid >= 2 ? valid - 1 : 1);
    const float step = ramp.fNext - ramp.fPrev;

    EnterCriticalSection(&m_lock);
    const AkUInt32 free = m_ringCapacity - m_fillFrames;
    LeaveCriticalSection(&m_lock);
    if (free < m_maxBufferLength)
        return;
    // The free slots are this thread's alone until the fill count says
    // otherwise. A block of frames at a time: gains formed once, then each
    // channel written through the block's frames (the interleaved slots may wrap).
    constexpr AkUInt32 kBlock = 256;
    float gains[kBlock];
    const size_t stride = m_numChannels;
    for (AkUInt32 first = 0; first < m_maxBufferLength;) {
        const AkUInt32 slot = m_writeIndex;
        const AkUInt32 block = std::min({kBlock, m_maxBufferLength - first, m_ringCapacity - slot});
        const AkUInt32 live = first < valid ? std::min(block, valid - first) : 0; // frames with samples
        for (AkUInt32 i = 0; i < live; ++i)
            gains[i] = first + i + 1 == valid ? ramp.fNext : ramp.fPrev + step * (float(first + i) / span);
        float* frames = m_ringBuffer + size_t(slot) * stride;
        for (AkUInt32 c = 0; c < m_numChannels; ++c) {
            float* out = frames + c;
            AkUInt32 i = 0;
            if (c < shared) {
                const float* in = inputs[c] + first;
                for (; i < live; ++i)
                    out[i * stride] = in[i] * gains[i];
            }
            for (; i < block; ++i)
                out[i * stride] = 0.0f;
        }
        first += block;
        m_writeIndex = slot + block == m_ringCapacity ? 0 : slot + block;
    }
    EnterCriticalSection(&m_lock);
    m_fillFrames += m_maxBufferLength;
    LeaveCriticalSection(&m_lock);
    m_primed.store(true);
}

void WasapiBackend::Consume(AkAudioBuffer* buffer, AkRamp ramp)
{
    PushBuffer(buffer, ramp);
    m_consumedThisTick = true;
}

void WasapiBackend::OnFrameEnd()
{
    if (!m_consumedThisTick)
        PushBuffer(nullptr, AkRamp(1.0f, 1.0f));
    m_consumedThisTick = false;
}

AKRESULT WasapiBackend::IsDataNeeded(AkUInt32& count)
{
    EnterCriticalSection(&m_lock);
    count = m_maxBufferLength ? (m_ringCapacity - m_fillFrames) / m_maxBufferLength : 0;
    LeaveCriticalSection(&m_lock);
    const bool failed = m_threadFailed.load();
    // Each dropout event reaches the engine's monitor once no later wake-up
    // can join it, or at once when the thread has ended.
    m_dropouts.Report(m_sinkContext, m_wakeUps.load(), failed);
    return failed ? AK_Fail : AK_Success;
}

AKRESULT WasapiBackend::Start()
{
    if (m_thread != nullptr)
        return AK_Success;

    m_starved.store(false);
    m_threadFailed.store(false);
    m_primed.store(false);
    m_fadeOut.store(false);
    m_endpointBufferFrames.store(0);
    EnterCriticalSection(&m_lock);
    m_readIndex = m_writeIndex = m_fillFrames = 0;
    LeaveCriticalSection(&m_lock);

    RenderStartup* startup = new (std::nothrow) RenderStartup;
    if (startup == nullptr)
        return AK_InsufficientMemory;
    startup->backend = this;
    startup->deviceId = m_deviceId;
    startup->numChannels = m_numChannels;
    startup->sampleRate = m_sampleRate;
    startup->channelMask = m_channelMask;
    startup->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    startup->audioEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    startup->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    startup->fadedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_startup = startup;
    if (startup->stopEvent == nullptr || startup->audioEvent == nullptr || startup->readyEvent == nullptr ||
        startup->fadedEvent == nullptr) {
        startup->references = 1; // no thread will take its share
        StopThread();
        return AK_Fail;
    }
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, ModuleAnchor(),
                            &startup->module)) {
        startup->references = 1;
        StopThread();
        return AK_Fail;
    }
    m_thread = CreateThread(nullptr, 0, RenderThreadProc, startup, 0, nullptr);
    if (m_thread == nullptr) {
        FreeLibrary(startup->module);
        startup->references = 1;
        StopThread();
        return AK_Fail;
    }
    const bool ready = WaitForSingleObject(startup->readyEvent, m_startTimeoutMs) == WAIT_OBJECT_0;
    if (ready && startup->result.load() == AK_Success)
        return AK_Success;

    int starting = RenderStartup::Starting;
    if (!ready && startup->state.compare_exchange_strong(starting, RenderStartup::Abandoned)) {
        // Still opening the endpoint (a hung Activate or Initialize): the
        // thread finishes on its own with the shared block, and the engine's
        // thread waits no longer.
        SetEvent(startup->stopEvent);
        CloseHandle(m_thread);
        m_thread = nullptr;
        m_startup = nullptr;
        Release(startup);
        return AK_Fail;
    }
    // A success that arrives after the wait gave up still counts as a failed start.
    const AkInt32 result = startup->result.load();
    StopThread();
    return result == AK_Success ? AK_Fail : AKRESULT(result);
}

void WasapiBackend::FadeOutBeforeStop()
{
    const UINT32 bufferFrames = m_endpointBufferFrames.load();
    if (m_thread == nullptr || m_startup == nullptr || bufferFrames == 0 || !m_primed.load())
        return;
    // The faded frames go in behind what the endpoint already holds: at most
    // two of its buffers and a margin until they have played.
    const AkUInt64 bufferMs = m_sampleRate ? AkUInt64(bufferFrames) * 1000 / m_sampleRate : 0;
    const DWORD boundMs = DWORD(std::min<AkUInt64>(2 * bufferMs + 20, 250));
    m_fadeOut.store(true);
    WaitForSingleObject(m_startup->fadedEvent, boundMs);
}

void WasapiBackend::StopThread()
{
    FadeOutBeforeStop();
    if (m_startup != nullptr && m_startup->stopEvent != nullptr)
        SetEvent(m_startup->stopEvent);
    if (m_thread != nullptr) {
        // A thread past its start-up only waits on its events: it ends at once.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
        // Nothing can join the thread's last dropouts any more.
        m_dropouts.Report(m_sinkContext, m_wakeUps.load(), true);
    }
    if (m_startup != nullptr) {
        Release(m_startup);
        m_startup = nullptr;
    }
}

void WasapiBackend::Release(RenderStartup* startup)
{
    if (startup->references.fetch_sub(1) != 1)
        return;
    for (HANDLE event : {startup->readyEvent, startup->audioEvent, startup->stopEvent, startup->fadedEvent})
        if (event != nullptr)
            CloseHandle(event);
    delete startup;
}

void WasapiBackend::Close(AK::IAkPluginMemAlloc* allocator)
{
    StopThread();
    if (m_ringBuffer != nullptr)
        AK_PLUGIN_FREE(allocator, m_ringBuffer);
    m_ringBuffer = nullptr;
}

DWORD WINAPI WasapiBackend::RenderThreadProc(LPVOID parameter)
{
    RenderStartup* startup = static_cast<RenderStartup*>(parameter);
    const HMODULE module = startup->module;
    RunRenderThread(startup);
    // The last code of ours this thread runs: the module may be unloaded the
    // moment the reference goes, so it goes as the thread ends.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void WasapiBackend::RunRenderThread(RenderStartup* startup)
{
    // Audio work for the multimedia class scheduler, as every WASAPI player
    // registers it; without the service the thread runs at normal priority.
    DWORD taskIndex = 0;
    const HANDLE mmcss = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    const bool comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    AKRESULT result = AK_Fail;
    bool claimed = false;
    {
        // Released in reverse order of declaration: render client, audio
        // client, endpoint, enumerator.
        ComSlot<IMMDeviceEnumerator> enumerator;
        ComSlot<IMMDevice> endpoint;
        ComSlot<IAudioClient> client;
        ComSlot<IAudioRenderClient> render;
        UINT32 bufferFrames = 0;
        if (comInitialized)
            result = OpenStream(*startup, enumerator.Put(), endpoint.Put(), client.Put(), render.Put(), bufferFrames);
        startup->result.store(result);
        SetEvent(startup->readyEvent);
        // From here on the backend is this thread's to use, unless Start gave up on it.
        int starting = RenderStartup::Starting;
        claimed = startup->state.compare_exchange_strong(starting, RenderStartup::Running);
        if (result == AK_Success) {
            if (claimed)
                result = startup->backend->RenderLoop(*startup, client.Get(), render.Get(), bufferFrames);
            client->Stop();
        }
    }
    if (comInitialized)
        CoUninitialize();
    if (mmcss != nullptr)
        AvRevertMmThreadCharacteristics(mmcss);
    // A failure that nobody asked for: the engine learns of it through IsDataNeeded.
    if (claimed && result != AK_Success && WaitForSingleObject(startup->stopEvent, 0) != WAIT_OBJECT_0) {
        startup->backend->m_threadFailed.store(true);
        startup->backend->m_sinkContext->SignalAudioThread();
    }
    Release(startup);
}

AKRESULT WasapiBackend::OpenStream(const RenderStartup& startup, IMMDeviceEnumerator** enumerator,
                                   IMMDevice** endpoint, IAudioClient** client, IAudioRenderClient** render,
                                   UINT32& bufferFrames)
{
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(enumerator))))
        return AK_Fail;
    *endpoint = FindEndpoint(*enumerator, startup.deviceId);
    if (*endpoint == nullptr)
        return AK_DeviceNotFound;
    if (FAILED((*endpoint)->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client))))
        return AK_Fail;

    WAVEFORMATEXTENSIBLE format = StreamFormat(startup.numChannels, startup.sampleRate, startup.channelMask);
    if (FAILED((*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, 0, 0,
                                     reinterpret_cast<WAVEFORMATEX*>(&format), nullptr)))
        return AK_DeviceNotCompatible;
    if (FAILED((*client)->SetEventHandle(startup.audioEvent)))
        return AK_DeviceNotCompatible;
    if (FAILED((*client)->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(render))))
        return AK_DeviceNotCompatible;
    if (FAILED((*client)->GetBufferSize(&bufferFrames)))
        return AK_Fail;

    // Prime the endpoint with one buffer of silence, then start it.
    BYTE* data = nullptr;
    if (FAILED((*render)->GetBuffer(bufferFrames, &data)) ||
        FAILED((*render)->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT)) || FAILED((*client)->Start()))
        return AK_Fail;
    return AK_Success;
}

AKRESULT WasapiBackend::RenderLoop(const RenderStartup& startup, IAudioClient* client, IAudioRenderClient* render,
                                   UINT32 bufferFrames)
{
    const size_t frameBytes = size_t(m_numChannels) * sizeof(float);
    m_endpointBufferFrames.store(bufferFrames);
    // After a fade-out: frames the endpoint must still play before the faded
    // ones are out. And what the endpoint held after the last wake-up (the
    // priming buffer at first).
    bool fading = false;
    AkUInt64 untilFaded = 0;
    UINT32 lastPadding = bufferFrames;
    // Time is the performance counter's: the measure of a dropout's length
    // and of the endpoint's silences, which pause the stream and then lose it.
    LARGE_INTEGER counterFrequency;
    QueryPerformanceFrequency(&counterFrequency);
    const AkUInt64 frequency = counterFrequency.QuadPart > 0 ? AkUInt64(counterFrequency.QuadPart) : 1;
    const AkUInt64 pauseTicks = SilenceBoundMs(bufferFrames, m_sampleRate, kSilentEndpointBuffers,
                                               kSilentEndpointMs, kSilentEndpointMostMs) * frequency / 1000;
    const AkUInt64 lossTicks = SilenceBoundMs(bufferFrames, m_sampleRate, kLostEndpointBuffers, kLostEndpointMs,
                                              kLostEndpointMostMs) * frequency / 1000;
    // The last wake-up (the stream's start at first), and their count.
    AkUInt64 lastWake = CounterNow();
    AkUInt64 wakeUps = m_wakeUps.load();
    // A silence past the pause bound, and whether it went into the log (the
    // stream primed and not fading), so that its length joins it when events
    // come again.
    bool paused = false;
    bool pauseNoted = false;
    for (;;) {
        // The stop event is listed first, so it wins when both are set.
        HANDLE events[] = {startup.stopEvent, startup.audioEvent};
        const DWORD wait = WaitForMultipleObjects(2, events, FALSE, kEventWaitMs);
        if (wait == WAIT_OBJECT_0)
            return AK_Success;
        const bool dropoutsCount = m_primed.load() && !fading && !m_fadeOut.load();
        if (wait == WAIT_TIMEOUT) {
            // An endpoint whose clock has stopped (paused by the system, or
            // unplugged without an error) sets no event.
            const AkUInt64 now = CounterNow();
            const AkUInt64 silent = now > lastWake ? now - lastWake : 0;
            if (silent >= lossTicks)
                return AK_Fail;
            if (!paused && silent >= pauseTicks) {
                // One dropout, however long the pause lasts; its length is
                // known once the endpoint plays again.
                paused = true;
                pauseNoted = dropoutsCount;
                if (pauseNoted && m_dropouts.Note(0, wakeUps))
                    m_starved.store(true);
            }
            continue;
        }
        if (wait != WAIT_OBJECT_0 + 1)
            return AK_Fail;

        UINT32 padding = 0;
        if (FAILED(client->GetCurrentPadding(&padding)))
            return AK_Fail;
        const AkUInt64 now = CounterNow();
        m_wakeUps.store(++wakeUps);
        // The silence the endpoint played since the last wake-up: the time gone
        // by less what it played of the frames it then held (all of them, when
        // it is found empty).
        const AkUInt64 elapsed = TicksToFrames(now > lastWake ? now - lastWake : 0, frequency, m_sampleRate);
        const AkUInt64 played = lastPadding > padding ? lastPadding - padding : 0;
        const AkUInt64 gap = elapsed > played ? elapsed - played : 0;
        lastWake = now;
        if (paused) {
            paused = false;
            if (pauseNoted)
                m_dropouts.AddFrames(gap);
        } else if (padding == 0 && gap > 0 && dropoutsCount) {
            // The endpoint ran dry: this thread came late and the endpoint
            // played `gap` frames of silence. Found empty with no time left
            // over, it has only taken all it was given in time (Wine's
            // endpoint does so at every period).
            if (m_dropouts.Note(gap, wakeUps))
                m_starved.store(true);
        }
        if (fading) {
            // What the endpoint played since it was last asked.
            untilFaded = untilFaded > played ? untilFaded - played : 0;
            if (untilFaded == 0)
                SetEvent(startup.fadedEvent);
        }
        // An endpoint that claims more padding than its buffer holds wraps this
        // round, and GetBuffer's refusal then ends the thread as a render error.
        const UINT32 free = bufferFrames - padding;
        lastPadding = padding;
        if (free == 0)
            continue;
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(free, &data)) || data == nullptr)
            return AK_Fail;
        float* out = reinterpret_cast<float*>(data);
        UINT32 taken = 0;
        if (!fading) {
            taken = TakeFrames(out, free);
            if (m_fadeOut.load()) {
                // The stream is stopping: these frames fade to silence (frame i
                // of n at (n - 1 - i) / n, the last exactly 0), then only silence.
                for (UINT32 i = 0; i < taken; ++i) {
                    const float gain = float(taken - 1 - i) / float(taken);
                    for (AkUInt32 c = 0; c < m_numChannels; ++c)
                        out[size_t(i) * m_numChannels + c] *= gain;
                }
                fading = true;
                untilFaded = AkUInt64(padding) + taken;
            } else if (taken < free && m_primed.load()) {
                m_starved.store(true);
            }
        }
        if (taken < free)
            std::memset(data + taken * frameBytes, 0, (free - taken) * frameBytes);
        if (FAILED(render->ReleaseBuffer(free, 0)))
            return AK_Fail;
        lastPadding += free;
        m_sinkContext->SignalAudioThread();
    }
}

UINT32 WasapiBackend::TakeFrames(float* out, UINT32 frames)
{
    EnterCriticalSection(&m_lock);
    const UINT32 n = std::min<UINT32>(frames, m_fillFrames);
    LeaveCriticalSection(&m_lock);
    // The filled slots are this thread's alone until the fill count gives them
    // back. Ring and stream share the interleaved float layout: whole frames move.
    const UINT32 first = std::min(n, m_ringCapacity - m_readIndex);
    std::memcpy(out, m_ringBuffer + size_t(m_readIndex) * m_numChannels, size_t(first) * m_numChannels * sizeof(float));
    std::memcpy(out + size_t(first) * m_numChannels, m_ringBuffer,
                size_t(n - first) * m_numChannels * sizeof(float));
    m_readIndex = (m_readIndex + n) % m_ringCapacity;
    EnterCriticalSection(&m_lock);
    m_fillFrames -= n;
    LeaveCriticalSection(&m_lock);
    return n;
}
