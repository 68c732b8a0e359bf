// The stand-in's MMDevice side, served from the fake world: an enumerator over
// the world's endpoints, their property stores, and audio clients whose
// shared-mode streams play like a device (see AudioStream).
#include "../testing/FakeWindowsWorld.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace fakewin {

// Plays one device period: up to periodFrames leave the padding, the period is counted and the
// client's event is signalled. While the clock is held nothing happens at all, so periods that
// pass in that time are lost rather than made up later.
void AudioStream::Tick()
{
    // The handle is copied under the stream's lock but signalled after it is released, because
    // SetEvent takes a lock of its own and the thread it wakes will usually want the stream's lock
    // at once.
    HANDLE signal;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (clockHeld)
            return;
        // The comparison keeps the unsigned subtraction from wrapping when less than a period is
        // queued. With periodFrames 480, a padding of 1000 goes to 520, then 40, then 0, and an
        // empty stream still counts its periods.
        padding = padding > periodFrames ? padding - periodFrames : 0;
        ++periods;
        signal = event;
    }
    if (signal != nullptr)
        SetEvent(signal);
}

// Empties the queue at once, without counting a period, signalling the event or changing what was
// recorded in played.
void AudioStream::Drain()
{
    std::lock_guard<std::mutex> guard(lock);
    padding = 0;
}

// Holding does not stop the clock thread; it only makes Tick return early, so after release the
// stream goes on at the next period.
void AudioStream::HoldClock(bool held)
{
    std::lock_guard<std::mutex> guard(lock);
    clockHeld = held;
}

// Counts the frames that ReleaseBuffer has accepted, including those still waiting in the padding.
// The played vector holds interleaved samples, so 960 samples in 2 channels are 480 frames; a
// format with no channels gives 0 instead of a division by zero.
unsigned long long AudioStream::FramesPlayed() const
{
    std::lock_guard<std::mutex> guard(lock);
    return format.Format.nChannels ? played.size() / format.Format.nChannels : 0;
}

UINT32 AudioStream::Padding() const
{
    std::lock_guard<std::mutex> guard(lock);
    return padding;
}

bool AudioStream::Running() const
{
    std::lock_guard<std::mutex> guard(lock);
    return running;
}

// The MMDevice side: an enumerator over the world's endpoints.
namespace {

World& W()
{
    return World::Get();
}

// Copies the text with its terminating null into COM task memory, which the receiver must free
// with CoTaskMemFree. Returns null if the allocation fails, and callers turn that into
// E_OUTOFMEMORY.
LPWSTR TaskMemString(const std::wstring& text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out != nullptr)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return out;
}

// Ownership of the new object passes to the world through Adopt; the callers here only pass on the
// pointer that comes back.
template <class T, class... Args>
T* Make(Args&&... args)
{
    return W().Adopt(std::make_unique<T>(std::forward<Args>(args)...));
}

