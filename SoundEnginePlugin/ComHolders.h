// Small holders that make every exit path release COM resources exactly once.
#pragma once

#include "VantrelWindows.h"

// One interface pointer slot: released and cleared on Reset or destruction.
template <class T>
class ComSlot {
public:
    ComSlot() = default;
    ComSlot(const ComSlot&) = delete;
    ComSlot& operator=(const ComSlot&) = delete;
    ~ComSlot() { Reset(); }

    // Receives a new pointer; whatever the slot held is released first.
    T** Put()
    {
        Reset();
        return &m_pointer;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // Hands the reference to the caller.
    T* Detach()
    {
        T* pointer = m_pointer;
        m_pointer = nullptr;
        return pointer;
    }
    void Reset()
    {
        if (m_pointer != nullptr)
            m_pointer->Release();
        m_pointer = nullptr;
    }

private:
    T* m_pointer = nullptr;
};

// COM in the multithreaded apartment for the length of a call. An apartment
// the thread already has (RPC_E_CHANGED_MODE) is accepted; CoUninitialize
// follows only a successful CoInitializeEx.
class MtaScope {
public:
    MtaScope() : m_result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    MtaScope(const MtaScope&) = delete;
    MtaScope& operator=(const MtaScope&) = delete;
    ~MtaScope()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    bool Usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_result;
};
