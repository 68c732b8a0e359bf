// The DLL entry point, in place of MSVC's _DllMainCRTStartup: on load the
// globals are constructed, then the DLL's DllMain (if it has one) runs; on
// unload DllMain runs first, then the destructors of the DLL's globals.
#include <windows.h>

#include "ImageStartup.h"

// A DLL without a DllMain of its own gets this one, as with MSVC's CRT.
extern "C" BOOL WINAPI VantrelDefaultDllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
#pragma comment(linker, "/alternatename:DllMain=VantrelDefaultDllMain")

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        VantrelUseModuleExitTable();
        VantrelRunInitializers();
        const BOOL ok = DllMain(instance, reason, reserved);
        if (!ok)
            VantrelRunModuleExitTable();
        return ok;
    }
    const BOOL result = DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH)
        VantrelRunModuleExitTable();
    return result;
}
