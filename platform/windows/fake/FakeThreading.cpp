// Threads, events, waits and critical sections of the Windows stand-in, on
// top of the standard library. Handles are numbers, never addresses, so a stale
// handle is refused instead of reaching freed memory. The world counts what is
// created and closed, and CreateThread, CreateEventW and the waits can be made
// to fail like any other call.
#include <WindowsStandIn.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
std::atomic<long> g_runningThreads{0};
// Threads whose handle was closed: closing does not end or join a thread, so
// they run on until they end by themselves; the world joins them when reset.
std::vector<std::thread> g_closedThreads;
std::atomic<long> g_liveEvents{0};
std::atomic<long> g_moduleReferences{0};
std::atomic<long> g_modulePins{0};
// The one module the fake world knows: the plug-in's own image.
HMODULE const kPluginModule = reinterpret_cast<HMODULE>(ULONG_PTR(0x7FF0000));
std::atomic<long> g_liveCriticalSections{0};
std::atomic<long> g_badCloses{0};
// Waits given a handle that is not open (or closed while they waited), and the
// time-out of every wait, by waiting thread.
std::atomic<long> g_badWaits{0};
std::map<std::thread::id, std::vector<DWORD>> g_waitTimeouts;
// What runs on a thread when its next wait times out, by thread.
std::map<std::thread::id, std::function<void()>> g_waitTimeoutHooks;
// The performance counter: the steady clock, or the reading it was held at,
// plus what tests advanced it by.
std::atomic<bool> g_counterHeld{false};
std::atomic<long long> g_counterHeldAt{0};
std::atomic<long long> g_counterAdvance{0};
// Threads registered with the multimedia class scheduler, by task name.
std::map<std::thread::id, std::wstring> g_mmcssTasks;
std::atomic<long> g_mmcssRegistrations{0};
std::atomic<long> g_badMmcssReverts{0};

// Message queues, by thread identifier. A thread has one once it has posted
// to a window of its own or looked at its queue; each message's lParam names
// the handler that dispatching it runs.
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{0x100};
std::map<DWORD, std::deque<MSG>> g_queues;
std::map<LPARAM, std::function<void()>> g_handlers;
LPARAM g_nextHandler = 1;

DWORD CurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = g_nextThreadId.fetch_add(1);
    return t_threadId;
}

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

void JoinClosedThreads()
{
    std::vector<std::thread> closed;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        closed.swap(g_closedThreads);
    }
    for (std::thread& t : closed)
        if (t.joinable())
            t.join();
}

void ResetThreadingAccounting()
{
    g_liveThreads = 0;
    g_liveEvents = 0;
    g_moduleReferences = 0;
    g_modulePins = 0;
    g_liveCriticalSections = 0;
    g_badCloses = 0;
    g_mmcssRegistrations = 0;
    g_badMmcssReverts = 0;
    g_badWaits = 0;
    g_counterHeld = false;
    g_counterAdvance = 0;
    PlatformCall::ForeignCalls() = 0;
    std::lock_guard<std::mutex> lock(g_lock);
    g_mmcssTasks.clear();
    g_waitTimeouts.clear();
    g_waitTimeoutHooks.clear();
    g_queues.clear();
    g_handlers.clear();
}

void World::PostToOwnWindow(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const LPARAM id = g_nextHandler++;
    g_handlers[id] = std::move(handler);
    MSG message{};
    message.message = WM_APP;
    message.lParam = id;
    g_queues[CurrentThreadId()].push_back(message);
    g_changed.notify_all();
}

size_t World::PendingMessages() const
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto found = g_queues.find(CurrentThreadId());
    return found == g_queues.end() ? 0 : found->second.size();
}

long World::LiveThreads() const
{
    return g_liveThreads.load();
}
long World::RunningThreads() const
{
    return g_runningThreads.load();
}
long World::LiveMmcssRegistrations() const
{
    return g_mmcssRegistrations.load();
}
long World::BadMmcssReverts() const
{
    return g_badMmcssReverts.load();
}
std::vector<std::wstring> World::MmcssTasks() const
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<std::wstring> tasks;
    for (const auto& entry : g_mmcssTasks)
        tasks.push_back(entry.second);
    return tasks;
}
long World::LiveEvents() const
{
    return g_liveEvents.load();
}
long World::ModuleReferences() const
{
    return g_moduleReferences.load();
}
long World::ModulePins() const
{
    return g_modulePins.load();
}
long World::LiveCriticalSections() const
{
    return g_liveCriticalSections.load();
}
long World::BadCloseHandles() const
{
    return g_badCloses.load();
}
long World::BadWaitHandles() const
{
    return g_badWaits.load();
}
namespace {

long long SteadyCounter()
{
    using Ticks = std::chrono::duration<long long, std::ratio<1, World::kCounterFrequency>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long long PerformanceCounter()
{
    const long long base = g_counterHeld.load() ? g_counterHeldAt.load() : SteadyCounter();
    return base + g_counterAdvance.load();
}

} // namespace

void World::HoldPerformanceCounter()
{
    g_counterHeldAt = SteadyCounter();
    g_counterHeld = true;
}

void World::AdvancePerformanceCounter(std::chrono::microseconds time)
{
    g_counterAdvance.fetch_add(time.count() * (kCounterFrequency / 1000000));
}

void World::OnThisThreadsNextWaitTimeout(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_waitTimeoutHooks[std::this_thread::get_id()] = std::move(hook);
}

std::vector<DWORD> World::ThreadWaitTimeouts() const
{
    std::lock_guard<std::mutex> lock(g_lock);
    const auto found = g_waitTimeouts.find(std::this_thread::get_id());
    return found == g_waitTimeouts.end() ? std::vector<DWORD>() : found->second;
}

} // namespace fakewin

