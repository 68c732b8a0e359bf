// The host's platform seam on Windows: LoadLibraryW and GetProcAddress, an
// auto-reset event, the performance counter and TerminateProcess.
#include "HostPlatform.h"

#include <windows.h>

#include <cstdio>

namespace host {

std::string DefaultLibrary()
{
    return "Vantrel.dll";
}

void* LoadPluginLibrary(const std::string& path, std::string& error)
{
    std::wstring wide;
    for (const unsigned char byte : path)
        wide.push_back(wchar_t(byte));
    HMODULE library = LoadLibraryW(wide.c_str());
    if (library == nullptr)
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return library;
}

void* FindSymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

double NowMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

WakeSignal::WakeSignal() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

WakeSignal::~WakeSignal()
{
    if (m_event)
        CloseHandle(m_event);
}

void WakeSignal::Set()
{
    SetEvent(m_event);
}

void WakeSignal::Wait(unsigned timeoutMs)
{
    WaitForSingleObject(m_event, DWORD(timeoutMs));
}

void ExitNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
}

} // namespace host
