// The entry points COM calls in an in-process server.
#include <objbase.h>

#include "ClassFactory.h"
#include "DriverIdentity.h"
#include "ModuleState.h"

// Serves one class only. The factory's QueryInterface counts the caller's reference, which keeps
// DllCanUnloadNow() at S_FALSE until it is released.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, kVantrelTestAsioClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return TheClassFactory().QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return ModuleInUse() ? S_FALSE : S_OK;
}
