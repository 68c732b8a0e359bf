/*
 * Hands out the test driver's objects to COM through one static factory. References to the factory
 * and server locks go to the module's counters instead of a count of its own, and those counters
 * decide whether the DLL may be unloaded.
 */
#include "ClassFactory.h"

#include <new>

#include "ModuleState.h"
#include "TestAsioDriver.h"

TestAsioClassFactory& TheClassFactory()
{
    static TestAsioClassFactory factory;
    return factory;
}

HRESULT STDMETHODCALLTYPE TestAsioClassFactory::QueryInterface(REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The static factory is never deleted, so the returned 2 here and 1 in Release() are fixed values.
// What matters is that the calls balance, or the DLL could not be unloaded.
ULONG STDMETHODCALLTYPE TestAsioClassFactory::AddRef()
{
    ObjectCreated();
    return 2;
}

ULONG STDMETHODCALLTYPE TestAsioClassFactory::Release()
{
    ObjectDestroyed();
    return 1;
}

HRESULT STDMETHODCALLTYPE TestAsioClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    TestAsioDriver* driver = new (std::nothrow) TestAsioDriver();
    if (driver == nullptr)
        return E_OUTOFMEMORY;
    // The object starts with one reference: QueryInterface adds the caller's,
    // Release drops ours (and deletes the object if the interface was refused).
    const HRESULT result = driver->QueryInterface(riid, object);
    driver->Release();
    return result;
}

HRESULT STDMETHODCALLTYPE TestAsioClassFactory::LockServer(BOOL lock)
{
    if (lock)
        ServerLocked();
    else
        ServerUnlocked();
    return S_OK;
}
