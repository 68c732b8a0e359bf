// What the host needs from the operating system, in one place: loading the
// plug-in library and finding its symbols, the engine thread's COM apartment,
// the wake-up that the device's thread sets for the engine's thread, a
// monotonic clock, a sleep, and the final exit.
// HostPlatformWindows.cpp implements it with Win32, HostPlatformPosix.cpp with
// dlopen, POSIX semaphores, clock_gettime and nanosleep.
#pragma once

#include <string>

#ifndef _WIN32
#include <semaphore.h>
#endif

// printf conversion for an AkOSChar string: device names are wchar_t strings
// on Windows and UTF-8 char strings elsewhere.
#ifdef _WIN32
#define HOST_OS_STRING_FORMAT "%ls"
#else
#define HOST_OS_STRING_FORMAT "%s"
#endif

namespace host {

// The library the host loads when --library is not given: Vantrel.dll, found
// the way LoadLibraryW searches, on Windows; elsewhere libVantrel.so in the
// program's own folder if it is there, else the name for dlopen to search.
std::string DefaultLibrary();

// Loads the library at `path` (on Windows each byte of the path is one
// character of the wide name). Null with a message in `error` when it fails.
void* LoadPluginLibrary(const std::string& path, std::string& error);

// The address of the exported symbol `name` in a loaded library, or null.
void* FindSymbol(void* library, const char* name);

// Linux: loads PipeWire's JACK client library (pipewire-jack) before the
// plug-in library, so that the plug-in's libjack.so.0 is PipeWire's and it
// plays through a PipeWire daemon, as pw-jack arranges with the library
// path. The file loaded in `loaded`; false with a message in `error` where
// there is none (and on Windows, which has no JACK).
bool UsePipeWireJack(std::string& loaded, std::string& error);
// The file of the JACK client library a loaded plug-in library calls, or ""
// when it calls none.
std::string JackLibraryOf(void* library);
// Whether two paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// The COM apartment the engine's thread is in while it drives the sink
// (--engine-com): an engine may have initialised COM on its audio thread, in
// either apartment, or not at all. Only None exists outside Windows.
enum class EngineApartment { None, Sta, Mta };

// Puts the calling thread into `apartment` (CoInitializeEx); None does
// nothing. False with a message in `error` when COM refuses.
bool EnterApartment(EngineApartment apartment, std::string& error);
// Undoes a successful EnterApartment (CoUninitialize).
void LeaveApartment(EngineApartment apartment);
// The apartment the calling thread is in: "none", "sta" or "mta" ("none" also
// for a thread that is not initialised but would use the process's MTA).
const char* CurrentApartment();

// Milliseconds on a monotonic clock with sub-millisecond resolution.
double NowMs();

// Sleeps for at least `ms` milliseconds.
void SleepMs(unsigned ms);

// A wake-up that one thread sets without ever blocking (the device's
// real-time thread) and another sleeps on. Several sets before a wait wake it
// once, like an auto-reset event.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Set();
    // Returns when the signal is set or after `timeoutMs`, whichever comes first.
    void Wait(unsigned timeoutMs);

private:
#ifdef _WIN32
    void* m_event; // the auto-reset event's HANDLE
#else
    sem_t m_semaphore;
#endif
};

// Ends the process at once with `status`, after flushing stdout and stderr:
// a loaded driver or audio library can leave threads behind that make a
// normal exit hang or lose the status.
void ExitNow(int status);

} // namespace host