// The writing end of a stream. GetBuffer opens a packet by setting pendingFrames and ReleaseBuffer
// closes it, moving the samples into played. The stream is shared with the audio client, so it
// stays alive if that client is destroyed first.
class FakeRenderClient : public FakeUnknown<IAudioRenderClient> {
public:
    explicit FakeRenderClient(std::shared_ptr<AudioStream> stream)
        : FakeUnknown(IID_IAudioRenderClient), m_stream(std::move(stream))
    {
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) override
    {
        fakewin::PlatformCall platformCall;
        *ppData = nullptr;
        // An injected failure returns before the stream is touched, so no packet is opened.
        if (auto code = W().Inject("IAudioRenderClient::GetBuffer"))
            return HRESULT(*code);
        std::lock_guard<std::mutex> lock(m_stream->lock);
        // A non-zero count means the last packet was not released yet. A request for 0 frames
        // leaves the count at 0 and so opens nothing.
        if (m_stream->pendingFrames != 0)
            return AUDCLNT_E_OUT_OF_ORDER;
        // Only the free part of the buffer can be asked for: with bufferFrames 960 and padding
        // 480, 480 frames are granted and 481 refused. The subtraction cannot wrap, since
        // ReleaseBuffer adds no more than was granted here and Tick only lowers the padding.
        if (NumFramesRequested > m_stream->bufferFrames - m_stream->padding)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        m_stream->pendingFrames = NumFramesRequested;
        // The memory still holds whatever was there before, as on Windows:
        // here a value no sink writes, so that a frame left unwritten shows.
        auto* samples = reinterpret_cast<float*>(m_stream->endpointBuffer.data());
        std::fill(samples, samples + size_t(NumFramesRequested) * m_stream->format.Format.nChannels,
                  AudioStream::kStaleSample);
        *ppData = m_stream->endpointBuffer.data();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) override
    {
        fakewin::PlatformCall platformCall;
        // The hook runs without the stream's lock, so it may call stream methods that take it, and
        // it runs even when the release then fails.
        if (m_stream->onReleaseBuffer)
            m_stream->onReleaseBuffer();
        // A failure injected here leaves the packet open, so a following GetBuffer is out of order
        // until a release succeeds.
        if (auto code = W().Inject("IAudioRenderClient::ReleaseBuffer"))
            return HRESULT(*code);
        std::lock_guard<std::mutex> lock(m_stream->lock);
        // Fewer frames than requested may be released, even 0, which closes the packet without
        // playing anything. Too many are refused and the packet stays open.
        if (NumFramesWritten > m_stream->pendingFrames)
            return AUDCLNT_E_INVALID_SIZE;
        const size_t samples = size_t(NumFramesWritten) * m_stream->format.Format.nChannels;
        const auto* data = reinterpret_cast<const float*>(m_stream->endpointBuffer.data());
        // With the silent flag the buffer's content is ignored and zeros are recorded, so the
        // stale fill from GetBuffer does not reach played. Note that silentFrames counts frames
        // while played grows by samples.
        if (dwFlags & AUDCLNT_BUFFERFLAGS_SILENT) {
            m_stream->played.insert(m_stream->played.end(), samples, 0.0f);
            m_stream->silentFrames += NumFramesWritten;
        } else {
            m_stream->played.insert(m_stream->played.end(), data, data + samples);
        }
        // The padding grows by what was written, not by what was requested.
        m_stream->padding += NumFramesWritten;
        m_stream->pendingFrames = 0;
        return S_OK;
    }

private:
    std::shared_ptr<AudioStream> m_stream;
};

