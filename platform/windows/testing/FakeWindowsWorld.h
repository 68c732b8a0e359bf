// The fake Windows behind the stand-in: registry keys and values, registered
// COM classes, audio endpoints and the foreground window, set up by each test
// and reset between tests. Any stand-in call can be made to fail, and the
// world counts what must balance: COM references per object, CoInitializeEx
// against CoUninitialize per thread, CoTaskMem blocks and open registry keys.
#pragma once

#include <WindowsStandIn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fakewin {

// Base of every fake COM object: an atomic reference count that the world can
// read. The world owns the objects, so a release below zero is counted rather
// than crashing.
class FakeComObject {
public:
    FakeComObject();
    virtual ~FakeComObject() = default;
    long Refs() const { return m_refs.load(); }

protected:
    ULONG AddRefImpl();
    ULONG ReleaseImpl();

private:
    std::atomic<long> m_refs{1};
    // An object made inside an apartment lives in code that the apartment's
    // end may unload: its last Release must come before that end.
    const bool m_madeInApartment;
};

// IUnknown for one interface, identified by `iid`.
template <class Interface>
class FakeUnknown : public Interface, public FakeComObject {
public:
    explicit FakeUnknown(const IID& iid) : m_iid(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, m_iid)) {
            AddRef();
            *ppvObject = static_cast<Interface*>(this);
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

private:
    IID m_iid;
};

// An audio render endpoint as the MMDevice enumerator reports it.
struct Endpoint {
    std::optional<std::wstring> id = L"{0.0.0.00000000}.{endpoint}"; // none: GetId fails
    std::optional<std::wstring> friendlyName = L"Speakers";           // none: no such property
    bool friendlyNameIsString = true;                                 // false: a VT_UI4 value instead
    bool active = true;
    WORD channels = 2;
    bool extensible = true;
    WORD cbSize = 22; // of an extensible format
    DWORD channelMask = 0x3;
    // The shared-mode stream: buffer size and device period in frames; a paced
    // stream drains from a thread of its own at the stream's rate, otherwise a
    // test moves it one period at a time with AudioStream::Tick.
    UINT32 bufferFrames = 1056;
    UINT32 periodFrames = 480;
    bool paced = true;
    // IAudioClient::Initialize takes this long, as a slow device can.
    unsigned initializeDelayMs = 0;
    // IAudioClient::Start runs this first, on the calling thread: a test can
    // hold a device's start there for as long as it likes, as a hung one.
    std::function<void()> onStart;
};

// One audio client's stream: what it was asked for and what it played. The
// endpoint drains `padding` by one period per period and sets the client's
// event each time.
struct AudioStream {
    mutable std::mutex lock;
    bool initialized = false;
    AUDCLNT_SHAREMODE shareMode = AUDCLNT_SHAREMODE_SHARED;
    DWORD flags = 0;
    REFERENCE_TIME bufferDuration = -1;
    REFERENCE_TIME periodicity = -1;
    WAVEFORMATEXTENSIBLE format{};
    bool sessionGiven = false;
    HANDLE event = nullptr;
    bool running = false;
    UINT32 bufferFrames = 0;
    UINT32 periodFrames = 0;
    UINT32 padding = 0;
    UINT32 pendingFrames = 0; // acquired by GetBuffer, not yet released
    std::vector<BYTE> endpointBuffer;
    std::wstring endpointId; // id string of the endpoint whose audio client this is
    std::vector<float> played; // every released frame, interleaved; silent ones as zeros
    unsigned long long silentFrames = 0;
    unsigned long long periods = 0;
    bool clockHeld = false;

    // Runs at the start of every ReleaseBuffer, on the render thread, outside
    // the stream's lock; set it before the stream runs.
    std::function<void()> onReleaseBuffer;
    // What GetBuffer leaves in the memory it hands out.
    static constexpr float kStaleSample = -7777.0f;

