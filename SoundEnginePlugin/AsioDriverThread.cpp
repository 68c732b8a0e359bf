#include "AsioDriverThread.h"

#include "ModuleAnchor.h"

AsioDriverThread* AsioDriverThread::Launch(Watch watch)
{
    AsioDriverThread* self = new AsioDriverThread;
    self->m_watch = watch;
    self->m_workEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    self->m_doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The thread runs code of this library until its last instruction, which
    // may come after the engine has let the library go.
    if (self->m_workEvent != nullptr && self->m_doneEvent != nullptr &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, ModuleAnchor(), &self->m_module)) {
        self->m_thread = CreateThread(nullptr, 0, ThreadProc, self, 0, nullptr);
        if (self->m_thread != nullptr)
            return self;
        FreeLibrary(self->m_module);
    }
    self->m_references = 1; // no thread takes its share
    self->Release();
    return nullptr;
}

AsioDriverThread::~AsioDriverThread()
{
    if (m_workEvent != nullptr)
        CloseHandle(m_workEvent);
    if (m_doneEvent != nullptr)
        CloseHandle(m_doneEvent);
}

void AsioDriverThread::Release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

bool AsioDriverThread::Run(Call call, DWORD boundMs)
{
    if (m_abandoned.load())
        return false;
    m_pending = call;
    if (!SetEvent(m_workEvent)) {
        m_abandoned.store(true);
        return false;
    }
    if (WaitForSingleObject(m_doneEvent, boundMs) == WAIT_OBJECT_0)
        return true;
    // Still inside the driver (or the wait failed): the driver is the
    // thread's alone from now on, and the thread ends once it is free (a call
    // that returned just as the wait gave up finds the end waiting).
    m_abandoned.store(true);
    m_ending.store(true);
    SetEvent(m_workEvent);
    return false;
}

void AsioDriverThread::End()
{
    if (!m_abandoned.load()) {
        m_ending.store(true);
        if (SetEvent(m_workEvent))
            WaitForSingleObject(m_thread, kTakeDownBoundMs);
    }
    // Closing the handle neither ends nor joins the thread: an abandoned one
    // ends by itself once the driver lets it go.
    CloseHandle(m_thread);
    m_thread = nullptr;
    Release();
}

DWORD WINAPI AsioDriverThread::ThreadProc(LPVOID parameter)
{
    AsioDriverThread* self = static_cast<AsioDriverThread*>(parameter);
    const HMODULE module = self->m_module;
    self->Serve();
    self->Release();
    // The last code of ours this thread runs: the library may be unloaded the
    // moment the reference goes, so it goes as the thread ends.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

void AsioDriverThread::Serve()
{
    // The driver's apartment, for the life of the thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &m_workEvent, FALSE, kWatchIntervalMs, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            if (m_ending.load())
                break;
            if (m_pending != nullptr) {
                // What the driver posted during its last call is handled
                // before the next one, which may depend on it (calls can
                // follow each other faster than the wait would see input).
                PumpMessages();
                m_io.apartment = com;
                if (SUCCEEDED(com))
                    m_pending(m_io);
                m_pending = nullptr;
            }
            SetEvent(m_doneEvent);
            // A call that returned after the engine gave up on it: the driver
            // is left as it is, with whatever it holds.
            if (m_abandoned.load())
                break;
        } else if (woken == WAIT_OBJECT_0 + 1) {
            PumpMessages();
        } else if (woken == WAIT_TIMEOUT) {
            if (m_watch != nullptr)
                m_watch();
        } else {
            // The thread can no longer wait for work: whatever the engine asks
            // next runs into its bound, and the driver is left as it is.
            m_abandoned.store(true);
            break;
        }
    }
    // A driver that was not released (abandoned, or still calling after a
    // failed stop) may go on running on threads of its own: its apartment,
    // and the code COM loaded for it, stay. The process's last CoUninitialize
    // would unload that code.
    if (SUCCEEDED(com) && m_io.driver == nullptr)
        CoUninitialize();
}

void AsioDriverThread::PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}