// An endpoint's audio client: the mix format, and a shared-mode stream that
// plays like a device once started.
class FakeAudioClient : public FakeUnknown<IAudioClient> {
public:
    // The stream is registered with the world on creation, so it is listed there even if
    // Initialize is never called. An endpoint without an identifier gives the stream an empty one.
    explicit FakeAudioClient(const Endpoint& endpoint)
        : FakeUnknown(IID_IAudioClient), m_endpoint(endpoint), m_stream(std::make_shared<AudioStream>())
    {
        m_stream->endpointId = endpoint.id.value_or(std::wstring());
        W().AddStream(m_stream);
    }
    // The clock thread uses this object's members, and destroying a std::thread that is still
    // joinable terminates the program, so the thread must be joined first.
    ~FakeAudioClient() override { StopClock(); }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                         REFERENCE_TIME hnsBufferDuration, REFERENCE_TIME hnsPeriodicity,
                                         const WAVEFORMATEX* pFormat, const GUID* AudioSessionGuid) override
    {
        fakewin::PlatformCall platformCall;
        // The delay comes before the lock is taken, so other threads can still query the stream
        // during a slow Initialize. It also applies to calls that then fail.
        if (m_endpoint.initializeDelayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_endpoint.initializeDelayMs));
        if (auto code = W().Inject("IAudioClient::Initialize"))
            return HRESULT(*code);
        if (pFormat == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(m_stream->lock);
        // A stream is initialised once. The failures above leave the flag unset, so the caller may
        // try again on the same client.
        if (m_stream->initialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        m_stream->initialized = true;
        m_stream->shareMode = ShareMode;
        m_stream->flags = StreamFlags;
        m_stream->bufferDuration = hnsBufferDuration;
        m_stream->periodicity = hnsPeriodicity;
        // A plain WAVEFORMATEX may sit in a block of just its own size, so copying the extensible
        // size for every format would read past its end.
        const size_t size = pFormat->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE)
                                                                          : sizeof(WAVEFORMATEX);
        std::memcpy(&m_stream->format, pFormat, size);
        m_stream->sessionGiven = AudioSessionGuid != nullptr;
        m_stream->bufferFrames = m_endpoint.bufferFrames;
        m_stream->periodFrames = m_endpoint.periodFrames;
        // Sized in bytes for the whole buffer: 960 frames with a block alignment of 8 take 7680
        // bytes.
        m_stream->endpointBuffer.assign(size_t(m_endpoint.bufferFrames) * pFormat->nBlockAlign, 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IAudioClient::GetBufferSize"))
            return HRESULT(*code);
        std::lock_guard<std::mutex> lock(m_stream->lock);
        if (!m_stream->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *pNumBufferFrames = m_stream->bufferFrames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IAudioClient::GetCurrentPadding"))
            return HRESULT(*code);
        std::lock_guard<std::mutex> lock(m_stream->lock);
        if (!m_stream->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *pNumPaddingFrames = m_stream->padding;
        return S_OK;
    }
    // Reads only the endpoint's description, so it needs neither the stream's lock nor an earlier
    // Initialize. The caller frees the result with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IAudioClient::GetMixFormat"))
            return HRESULT(*code);
        // For a plain format the block ends after the WAVEFORMATEX part, so the fields beyond
        // Format may be written only in the extensible case below.
        const size_t size = m_endpoint.extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        auto* format = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(size));
        if (format == nullptr)
            return E_OUTOFMEMORY;
        std::memset(format, 0, size);
        WAVEFORMATEX& f = format->Format;
        f.wFormatTag = m_endpoint.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_IEEE_FLOAT;
        f.nChannels = m_endpoint.channels;
        f.nSamplesPerSec = 48000;
        f.wBitsPerSample = 32;
        // Four bytes for each 32-bit float sample: 2 channels give 8 bytes a frame and 384000
        // bytes a second.
        f.nBlockAlign = WORD(4 * m_endpoint.channels);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        if (m_endpoint.extensible) {
            f.cbSize = m_endpoint.cbSize;
            format->Samples.wValidBitsPerSample = 32;
            format->dwChannelMask = m_endpoint.channelMask;
        }
        *ppDeviceFormat = &format->Format;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override
    {
        fakewin::PlatformCall platformCall;
        // Runs before the injection check and outside the stream's lock, so it sees the stream not
        // yet marked as running by this call.
        if (m_endpoint.onStart)
            m_endpoint.onStart();
        if (auto code = W().Inject("IAudioClient::Start"))
            return HRESULT(*code);
        {
            std::lock_guard<std::mutex> lock(m_stream->lock);
            if (!m_stream->initialized)
                return AUDCLNT_E_NOT_INITIALIZED;
            // An event-driven stream must have its handle before it starts, or Tick would have
            // nothing to signal.
            if ((m_stream->flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && m_stream->event == nullptr)
                return AUDCLNT_E_EVENTHANDLE_NOT_SET;
            // This also protects m_clock: assigning a new thread over one that is still joinable
            // would terminate the program.
            if (m_stream->running)
                return AUDCLNT_E_NOT_STOPPED;
            m_stream->running = true;
        }
        // Without pacing no thread is made, and the padding falls only when something else calls
        // Tick or Drain.
        if (m_endpoint.paced)
            m_clock = std::thread([this] { RunClock(); });
        return S_OK;
    }
    // An injected failure leaves the clock running. Otherwise stopping succeeds even if the stream
    // was never started, and it keeps the padding and the recorded samples.
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IAudioClient::Stop"))
            return HRESULT(*code);
        StopClock();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IAudioClient::SetEventHandle"))
            return HRESULT(*code);
        std::lock_guard<std::mutex> lock(m_stream->lock);
        if (!m_stream->initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        m_stream->event = eventHandle;
        return S_OK;
    }
    // Each successful call makes a new render client on the same stream, so all of them share one
    // pendingFrames and one padding.
    HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override
    {
        fakewin::PlatformCall platformCall;
        *ppv = nullptr;
        if (auto code = W().Inject("IAudioClient::GetService"))
            return HRESULT(*code);
        if (!IsEqualGUID(riid, IID_IAudioRenderClient))
            return E_NOINTERFACE;
        {
            std::lock_guard<std::mutex> lock(m_stream->lock);
            if (!m_stream->initialized)
                return AUDCLNT_E_NOT_INITIALIZED;
        }
        *ppv = static_cast<IAudioRenderClient*>(Make<FakeRenderClient>(m_stream));
        return S_OK;
    }

private:
    // The endpoint's own clock: one period at a time at the stream's rate.
    void RunClock()
    {
        UINT32 rate;
        {
            std::lock_guard<std::mutex> lock(m_stream->lock);
            // The fallback rate avoids a division by zero below.
            rate = m_stream->format.Format.nSamplesPerSec ? m_stream->format.Format.nSamplesPerSec : 48000;
        }
        // For example, 480 frames at 48000 Hz are 10,000,000 ns, or 10 ms. The LL constant makes
        // the product 64-bit; in 32 bits it would overflow.
        const auto period = std::chrono::nanoseconds(1000000000LL * m_endpoint.periodFrames / rate);
        // Deadlines are added up from this start rather than from each wake-up, so a late wake-up
        // does not slow the clock down over time.
        auto next = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(m_clockLock);
        while (!m_stopClock) {
            next += period;
            // The wait gives up m_clockLock while it sleeps. It returns true only if a stop was
            // asked for; false means a full period has passed.
            if (m_clockChanged.wait_until(lock, next, [this] { return m_stopClock; }))
                break;
            // Tick takes the stream's lock while m_clockLock is held. Code that holds the stream's
            // lock must therefore not go on to take m_clockLock, or the two could deadlock.
            m_stream->Tick();
        }
    }
    void StopClock()
    {
        {
            // Setting the flag under the lock keeps the clock thread from missing the notification
            // between checking the flag and going to sleep.
            std::lock_guard<std::mutex> lock(m_clockLock);
            m_stopClock = true;
        }
        m_clockChanged.notify_all();
        // Neither lock may be held during the join: the thread needs m_clockLock to wake and the
        // stream's lock to finish a Tick. An unpaced or never started stream has no thread to
        // join.
        if (m_clock.joinable())
            m_clock.join();
        std::lock_guard<std::mutex> lock(m_stream->lock);
        m_stream->running = false;
        // Cleared only after the join, so the old thread is sure to have seen it. Left set, it
        // would end the next Start's clock at once.
        m_stopClock = false;
    }

    // A copy taken at activation, so later changes to the world's endpoint do not reach this
    // client.
    Endpoint m_endpoint;
    std::shared_ptr<AudioStream> m_stream;
    std::thread m_clock;
    std::mutex m_clockLock;
    std::condition_variable m_clockChanged;
    bool m_stopClock = false;
};

class FakePropertyStore : public FakeUnknown<IPropertyStore> {
public:
    explicit FakePropertyStore(const Endpoint& endpoint) : FakeUnknown(IID_IUnknown), m_endpoint(endpoint) {}
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IPropertyStore::GetValue"))
            return HRESULT(*code);
        // Makes the value VT_EMPTY first, so every return below leaves the caller something that
        // can be passed to PropVariantClear.
        PropVariantInit(pv);
        // A property the store lacks reads as VT_EMPTY with S_OK.
        if (!IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) || key.pid != PKEY_Device_FriendlyName.pid ||
            !m_endpoint.friendlyName)
            return S_OK;
        // Lets a test offer a friendly name of the wrong type, which succeeds with a number, so
        // the caller has to check vt before reading a string.
        if (!m_endpoint.friendlyNameIsString) {
            pv->vt = VT_UI4;
            pv->ulVal = 7;
            return S_OK;
        }
        // The type is set only once the string exists, so a failed allocation leaves the value
        // VT_EMPTY. On success PropVariantClear frees the string.
        pv->pwszVal = TaskMemString(*m_endpoint.friendlyName);
        if (pv->pwszVal == nullptr)
            return E_OUTOFMEMORY;
        pv->vt = VT_LPWSTR;
        return S_OK;
    }

private:
    Endpoint m_endpoint;
};