    // One device period: the padding drains by a period and the event is set.
    void Tick();
    // The endpoint plays all it holds without waking the client, as when the
    // render thread was late: the next wake-up finds the padding at 0.
    void Drain();
    // While held, the endpoint's clock stands still, as a paused device's:
    // its periods neither drain the padding nor set the event.
    void HoldClock(bool held);
    // Read under the stream's lock, for tests running beside the render thread.
    unsigned long long FramesPlayed() const;
    UINT32 Padding() const;
    bool Running() const;
};

// Counts, per thread, the fake platform calls in progress. A test that makes
// the program's own allocations throw lets the platform's through: Windows
// and a driver never throw into their caller.
class PlatformCall {
public:
    PlatformCall()
    {
        ++Depth();
        if (OnForeignThread())
            ForeignCalls().fetch_add(1);
    }
    ~PlatformCall() { --Depth(); }
    PlatformCall(const PlatformCall&) = delete;
    PlatformCall& operator=(const PlatformCall&) = delete;
    static bool Inside() { return Depth() > 0; }

    // A thread the platform did not create (a native thread under Wine, such
    // as an audio server's): any Windows call made on it is counted, and a
    // test fails on the count.
    static bool& OnForeignThread()
    {
        thread_local bool foreign = false;
        return foreign;
    }
    static std::atomic<long>& ForeignCalls()
    {
        static std::atomic<long> calls{0};
        return calls;
    }

private:
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
};

class World {
public:
    static World& Get();

    // Back to an empty machine: no keys, no classes, no endpoints, no failures,
    // counters at zero. Every fake object is destroyed.
    void Reset();

