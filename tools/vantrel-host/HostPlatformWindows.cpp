// The host's platform seam on Windows: LoadLibraryW and GetProcAddress,
// CoInitializeEx, an auto-reset event, the performance counter, Sleep and
// TerminateProcess.
#include "HostPlatform.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>

namespace host {

std::string DefaultLibrary()
{
    return "Vantrel.dll";
}

void* LoadPluginLibrary(const std::string& path, std::string& error)
{
    std::wstring wide;
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // the wide character 0x00E9, not 0xFFE9.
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

// Always fails here, so a run that asks for PipeWire ends with this message before the plug-in
// library is loaded.
bool UsePipeWireJack(std::string&, std::string& error)
{
    error = "there is no JACK on this system";
    return false;
}

// The empty result makes main skip its line about the JACK library.
std::string JackLibraryOf(void*)
{
    return {};
}

bool SameFile(const std::string& a, const std::string& b)
{
    return a == b;
}

bool EnterApartment(EngineApartment apartment, std::string& error)
{
    if (apartment == EngineApartment::None)
        return true;
    const HRESULT result = CoInitializeEx(
        nullptr, apartment == EngineApartment::Sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED);
    // S_FALSE, for a thread already in this kind of apartment, passes as success and still needs
    // its own CoUninitialize. A thread already in the other kind fails with RPC_E_CHANGED_MODE.
    if (FAILED(result)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        error = std::string("CoInitializeEx on the engine's thread failed (") + code + ")";
        return false;
    }
    return true;
}

// Call on the thread that entered, with the same value, and only after EnterApartment succeeded,
// so that the COM calls stay paired.
void LeaveApartment(EngineApartment apartment)
{
    if (apartment != EngineApartment::None)
        CoUninitialize();
}

const char* CurrentApartment()
{
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";
    switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return "sta";
    case APTTYPE_MTA:
        // A thread that never initialised COM counts as in the MTA while the
        // process has one; it has not entered it itself.
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "none" : "mta";
    default:
        return "other";
    }
}

double NowMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // With 10,000,000 counts a second, a count of 25,000,000 gives 2500.0 ms.
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

void SleepMs(unsigned ms)
{
    Sleep(DWORD(ms));
}

// Starts unsignalled. A Set with nobody waiting is kept for the next Wait, but several before that
// Wait merge into one wake-up.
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

// Returns alike on a signal and on a timeout, so the caller must check for itself whether there is
// work.
void WakeSignal::Wait(unsigned timeoutMs)
{
    WaitForSingleObject(m_event, DWORD(timeoutMs));
}

void ExitNow(int status)
{
    // TerminateProcess skips the C runtime's own flush at exit, so output still buffered, as when
    // piped to a file, would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
}

} // namespace host
