// The host's platform seam on Linux and other POSIX systems: dlopen, dlsym
// and dladdr (PipeWire's libjack loaded ahead of the plug-in's), a semaphore (sem_post never blocks and is safe on a real-time
// thread), CLOCK_MONOTONIC, nanosleep and _exit; there is no COM.
#include "HostPlatform.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace host {

namespace {

// The folder of the running program, with its trailing slash, or "" when the
// system does not say.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string program(path, size_t(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

} // namespace

std::string DefaultLibrary()
{
    const std::string name = "libVantrel.so";
    const std::string beside = ProgramFolder() + name;
    if (beside != name && access(beside.c_str(), F_OK) == 0)
        return beside;
    return name;
}

void* LoadPluginLibrary(const std::string& path, std::string& error)
{
    // RTLD_LOCAL: the engine keeps each plug-in library's symbols to itself.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = "cannot load " + path + " (" + (reason ? reason : "unknown error") + ")";
    }
    return library;
}

void* FindSymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

bool UsePipeWireJack(std::string& loaded, std::string& error)
{
    // Where pipewire-jack puts it: the folder the build found, then the usual
    // folders of 64-bit distributions.
    const char* candidates[] = {
#ifdef VANTREL_PIPEWIRE_JACK_DIR
        VANTREL_PIPEWIRE_JACK_DIR "/libjack.so.0",
#endif
        "/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack/libjack.so.0",
        "/usr/lib/aarch64-linux-gnu/pipewire-0.3/jack/libjack.so.0",
        "/usr/lib64/pipewire-0.3/jack/libjack.so.0",
        "/usr/lib/pipewire-0.3/jack/libjack.so.0",
    };
    for (const char* path : candidates) {
        if (access(path, F_OK) != 0)
            continue;
        // Once loaded, it is the libjack.so.0 that the plug-in library's
        // dependency on that name finds. Kept for the life of the process.
        if (dlopen(path, RTLD_NOW | RTLD_LOCAL) == nullptr) {
            const char* reason = dlerror();
            error = std::string("cannot load ") + path + " (" + (reason ? reason : "unknown error") + ")";
            return false;
        }
        loaded = path;
        return true;
    }
    error = "PipeWire's JACK client library is not installed (pipewire-jack)";
    return false;
}

std::string JackLibraryOf(void* library)
{
    // dlsym on a library's handle searches its dependencies too.
    void* open = dlsym(library, "jack_client_open");
    Dl_info info{};
    if (open == nullptr || dladdr(open, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first{}, second{};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool EnterApartment(EngineApartment apartment, std::string& error)
{
    if (apartment == EngineApartment::None)
        return true;
    error = "there is no COM on this system";
    return false;
}

void LeaveApartment(EngineApartment) {}

const char* CurrentApartment()
{
    return "none";
}

double NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

void SleepMs(unsigned ms)
{
    timespec rest{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

WakeSignal::WakeSignal()
{
    sem_init(&m_semaphore, 0, 0);
}

WakeSignal::~WakeSignal()
{
    sem_destroy(&m_semaphore);
}

void WakeSignal::Set()
{
    sem_post(&m_semaphore);
}

void WakeSignal::Wait(unsigned timeoutMs)
{
    // sem_timedwait takes a deadline on CLOCK_REALTIME.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += time_t(timeoutMs / 1000);
    deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    int result;
    do
        result = sem_timedwait(&m_semaphore, &deadline);
    while (result != 0 && errno == EINTR);
    // Fold the sets that came before this wake-up into it, as an auto-reset
    // event would: the engine's next look at the sink sees all of them.
    if (result == 0)
        while (sem_trywait(&m_semaphore) == 0) {
        }
}

void ExitNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

} // namespace host
