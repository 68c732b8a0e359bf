// VantrelRuntimeProbe.dll: what the C++ runtime must do inside a DLL of the
// Windows build, exercised from vantrel-runtime-check.exe: its globals are
// constructed on load and destroyed on FreeLibrary, and exceptions thrown in
// it are caught in it.
#include <windows.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace {

int* g_destroyedCounter = nullptr;
// Where allocations go, so that the compiler cannot leave them out.
char* volatile g_allocation = nullptr;

struct Global {
    Global() : constructed(42) {}
    ~Global()
    {
        if (g_destroyedCounter)
            ++*g_destroyedCounter;
    }
    int constructed;
};
Global g_global;

} // namespace

extern "C" __declspec(dllexport) int ProbeConstructedValue() { return g_global.constructed; }

extern "C" __declspec(dllexport) void ProbeCountDestruction(int* counter) { g_destroyedCounter = counter; }

// 1 when an out_of_range thrown by the standard library is caught here as itself.
extern "C" __declspec(dllexport) int ProbeCatchOutOfRange()
{
    std::vector<int> values(3);
    try {
        return values.at(7);
    } catch (const std::out_of_range&) {
        return 1;
    } catch (...) {
        return 2;
    }
}

// 1 when an allocation that cannot succeed throws std::bad_alloc.
extern "C" __declspec(dllexport) int ProbeBadAlloc()
{
    try {
        volatile size_t huge = size_t(1) << 62;
        g_allocation = new char[huge];
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
