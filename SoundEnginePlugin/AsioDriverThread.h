// The thread that owns one ASIO stream's driver. An ASIO driver is an
// Apartment-model COM object: it must be created and called from one
// single-threaded apartment, which must pump the window messages and timers
// the driver leaves on it, and a driver whose device has vanished may take
// seconds in a call. So the driver lives on a thread of ours, never on the
// engine's: the thread enters its apartment, creates the driver, makes every
// call into it and pumps messages while it waits for the next one. The
// engine's thread hands it one call at a time and waits with a bound. A call
// that overruns its bound leaves the driver abandoned: the engine's thread
// goes on, and once the call returns the thread touches the driver no more
// and ends.
//
// Everything a call reads or writes lives in the shared AsioDriverCall, never
// on the engine thread's stack, and the thread object belongs to both sides
// (the last to let go frees it), so a call that returns late writes into
// memory that is still there.
#pragma once

#include <atomic>
#include <vector>

#include "AsioInterface.h"
#include "VantrelWindows.h"

// The arguments and results of driver calls, shared by the engine's thread
// (between calls) and the driver thread (during one).
struct AsioDriverCall {
    // The thread's apartment: a call is made only in one that was entered.
    HRESULT apartment = S_OK;
    IASIO* driver = nullptr; // set by the creating call, cleared by the releasing one
    CLSID clsid{};
    HRESULT created = E_FAIL;
    void* window = nullptr;
    ASIOBool initialized = ASIOFalse;
    ASIOError error = ASE_OK;
    AsioLong inputs = 0;
    AsioLong outputs = 0;
    AsioLong preferredFrames = 0;
    ASIOSampleRate rate = 0.0;
    AsioLong bufferFrames = 0;
    ASIOCallbacks* callbacks = nullptr;
    // Filled by the channel-information call; the driver writes its buffer
    // addresses into bufferInfos in createBuffers, and the stream's callbacks
    // read them for as long as the buffers exist.
    std::vector<ASIOChannelInfo> channelInfos;
    std::vector<ASIOBufferInfo> bufferInfos;
};

class AsioDriverThread {
public:
    // How long the engine's thread waits for a call: bringing the driver up
    // (creation, init, the queries, createBuffers, start) and taking it down
    // (stop, disposeBuffers, the last Release).
    static constexpr DWORD kBringUpBoundMs = 2000;
    static constexpr DWORD kTakeDownBoundMs = 1000;
    // How often the idle thread runs its watch (Launch's `watch`).
    static constexpr DWORD kWatchIntervalMs = 10;

    // A call into the driver, run on the driver thread with the shared data.
    using Call = void (*)(AsioDriverCall& io);
    // Run on the driver thread every kWatchIntervalMs while it waits for work.
    using Watch = void (*)();

    // Starts the thread, which enters a single-threaded apartment; null when
    // the thread cannot be made, std::bad_alloc without the memory for it.
    // The caller holds one reference.
    static AsioDriverThread* Launch(Watch watch);

    // Engine side: hands `call` to the thread and waits up to `boundMs`. False
    // when it did not finish in time (the driver is abandoned from then on,
    // and every later Run returns false at once) or could not be handed over.
    bool Run(Call call, DWORD boundMs);
    // The shared data; the engine side touches it only between calls.
    AsioDriverCall& Io() { return m_io; }
    bool Abandoned() const { return m_abandoned.load(); }
    // Engine side, last: an idle thread is told to end and waited for (up to
    // kTakeDownBoundMs); an abandoned one is left to end once its call
    // returns. The caller's reference goes; the object may be gone after it.
    void End();

private:
    AsioDriverThread() = default;
    ~AsioDriverThread();
    AsioDriverThread(const AsioDriverThread&) = delete;
    AsioDriverThread& operator=(const AsioDriverThread&) = delete;

    static DWORD WINAPI ThreadProc(LPVOID parameter);
    void Serve();
    static void PumpMessages();
    void Release();

    std::atomic<int> m_references{2};
    HANDLE m_thread = nullptr;
    HANDLE m_workEvent = nullptr; // auto-reset: a call or the end is waiting
    HANDLE m_doneEvent = nullptr; // auto-reset: the call has returned
    HMODULE m_module = nullptr;   // the thread's own reference to this library
    Watch m_watch = nullptr;
    Call m_pending = nullptr;
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_abandoned{false};
    AsioDriverCall m_io;
};