// A device holds a copy of its endpoint and passes it on to what it makes. Each Activate gives a
// new audio client with its own stream.
class FakeDevice : public FakeUnknown<IMMDevice> {
public:
    explicit FakeDevice(const Endpoint& endpoint) : FakeUnknown(IID_IUnknown), m_endpoint(endpoint) {}
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** ppInterface) override
    {
        fakewin::PlatformCall platformCall;
        *ppInterface = nullptr;
        if (auto code = W().Inject("IMMDevice::Activate"))
            return HRESULT(*code);
        if (!IsEqualGUID(iid, IID_IAudioClient))
            return E_NOINTERFACE;
        *ppInterface = static_cast<IAudioClient*>(Make<FakeAudioClient>(m_endpoint));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** ppProperties) override
    {
        fakewin::PlatformCall platformCall;
        *ppProperties = nullptr;
        if (auto code = W().Inject("IMMDevice::OpenPropertyStore"))
            return HRESULT(*code);
        *ppProperties = Make<FakePropertyStore>(m_endpoint);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override
    {
        fakewin::PlatformCall platformCall;
        *ppstrId = nullptr;
        if (auto code = W().Inject("IMMDevice::GetId"))
            return HRESULT(*code);
        // An endpoint without an identifier fails here, which is different from one whose
        // identifier is an empty string.
        if (!m_endpoint.id)
            return E_FAIL;
        *ppstrId = TaskMemString(*m_endpoint.id);
        return *ppstrId ? S_OK : E_OUTOFMEMORY;
    }

private:
    Endpoint m_endpoint;
};

