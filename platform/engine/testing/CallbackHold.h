// Holds a device callback in flight, so that a test meets a race on every
// run instead of by chance: Hook() runs inside the callback (from a hook the
// fake device or the engine double offers) and, once armed, blocks the next
// callback that reaches it until the test releases it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vantrel_test {

class CallbackHold {
public:
    void Arm() { m_armed = true; }
    // Runs on the device's thread, inside the callback.
    void Hook()
    {
        if (!m_armed.exchange(false))
            return;
        std::unique_lock<std::mutex> lock(m_lock);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released; });
    }
    void WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::atomic<bool> m_armed{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

} // namespace vantrel_test
