// What MSVC's CRT start-up code does for every image: run the constructors of
// the image's globals, and keep the functions that atexit registers.
//
// The compiler puts a pointer to each global's initialiser in a section
// .CRT$XCU; the linker sorts the .CRT$XC* sections by name, so the two
// markers below bracket the image's table of initialisers.
//
// atexit in a DLL fills the DLL's own table, run when the DLL is unloaded
// (the destructors of its globals run at FreeLibrary, as with MSVC); in a
// program it goes to the process-wide list that exit() runs.
#include "ImageStartup.h"

#include <stdlib.h>
#include <corecrt_startup.h>

namespace {
typedef void(__cdecl* Initializer)(void);
__attribute__((section(".CRT$XCA"), used)) const Initializer g_firstInitializer = nullptr;
__attribute__((section(".CRT$XCZ"), used)) const Initializer g_lastInitializer = nullptr;

_onexit_table_t g_moduleExitTable;
bool g_hasModuleExitTable = false;
} // namespace

void VantrelRunInitializers()
{
    for (const Initializer* f = &g_firstInitializer + 1; f < &g_lastInitializer; ++f)
        if (*f != nullptr)
            (*f)();
}

void VantrelUseModuleExitTable()
{
    _initialize_onexit_table(&g_moduleExitTable);
    g_hasModuleExitTable = true;
}

void VantrelRunModuleExitTable()
{
    if (g_hasModuleExitTable)
        _execute_onexit_table(&g_moduleExitTable);
}

extern "C" int __cdecl atexit(void(__cdecl* function)(void))
{
    if (g_hasModuleExitTable)
        return _register_onexit_function(&g_moduleExitTable, reinterpret_cast<_onexit_t>(function));
    return _crt_atexit(function);
}