// A snapshot of the endpoints listed at enumeration: count and indices stay the same even if the
// world's endpoints change afterwards.
class FakeCollection : public FakeUnknown<IMMDeviceCollection> {
public:
    explicit FakeCollection(std::vector<Endpoint> endpoints)
        : FakeUnknown(IID_IUnknown), m_endpoints(std::move(endpoints))
    {
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override
    {
        fakewin::PlatformCall platformCall;
        if (auto code = W().Inject("IMMDeviceCollection::GetCount"))
            return HRESULT(*code);
        *pcDevices = UINT(m_endpoints.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override
    {
        fakewin::PlatformCall platformCall;
        *ppDevice = nullptr;
        if (auto code = W().Inject("IMMDeviceCollection::Item"))
            return HRESULT(*code);
        if (nDevice >= m_endpoints.size())
            return E_INVALIDARG;
        *ppDevice = Make<FakeDevice>(m_endpoints[nDevice]);
        return S_OK;
    }

private:
    std::vector<Endpoint> m_endpoints;
};

class FakeEnumerator : public FakeUnknown<IMMDeviceEnumerator> {
public:
    FakeEnumerator() : FakeUnknown(IID_IMMDeviceEnumerator) {}
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                 IMMDeviceCollection** ppDevices) override
    {
        fakewin::PlatformCall platformCall;
        *ppDevices = nullptr;
        if (auto code = W().Inject("IMMDeviceEnumerator::EnumAudioEndpoints"))
            return HRESULT(*code);
        std::vector<Endpoint> listed;
        // The world has only render endpoints, so asking for capture gives an empty collection and
        // S_OK. An active endpoint needs the active bit in the mask, an inactive one any other
        // bit: a mask of 1 lists only active endpoints, 0xF lists both kinds.
        if (dataFlow == eRender || dataFlow == eAll)
            for (const Endpoint& endpoint : W().Endpoints())
                if (endpoint.active ? (dwStateMask & DEVICE_STATE_ACTIVE) != 0 : (dwStateMask & ~DWORD(1)) != 0)
                    listed.push_back(endpoint);
        *ppDevices = Make<FakeCollection>(std::move(listed));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole, IMMDevice** ppEndpoint) override
    {
        fakewin::PlatformCall platformCall;
        *ppEndpoint = nullptr;
        if (auto code = W().Inject("IMMDeviceEnumerator::GetDefaultAudioEndpoint"))
            return HRESULT(*code);
        const std::vector<Endpoint> endpoints = W().Endpoints();
        const int index = W().DefaultEndpoint();
        // List and index come from two separate calls, so the index is checked against this copy
        // of the list. A negative index, or an inactive default endpoint, reads as no default
        // device.
        if (dataFlow != eRender || index < 0 || size_t(index) >= endpoints.size() || !endpoints[size_t(index)].active)
            return E_NOTFOUND;
        *ppEndpoint = Make<FakeDevice>(endpoints[size_t(index)]);
        return S_OK;
    }
};

} // namespace

// Entry point for the classes above: the world gets a factory that makes a new enumerator per
// request, and devices, clients and streams all follow from it.
void RegisterMMDeviceEnumerator(World& world)
{
    world.RegisterClass(
        CLSID_MMDeviceEnumerator,
        [](REFIID riid, void** ppv) -> HRESULT {
            // Either identifier can be answered with the same pointer, because IMMDeviceEnumerator
            // derives from IUnknown.
            if (!IsEqualGUID(riid, IID_IMMDeviceEnumerator) && !IsEqualGUID(riid, IID_IUnknown))
                return E_NOINTERFACE;
            *ppv = static_cast<IMMDeviceEnumerator*>(Make<FakeEnumerator>());
            return S_OK;
        },
        L"Both");
}

} // namespace fakewin
