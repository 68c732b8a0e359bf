/*
 * Holds the module-wide state: DllMain stores the module handle and allocates a thread-local slot
 * when the DLL loads. The two counts change through interlocked calls, so threads may overlap, and
 * ModuleInUse is true while either is nonzero. MarkDriverThread tags the calling thread, and
 * OnDriverThread looks for that tag.
 */
#include "ModuleState.h"

namespace {

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
// A thread-local slot, non-null on the driver's own threads.
DWORD g_driverThreadSlot = TLS_OUT_OF_INDEXES;

} // namespace

HMODULE ThisModule()
{
    return g_module;
}

void ObjectCreated()
{
    InterlockedIncrement(&g_objects);
}

void ObjectDestroyed()
{
    InterlockedDecrement(&g_objects);
}

void ServerLocked()
{
    InterlockedIncrement(&g_locks);
}

void ServerUnlocked()
{
    InterlockedDecrement(&g_locks);
}

bool ModuleInUse()
{
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    return InterlockedCompareExchange(&g_objects, 0, 0) != 0 || InterlockedCompareExchange(&g_locks, 0, 0) != 0;
}

void PinModule()
{
    HMODULE module = nullptr;
    // With FROM_ADDRESS, an address inside the module stands in for its name.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&g_module), &module);
}

void MarkDriverThread()
{
    // The slot's own address is merely a handy non-null value.
    if (g_driverThreadSlot != TLS_OUT_OF_INDEXES)
        TlsSetValue(g_driverThreadSlot, &g_driverThreadSlot);
}

bool OnDriverThread()
{
    return g_driverThreadSlot != TLS_OUT_OF_INDEXES && TlsGetValue(g_driverThreadSlot) != nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        g_driverThreadSlot = TlsAlloc();
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr && g_driverThreadSlot != TLS_OUT_OF_INDEXES) {
        // Unloaded by FreeLibrary; at process exit the slot goes with the process.
        TlsFree(g_driverThreadSlot);
    }
    return TRUE;
}
