// Self-registration: the COM class under HKCR\CLSID and the driver's entry
// under HKLM\SOFTWARE\ASIO, where ASIO hosts look for drivers.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <string>

#include "DriverIdentity.h"
#include "ModuleState.h"

namespace {

std::wstring ClsidText()
{
    // The braced text form takes 38 characters and a terminator, so 64 is ample.
    wchar_t text[64] = {};
    StringFromGUID2(kVantrelTestAsioClsid, text, 64);
    return text;
}

std::wstring ClassKeyPath()
{
    return L"CLSID\\" + ClsidText();
}

bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value)
{
    HKEY key = nullptr;
    // Creates the key with any missing parents, or opens an existing one, in the 64-bit registry
    // view even from a 32-bit process. A null name sets the key's default value.
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // REG_SZ data includes the terminator: "Apartment" takes (9 + 1) * 2 = 20 bytes.
    const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS status =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

// Removes the key with its values and subkeys; a key already gone is fine.
bool DeleteTree(HKEY root, const std::wstring& path)
{
    const LSTATUS status = RegDeleteTreeW(root, path.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

} // namespace

STDAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    // A path that does not fit comes back cut, with length MAX_PATH, and must not be registered.
    if (length == 0 || length >= MAX_PATH)
        return SELFREG_E_CLASS;
    const std::wstring classKey = ClassKeyPath();
    const std::wstring serverKey = classKey + L"\\InprocServer32";
    if (!SetString(HKEY_CLASSES_ROOT, classKey, nullptr, kDriverDescription) ||
        !SetString(HKEY_CLASSES_ROOT, serverKey, nullptr, path) ||
        !SetString(HKEY_CLASSES_ROOT, serverKey, L"ThreadingModel", L"Apartment"))
        return SELFREG_E_CLASS;
    // The entry hosts look up comes last, once the class it points to is complete. A failure
    // leaves the earlier keys in place.
    if (!SetString(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"CLSID", ClsidText()) ||
        !SetString(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"Description", kDriverDescription))
        return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    // Both deletions run before either result is judged, so a failure of the first does not spare
    // the second. The driver key takes its configuration and recorded counts with it.
    const bool classGone = DeleteTree(HKEY_CLASSES_ROOT, ClassKeyPath());
    const bool driverGone = DeleteTree(HKEY_LOCAL_MACHINE, kDriverKeyPath);
    return classGone && driverGone ? S_OK : SELFREG_E_CLASS;
}
