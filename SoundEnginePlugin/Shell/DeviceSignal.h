// A wake-up from a device thread to the engine's thread, for the few moments
// the engine's thread waits on the device (a fade being played out, the last
// callback leaving before a stop completes). Notify is one non-blocking
// system call (SetEvent, sem_post, dispatch_semaphore_signal), safe on a
// real-time thread; Wait sleeps until a notification or the deadline, so the
// waiter wakes at once instead of polling with a timer's granularity.
#pragma once

#include <chrono>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <semaphore.h>
#endif

#include "Realtime.h"

class DeviceSignal {
public:
    DeviceSignal();
    ~DeviceSignal();
    DeviceSignal(const DeviceSignal&) = delete;
    DeviceSignal& operator=(const DeviceSignal&) = delete;

    void Notify() VANTREL_NONBLOCKING;
    // Returns after a notification (one made before the call counts too) or
    // at `deadline`; false only when the deadline passed. Callers check the
    // state they wait for again, since a notification may be stale.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
#if defined(_WIN32) || defined(__APPLE__)
    void* m_handle = nullptr; // the event, or the dispatch semaphore
#else
    sem_t m_semaphore;
    bool m_ready = false;
#endif
};
