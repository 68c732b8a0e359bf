/*
 * Implements one wake-up three ways: an auto-reset event on Windows, a dispatch semaphore on Apple
 * systems and a POSIX semaphore elsewhere. Each successful wait uses up one notification. The
 * event holds at most one pending, while the semaphores count them, so several Notify calls may
 * let as many later waits return at once. If the object could not be created, Notify does nothing.
 */
#include "DeviceSignal.h"

#if defined(_WIN32)
#include "../VantrelWindows.h"
#elif defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <cerrno>
#include <ctime>
#endif

#if defined(_WIN32)

// The first FALSE selects auto-reset, so a wait that succeeds also clears the event; the second
// starts it unsignalled.
DeviceSignal::DeviceSignal() : m_handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

DeviceSignal::~DeviceSignal()
{
    if (m_handle != nullptr)
        CloseHandle(m_handle);
}

void DeviceSignal::Notify()
{
    if (m_handle != nullptr)
        SetEvent(m_handle);
}

bool DeviceSignal::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
        return false;
    // The cast drops the fraction, so one is added: 0.4 ms left becomes a wait of 1 ms, not a zero
    // timeout that returns before the deadline.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    // Without an event (none could be made) the waiter still wakes, a millisecond later.
    if (m_handle == nullptr) {
        Sleep(1);
        return true;
    }
    return WaitForSingleObject(m_handle, DWORD(ms)) == WAIT_OBJECT_0;
}

#elif defined(__APPLE__)

DeviceSignal::DeviceSignal() : m_handle(dispatch_semaphore_create(0)) {}

DeviceSignal::~DeviceSignal()
{
    if (m_handle != nullptr)
        dispatch_release(static_cast<dispatch_semaphore_t>(m_handle));
}

void DeviceSignal::Notify()
{
    if (m_handle != nullptr)
        dispatch_semaphore_signal(static_cast<dispatch_semaphore_t>(m_handle));
}

bool DeviceSignal::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || m_handle == nullptr)
        return false;
    // A relative span suffices here, since dispatch_time adds it to the current time.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    return dispatch_semaphore_wait(static_cast<dispatch_semaphore_t>(m_handle), dispatch_time(DISPATCH_TIME_NOW, ns)) ==
           0;
}

#else

DeviceSignal::DeviceSignal() : m_ready(sem_init(&m_semaphore, 0, 0) == 0) {}

DeviceSignal::~DeviceSignal()
{
    if (m_ready)
        sem_destroy(&m_semaphore);
}

void DeviceSignal::Notify()
{
    if (m_ready)
        sem_post(&m_semaphore);
}

bool DeviceSignal::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    // sem_timedwait counts against the realtime clock; the deadline is
    // carried over as a span from now.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !m_ready)
        return false;
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    // The sum may pass one second, and sem_timedwait rejects a tv_nsec of 1000000000 or more:
    // 900000000 + 300000000 carries 1 second and leaves 200000000.
    const long long total = static_cast<long long>(until.tv_nsec) + span;
    until.tv_sec += static_cast<time_t>(total / 1000000000LL);
    until.tv_nsec = static_cast<long>(total % 1000000000LL);
    // A signal handler can interrupt the wait; `until` is an absolute time, so retrying does not
    // lengthen it.
    while (sem_timedwait(&m_semaphore, &until) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

#endif
