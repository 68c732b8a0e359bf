// The door every device-side entry point passes through. A callback enters
// before it touches anything of a sink and leaves when it is done; the
// engine's thread closes the gate and waits until no callback is inside
// before it moves the ring's positions, disposes a device's buffers or frees
// memory. A callback that finds the gate closed touches nothing. Entering and
// leaving are two atomic operations; the last callback to leave a closed gate
// wakes the thread waiting to close it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "DeviceSignal.h"
#include "Realtime.h"

class DeviceGate {
public:
    // Device side: true when the gate is open; the caller must then Leave().
    bool Enter() VANTREL_NONBLOCKING
    {
        m_calls.fetch_add(1, std::memory_order_relaxed);
        if ((m_state.fetch_add(1, std::memory_order_acquire) & kClosed) == 0)
            return true;
        Leave();
        return false;
    }
    void Leave() VANTREL_NONBLOCKING
    {
        if (m_state.fetch_sub(1, std::memory_order_release) == kClosed + 1)
            m_signal.Notify();
    }

    // Engine side.
    void Open() { m_state.fetch_and(~kClosed, std::memory_order_release); }
    // Closes the gate and waits until every callback inside has left, at most
    // until `deadline`; false when one is still inside.
    bool CloseAndDrain(std::chrono::steady_clock::time_point deadline)
    {
        m_state.fetch_or(kClosed, std::memory_order_acq_rel);
        while ((m_state.load(std::memory_order_acquire) & ~kClosed) != 0)
            if (!m_signal.WaitUntil(deadline) && (m_state.load(std::memory_order_acquire) & ~kClosed) != 0)
                return false;
        return true;
    }
    bool IsOpen() const { return (m_state.load(std::memory_order_acquire) & kClosed) == 0; }
    // Every entry tried since the gate was made, closed or not: a device that
    // keeps calling after it was told to stop shows here.
    std::uint64_t Calls() const { return m_calls.load(std::memory_order_relaxed); }
    // The device side's wake-up of the engine's thread, for waits other than the gate's own.
    DeviceSignal& Signal() { return m_signal; }

private:
    static constexpr std::uint32_t kClosed = 0x80000000u;
    // The closed bit, and below it the number of callbacks inside. A gate
    // starts closed: nothing may run before its owner has opened the device.
    std::atomic<std::uint32_t> m_state{kClosed};
    std::atomic<std::uint64_t> m_calls{0};
    DeviceSignal m_signal;
};