using fakewin::World;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                                      LPVOID lpParameter, DWORD, LPDWORD lpThreadId)
{
    fakewin::PlatformCall platformCall;
    if (World::Get().Inject("CreateThread"))
        return nullptr;
    auto waitable = std::make_shared<fakewin::Waitable>();
    waitable->isThread = true;
    HANDLE handle;
    {
        std::lock_guard<std::mutex> lock(fakewin::g_lock);
        handle = fakewin::AddHandle(waitable);
        // The thread object is stored under the lock, so nothing can join it before it exists.
        ++fakewin::g_runningThreads;
        const DWORD threadId = fakewin::g_nextThreadId.fetch_add(1);
        if (lpThreadId)
            *lpThreadId = threadId;
        waitable->thread = std::thread([waitable, lpStartAddress, lpParameter, threadId] {
            fakewin::t_threadId = threadId;
            lpStartAddress(lpParameter);
            --fakewin::g_runningThreads;
            std::lock_guard<std::mutex> done(fakewin::g_lock);
            waitable->signalled = true;
            fakewin::g_changed.notify_all();
        });
    }
    ++fakewin::g_liveThreads;
    return handle;
}

extern "C" BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    fakewin::PlatformCall platformCall;
    if (phModule == nullptr)
        return FALSE;
    *phModule = nullptr;
    // Only an address inside the image (the plug-in's own code) names it here.
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || lpModuleName == nullptr ||
        World::Get().Inject("GetModuleHandleExW"))
        return FALSE;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN)
        ++fakewin::g_modulePins;
    else if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0)
        ++fakewin::g_moduleReferences;
    *phModule = fakewin::kPluginModule;
    return TRUE;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    fakewin::PlatformCall platformCall;
    if (hLibModule != fakewin::kPluginModule)
        return FALSE;
    --fakewin::g_moduleReferences;
    return TRUE;
}

// The fake cannot end the calling thread from inside a call, so it returns;
// the plug-in's code after it is what Windows never runs.
extern "C" void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD)
{
    FreeLibrary(hLibModule);
}

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    fakewin::PlatformCall platformCall;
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
    fakewin::PlatformCall platformCall;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    const auto waitable = fakewin::Find(hEvent);
    if (!waitable || waitable->isThread)
        return FALSE;
    waitable->signalled = true;
    fakewin::g_changed.notify_all();
    return TRUE;
}

namespace fakewin {
namespace {

// The waits' common body; `queue`: a message in the calling thread's queue
// also ends the wait, as WAIT_OBJECT_0 + nCount.
DWORD Wait(DWORD nCount, const HANDLE* lpHandles, DWORD dwMilliseconds, bool queue)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
    const DWORD self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(fakewin::g_lock);
    fakewin::g_waitTimeouts[std::this_thread::get_id()].push_back(dwMilliseconds);
    if (queue)
        g_queues[self]; // looking at the queue creates it
    for (;;) {
        // The first signalled handle in the list wins; an auto-reset event is
        // reset by the wait that it ends. A handle that is not open fails the
        // wait, as on Windows, and is counted: it was closed too early.
        for (DWORD i = 0; i < nCount; ++i) {
            const auto waitable = fakewin::Find(lpHandles[i]);
            if (!waitable) {
                ++fakewin::g_badWaits;
                return WAIT_FAILED;
            }
            if (waitable->signalled) {
                if (!waitable->isThread && !waitable->manualReset)
                    waitable->signalled = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        if (queue && !g_queues[self].empty())
            return WAIT_OBJECT_0 + nCount;
        if (dwMilliseconds == INFINITE)
            fakewin::g_changed.wait(lock);
        else if (fakewin::g_changed.wait_until(lock, deadline) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= deadline) {
            const auto hook = g_waitTimeoutHooks.find(std::this_thread::get_id());
            if (hook != g_waitTimeoutHooks.end()) {
                const std::function<void()> run = std::move(hook->second);
                g_waitTimeoutHooks.erase(hook);
                lock.unlock();
                run();
            }
            return WAIT_TIMEOUT;
        }
    }
}

} // namespace
} // namespace fakewin

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds)
{
    fakewin::PlatformCall platformCall; // its record of the time-out allocates
    if (World::Get().Inject("WaitForMultipleObjects") || nCount == 0 || bWaitAll)
        return WAIT_FAILED;
    return fakewin::Wait(nCount, lpHandles, dwMilliseconds, false);
}

