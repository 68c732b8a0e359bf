// Threads, events, waits and critical sections of the Windows stand-in, on
// top of the standard library. Handles are numbers, never addresses, so a stale
// handle is refused instead of reaching freed memory. The world counts what is
// created and closed, and CreateThread, CreateEventW and the waits can be made
// to fail like any other call.
#include <WindowsStandIn.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "FakeWindowsWorld.h"

namespace fakewin {
namespace {

struct Waitable {
    bool isThread = false;
    bool manualReset = true;
    bool signalled = false;
    std::thread thread;
};

// One lock and one condition for every handle: a wait on several handles
// wakes whenever any of them changes.
std::mutex g_lock;
std::condition_variable g_changed;
std::map<ULONG_PTR, std::shared_ptr<Waitable>> g_handles;
ULONG_PTR g_nextHandle = 0x1000;
std::atomic<long> g_liveThreads{0};
std::atomic<long> g_liveEvents{0};
std::atomic<long> g_liveCriticalSections{0};
std::atomic<long> g_badCloses{0};

HANDLE AddHandle(const std::shared_ptr<Waitable>& waitable)
{
    g_nextHandle += 4;
    g_handles[g_nextHandle] = waitable;
    return reinterpret_cast<HANDLE>(g_nextHandle);
}

std::shared_ptr<Waitable> Find(HANDLE handle)
{
    const auto found = g_handles.find(reinterpret_cast<ULONG_PTR>(handle));
    return found == g_handles.end() ? nullptr : found->second;
}

} // namespace

void ResetThreadingAccounting()
{
    g_liveThreads = 0;
    g_liveEvents = 0;
    g_liveCriticalSections = 0;
    g_badCloses = 0;
}

long World::LiveThreads() const
{
    return g_liveThreads.load();
}
long World::LiveEvents() const
{
    return g_liveEvents.load();
}
long World::LiveCriticalSections() const
{
    return g_liveCriticalSections.load();
}
long World::BadCloseHandles() const
{
    return g_badCloses.load();
}

} // namespace fakewin

using fakewin::World;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD, LPDWORD lpThreadId)
{
    if (World::Get().Inject("CreateThread"))
        return nullptr;
    auto waitable = std::make_shared<fakewin::Waitable>();
    waitable->isThread = true;
    HANDLE handle;
    {
        std::lock_guard<std::mutex> lock(fakewin::g_lock);
        handle = fakewin::AddHandle(waitable);
        // The thread object is stored under the lock, so nothing can join it before it exists.
        waitable->thread = std::thread([waitable, lpStartAddress, lpParameter] {
            lpStartAddress(lpParameter);
            std::lock_guard<std::mutex> done(fakewin::g_lock);
            waitable->signalled = true;
            fakewin::g_changed.notify_all();
        });
    }
    ++fakewin::g_liveThreads;
    if (lpThreadId)
        *lpThreadId = DWORD(reinterpret_cast<ULONG_PTR>(handle));
    return handle;
}

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    if (World::Get().Inject("CreateEventW"))
        return nullptr;
    auto waitable = std::make_shared<fakewin::Waitable>();
    waitable->manualReset = bManualReset != FALSE;
    waitable->signalled = bInitialState != FALSE;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    ++fakewin::g_liveEvents;
    return fakewin::AddHandle(waitable);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent)
{
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    const auto waitable = fakewin::Find(hEvent);
    if (!waitable || waitable->isThread)
        return FALSE;
    waitable->signalled = true;
    fakewin::g_changed.notify_all();
    return TRUE;
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds)
{
    if (World::Get().Inject("WaitForMultipleObjects") || nCount == 0 || bWaitAll)
        return WAIT_FAILED;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    std::unique_lock<std::mutex> lock(fakewin::g_lock);
    for (;;) {
        // The first signalled handle in the list wins; an auto-reset event is
        // reset by the wait that it ends.
        for (DWORD i = 0; i < nCount; ++i) {
            const auto waitable = fakewin::Find(lpHandles[i]);
            if (!waitable)
                return WAIT_FAILED;
            if (waitable->signalled) {
                if (!waitable->isThread && !waitable->manualReset)
                    waitable->signalled = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        if (dwMilliseconds == INFINITE)
            fakewin::g_changed.wait(lock);
        else if (fakewin::g_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= deadline)
            return WAIT_TIMEOUT;
    }
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    if (World::Get().Inject("WaitForSingleObject"))
        return WAIT_FAILED;
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    std::shared_ptr<fakewin::Waitable> waitable;
    {
        std::lock_guard<std::mutex> lock(fakewin::g_lock);
        waitable = fakewin::Find(hObject);
        if (!waitable) {
            ++fakewin::g_badCloses;
            return FALSE;
        }
        fakewin::g_handles.erase(reinterpret_cast<ULONG_PTR>(hObject));
    }
    if (waitable->isThread) {
        // Closing a handle does not end a thread; the fake waits for its end so
        // that no thread outlives the world. The plug-in closes only ended threads.
        if (waitable->thread.joinable())
            waitable->thread.join();
        --fakewin::g_liveThreads;
    } else {
        --fakewin::g_liveEvents;
    }
    return TRUE;
}

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    lpCriticalSection->LockSemaphore = new std::recursive_mutex;
    ++fakewin::g_liveCriticalSections;
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore);
    lpCriticalSection->LockSemaphore = nullptr;
    --fakewin::g_liveCriticalSections;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->lock();
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->unlock();
}
