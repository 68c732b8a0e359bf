// vantrel-runtime-check: the C++ runtime of the Windows build behaves as the
// standard says, in a program and in a DLL (VantrelRuntimeProbe.dll): global
// constructors and destructors, exceptions, operator new failure. Prints one
// line per case and a summary; the program's own global destructor prints
// its line after main returns.
#include <windows.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Where allocations go, so that the compiler cannot leave them out.
char* volatile g_allocation = nullptr;

int g_passed = 0;
int g_failed = 0;

// Prints the verdict at once and adds to one of the two totals that main sums up and turns into
// the exit status. A failed case does not stop the run.
void Case(const char* name, bool ok)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", name);
    ++(ok ? g_passed : g_failed);
}

struct ProgramGlobal {
    // A global's memory starts as zeros, so reading 7 in main shows that this constructor has run.
    ProgramGlobal() : value(7) {}
    ~ProgramGlobal()
    {
        std::printf("program global destroyed\n");
        // This runs after main's own last flush, so the line is flushed here.
        std::fflush(stdout);
    }
    int value;
};
ProgramGlobal g_programGlobal;

struct Thrown {
    int code;
};

int ThrowAndCatchByType(int code)
{
    try {
        // With code 5 the object travels to the handler and 5 comes back; a code of 0 or less
        // returns 0 without throwing.
        if (code > 0)
            throw Thrown{code};
        return 0;
    } catch (const Thrown& t) {
        return t.code;
    }
}

template <class Fn>
Fn Import(HMODULE module, const char* name)
{
    // A name the module does not export gives null, so callers test the pointer before calling it.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

int main(int argc, char** argv)
{
    Case("a program global is constructed before main", g_programGlobal.value == 7);
    Case("a thrown object is caught by its type", ThrowAndCatchByType(5) == 5);
    bool caughtAll = false;
    try {
        throw std::string("text");
    } catch (...) {
        caughtAll = true;
    }
    Case("catch (...) catches anything", caughtAll);
    bool outOfRange = false;
    try {
        // Index 9 is past the three characters, so at() throws and the printf below is reached
        // only if it did not.
        const char c = std::string("abc").at(9);
        std::printf("read past the end: %d\n", c);
    } catch (const std::logic_error&) {
        outOfRange = true;
    }
    Case("std::out_of_range is caught as its base, std::logic_error", outOfRange);
    bool badAlloc = false;
    try {
        // 2^62 bytes is more than a 64-bit process can address. The volatile keeps the size from
        // being a known constant, so the request is really made at run time.
        volatile size_t huge = size_t(1) << 62;
        g_allocation = new char[huge];
    } catch (const std::bad_alloc&) {
        badAlloc = true;
    }
    Case("operator new that cannot allocate throws std::bad_alloc", badAlloc);
    volatile size_t huge = size_t(1) << 62;
    g_allocation = new (std::nothrow) char[huge];
    Case("operator new (std::nothrow) that cannot allocate returns null", g_allocation == nullptr);

    const char* probePath = argc > 1 ? argv[1] : "VantrelRuntimeProbe.dll";
    HMODULE probe = LoadLibraryA(probePath);
    Case("the probe DLL loads", probe != nullptr);
    // Without the DLL its four cases are not run, and only the failed load is counted.
    if (probe) {
        auto constructed = Import<int (*)()>(probe, "ProbeConstructedValue");
        auto countDestruction = Import<void (*)(int*)>(probe, "ProbeCountDestruction");
        auto outOfRangeInDll = Import<int (*)()>(probe, "ProbeCatchOutOfRange");
        auto badAllocInDll = Import<int (*)()>(probe, "ProbeBadAlloc");
        Case("a DLL global is constructed on load", constructed && constructed() == 42);
        Case("an exception thrown in the DLL is caught there by its type", outOfRangeInDll && outOfRangeInDll() == 1);
        Case("operator new in the DLL throws std::bad_alloc", badAllocInDll && badAllocInDll() == 1);
        // The DLL keeps this address and its global's destructor adds to it during FreeLibrary, so
        // the variable must outlive that call. It ends at 0 if the destructor did not run and at 2
        // if it ran twice.
        int destroyed = 0;
        if (countDestruction)
            countDestruction(&destroyed);
        // The imported function pointers must not be called after this.
        FreeLibrary(probe);
        Case("a DLL global is destroyed once on FreeLibrary", destroyed == 1);
    }
    std::printf("runtime: %d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