    // Registry. `path` is relative to `root` (HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT);
    // an empty value name is the key's default value.
    void CreateKey(HKEY root, const std::wstring& path);
    void SetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
                  const std::vector<BYTE>& data);
    void SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text,
                   DWORD type = REG_SZ);
    void SetDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);

    // COM classes: CoCreateInstance calls `create` with the asked interface.
    // `threadingModel` "Apartment" classes answer E_NOINTERFACE to callers in
    // the multithreaded apartment, as Windows does for an interface without a
    // proxy. The MMDevice enumerator is registered by Reset.
    using ClassFactory = std::function<HRESULT(REFIID riid, void** ppv)>;
    void RegisterClass(const CLSID& clsid, ClassFactory create, const std::wstring& threadingModel = L"Apartment");

    // Takes ownership of a fake object for the world's life (till Reset).
    template <class T>
    T* Adopt(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        std::lock_guard<std::mutex> lock(m_lock);
        m_objects.push_back(std::move(object));
        return raw;
    }

    // Endpoints, in enumeration order; the default is an index or -1 for none.
    void AddEndpoint(const Endpoint& endpoint);
    void SetDefaultEndpoint(int index);
    std::vector<Endpoint> Endpoints() const;
    int DefaultEndpoint() const;
    // The stream of every audio client activated since the last Reset, in order.
    std::vector<std::shared_ptr<AudioStream>> Streams() const;
    void AddStream(const std::shared_ptr<AudioStream>& stream);

    // Window manager.
    void SetForegroundWindow(HWND window) { m_foreground = window; }
    HWND Foreground() const { return m_foreground; }
    static HWND Desktop() { return reinterpret_cast<HWND>(ULONG_PTR(0x10010)); }

    // Failure injection, by the call's name ("RegOpenKeyExW", "CoCreateInstance",
    // "IMMDevice::GetId", ...). Calls are counted per name from the last Reset;
    // `nth` is the 0-based index of the call to fail, counted from now.
    void FailCall(const std::string& call, long code, unsigned nth = 0);
    // Every call from the nth one on fails.
    void FailCallsFrom(const std::string& call, long code, unsigned nth = 0);
    // The error to return for this call, if it is to fail; counts the call.
    std::optional<long> Inject(const std::string& call);
    unsigned Calls(const std::string& call) const;

    // Accounting.
    long LiveComReferences() const; // over every fake object
    long BadReleases() const { return m_badReleases.load(); }
    long OutstandingComInits() const { return m_outstandingComInits.load(); }
    long BadCoUninitializes() const { return m_badUninits.load(); }
    // Last Releases of objects made inside an apartment, made once the
    // releasing thread's apartment had ended.
    long ReleasesAfterApartment() const { return m_releasesAfterApartment.load(); }
    size_t LiveCoTaskMemBlocks() const;
    long BadCoTaskMemFrees() const { return m_badTaskMemFrees.load(); }
    long OpenRegistryKeys() const { return m_openKeys.load(); }
    // Threads, events and critical sections created and not yet closed or
    // deleted, and CloseHandle calls with a handle that is not open.
    long LiveThreads() const;
    // Threads still running, their handles closed or not (closing a thread
    // handle does not end or join the thread).
    long RunningThreads() const;
    // Threads registered with the multimedia class scheduler and not reverted,
    // their task names, and reverts refused (another thread's, or unknown).
    long LiveMmcssRegistrations() const;
    std::vector<std::wstring> MmcssTasks() const;
    long BadMmcssReverts() const;
    long LiveEvents() const;
    // References to the plug-in's module taken with GetModuleHandleExW and not
    // yet given back (FreeLibrary, FreeLibraryAndExitThread), and pins, which
    // keep it loaded for good.
    long ModuleReferences() const;
    long ModulePins() const;
    long LiveCriticalSections() const;
    long BadCloseHandles() const;
    // Waits given a handle that is not open, or whose handle was closed while
    // they waited; such a wait fails.
    long BadWaitHandles() const;
    // The time-out of every wait the calling thread made since the last Reset,
    // in order.
    std::vector<DWORD> ThreadWaitTimeouts() const;
    // Runs `hook` on the calling thread once its next wait has timed out,
    // just before that wait returns WAIT_TIMEOUT: what the hook does happens
    // between the time-out and whatever the waiter does next.
    void OnThisThreadsNextWaitTimeout(std::function<void()> hook);

    // Windows calls made on threads marked foreign (PlatformCall).
    long CallsFromForeignThreads() const { return PlatformCall::ForeignCalls().load(); }

    // The calling thread's message queue, as a window of its own would receive:
    // `handler` runs on this thread when its message is dispatched. Posting
    // creates the queue; a thread that never pumps never runs the handler.
    void PostToOwnWindow(std::function<void()> handler);
    // Messages posted to the calling thread and not yet dispatched.
    size_t PendingMessages() const;

    // The performance counter (QueryPerformanceCounter, kCounterFrequency
    // ticks a second) follows the steady clock, unless a test holds it: then
    // it stands still, and moves only as the test advances it, like time that
    // passed while a thread slept. Reset lets it run again.
    static constexpr long long kCounterFrequency = 10000000;
    void HoldPerformanceCounter();
    void AdvancePerformanceCounter(std::chrono::microseconds time);

    // Apartment of the calling thread: its CoInitializeEx depth and model.
    static int ThreadComDepth();
    static bool ThreadInMta();
    // CoInitializeEx calls the calling thread has made, ever.
    static unsigned ThreadComInitCalls();

    // Internal state shared with the stand-in's functions.
    struct Impl;
    Impl& impl() { return *m_impl; }
    std::mutex& lock() const { return m_lock; }
    std::atomic<long> m_badReleases{0};
    std::atomic<long> m_outstandingComInits{0};
    std::atomic<long> m_badUninits{0};
    std::atomic<long> m_releasesAfterApartment{0};
    std::atomic<long> m_badTaskMemFrees{0};
    std::atomic<long> m_openKeys{0};

private:
    World();
    mutable std::mutex m_lock;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::unique_ptr<FakeComObject>> m_objects;
    std::vector<std::shared_ptr<AudioStream>> m_streams;
    std::atomic<HWND> m_foreground{nullptr};
};

// The braced text of a GUID, as StringFromGUID2 writes it.
std::wstring GuidText(const GUID& guid);

} // namespace fakewin