extern "C" DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                                  DWORD dwMilliseconds, DWORD dwWakeMask)
{
    fakewin::PlatformCall platformCall;
    if (World::Get().Inject("MsgWaitForMultipleObjects") || nCount == 0 || fWaitAll || dwWakeMask == 0)
        return WAIT_FAILED;
    return fakewin::Wait(nCount, pHandles, dwMilliseconds, true);
}

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount)
{
    fakewin::PlatformCall platformCall;
    lpPerformanceCount->QuadPart = fakewin::PerformanceCounter();
    return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency)
{
    fakewin::PlatformCall platformCall;
    lpFrequency->QuadPart = World::kCounterFrequency;
    return TRUE;
}

extern "C" DWORD WINAPI GetCurrentThreadId()
{
    fakewin::PlatformCall platformCall;
    return fakewin::CurrentThreadId();
}

extern "C" BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    fakewin::PlatformCall platformCall;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    // A thread that has no message queue cannot be posted to.
    const auto found = fakewin::g_queues.find(idThread);
    if (found == fakewin::g_queues.end())
        return FALSE;
    MSG message{};
    message.message = Msg;
    message.wParam = wParam;
    message.lParam = lParam;
    found->second.push_back(message);
    fakewin::g_changed.notify_all();
    return TRUE;
}

extern "C" BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND, UINT, UINT, UINT wRemoveMsg)
{
    fakewin::PlatformCall platformCall;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    std::deque<MSG>& queue = fakewin::g_queues[fakewin::CurrentThreadId()];
    if (queue.empty() || lpMsg == nullptr)
        return FALSE;
    *lpMsg = queue.front();
    if (wRemoveMsg & PM_REMOVE)
        queue.pop_front();
    return TRUE;
}

extern "C" BOOL WINAPI TranslateMessage(const MSG*)
{
    fakewin::PlatformCall platformCall;
    return FALSE; // no key messages here
}

extern "C" std::intptr_t WINAPI DispatchMessageW(const MSG* lpMsg)
{
    fakewin::PlatformCall platformCall;
    if (lpMsg == nullptr || lpMsg->message != WM_APP)
        return 0;
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(fakewin::g_lock);
        const auto found = fakewin::g_handlers.find(lpMsg->lParam);
        if (found == fakewin::g_handlers.end())
            return 0;
        handler = std::move(found->second);
        fakewin::g_handlers.erase(found);
    }
    handler();
    return 0;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    fakewin::PlatformCall platformCall;
    if (World::Get().Inject("WaitForSingleObject"))
        return WAIT_FAILED;
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    fakewin::PlatformCall platformCall;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    const std::shared_ptr<fakewin::Waitable> waitable = fakewin::Find(hObject);
    if (!waitable) {
        ++fakewin::g_badCloses;
        return FALSE;
    }
    fakewin::g_handles.erase(reinterpret_cast<ULONG_PTR>(hObject));
    if (waitable->isThread) {
        // As on Windows, closing the handle neither ends nor joins the thread.
        if (waitable->thread.joinable())
            fakewin::g_closedThreads.push_back(std::move(waitable->thread));
        --fakewin::g_liveThreads;
    } else {
        --fakewin::g_liveEvents;
    }
    return TRUE;
}

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    fakewin::PlatformCall platformCall;
    lpCriticalSection->LockSemaphore = new std::recursive_mutex;
    ++fakewin::g_liveCriticalSections;
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    fakewin::PlatformCall platformCall;
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore);
    lpCriticalSection->LockSemaphore = nullptr;
    --fakewin::g_liveCriticalSections;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    fakewin::PlatformCall platformCall;
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->lock();
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    fakewin::PlatformCall platformCall;
    static_cast<std::recursive_mutex*>(lpCriticalSection->LockSemaphore)->unlock();
}

// The registration handle is the registering thread's: the fake hands out one
// per thread, and a revert from another thread or with another value is refused.
extern "C" HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex)
{
    fakewin::PlatformCall platformCall;
    if (World::Get().Inject("AvSetMmThreadCharacteristicsW") || TaskName == nullptr || TaskIndex == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    if (!fakewin::g_mmcssTasks.emplace(std::this_thread::get_id(), TaskName).second)
        return nullptr;
    *TaskIndex = 1;
    ++fakewin::g_mmcssRegistrations;
    return reinterpret_cast<HANDLE>(std::hash<std::thread::id>()(std::this_thread::get_id()) | 1);
}

extern "C" BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle)
{
    fakewin::PlatformCall platformCall;
    std::lock_guard<std::mutex> lock(fakewin::g_lock);
    const auto found = fakewin::g_mmcssTasks.find(std::this_thread::get_id());
    if (found == fakewin::g_mmcssTasks.end() ||
        AvrtHandle != reinterpret_cast<HANDLE>(std::hash<std::thread::id>()(std::this_thread::get_id()) | 1)) {
        ++fakewin::g_badMmcssReverts;
        return FALSE;
    }
    fakewin::g_mmcssTasks.erase(found);
    --fakewin::g_mmcssRegistrations;
    return TRUE;
}
