// Windows stand-in: the registry, COM, window-manager, MMDevice and WASAPI
// declarations that the plug-in's Windows sources use, with Windows' own names,
// types and values. Implemented by the fake world in platform/windows/fake.
// Plug-in sources never include this header directly: they include
// SoundEnginePlugin/VantrelWindows.h, which picks the real headers on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

// Basic types, at their Windows widths (LONG, ULONG and DWORD are 32 bits).
typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
// LONG and ULONG stay at 32 bits even where the platform's own long has 64, so struct layouts and
// the sign bit of an HRESULT come out as on Windows.
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef unsigned int UINT;
typedef int BOOL;
typedef LONG HRESULT;
typedef LONG LSTATUS;
typedef std::uintptr_t ULONG_PTR;
typedef std::size_t SIZE_T;
// wchar_t has 16 bits on Windows but 32 with glibc, so the byte size of a wide string must be
// worked out with sizeof(WCHAR), not with a fixed 2.
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
// Declared without a body: a pointer to such a struct is an opaque handle. HMODULE, HKEY and HWND
// point to different structs, so the compiler rejects one passed for another; HANDLE is a plain
// void* and gives no such check.
struct HINSTANCE__;
typedef HINSTANCE__* HMODULE;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* LPVOID;
typedef void* PVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD REGSAM;
typedef unsigned short VARTYPE;
typedef int errno_t;
typedef std::int64_t LONGLONG;
typedef std::uint32_t UINT32;
typedef void* HANDLE;

#define TRUE 1
#define FALSE 0

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HWND__;
typedef HWND__* HWND;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// A 64-bit count as the performance counter's calls hand it over.
union LARGE_INTEGER {
    // Both views share the same 8 bytes. On a little-endian machine LowPart overlays the low half
    // of QuadPart, so a HighPart of 1 and a LowPart of 5 read back as 4294967301.
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

#define WINAPI
#define STDMETHODCALLTYPE

// GUIDs.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// Two GUIDs are equal when the three integers and all eight trailing bytes match. The integers are
// compared first, so pairs that differ there never reach the loop.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

// Results.
#define S_OK ((HRESULT)0)
// A success code other than S_OK: SUCCEEDED(S_FALSE) is true, yet a test for equality with S_OK
// treats it as a failure.
#define S_FALSE ((HRESULT)1)
// The top bit marks a failure. Casting the unsigned literal to the signed 32-bit HRESULT makes it
// negative, which is what SUCCEEDED and FAILED look at: E_FAIL, 0x80004005, becomes -2147467259.
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_NOTFOUND ((HRESULT)0x80070490u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
#define AUDCLNT_E_DEVICE_INVALIDATED ((HRESULT)0x88890004u)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// The registry.
#define ERROR_SUCCESS 0L
// Registry calls return these positive codes directly, not an HRESULT. SUCCEEDED must not be used
// on them: ERROR_ACCESS_DENIED is 5, which is not negative and would pass as success.
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_UNSUPPORTED_TYPE 1630L

// Going through the signed LONG makes a 64-bit build extend the sign: 0x80000000 becomes the
// handle 0xFFFFFFFF80000000, as with Windows' headers. Converting the unsigned literal straight to
// ULONG_PTR would give 0x0000000080000000, a different handle.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000u))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002u))

#define KEY_QUERY_VALUE 0x0001
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define READ_CONTROL 0x00020000L
// Works out to 0x20019, from 0x20000 | 0x1 | 0x8 | 0x10. KEY_WOW64_64KEY is not part of it and has
// to be added where the 64-bit view is wanted.
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// A filter bit for RegGetValueW's dwFlags, not a value type. Its number 2 equals REG_EXPAND_SZ,
// while the type it lets through is REG_SZ, which is 1, so the two sets must not be mixed.
#define RRF_RT_REG_SZ 0x00000002

extern "C" {
LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                            PVOID pvData, LPDWORD pcbData);
LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData);
LSTATUS WINAPI RegCloseKey(HKEY hKey);
}

// COM.
struct IUnknown {
    // A successful QueryInterface hands out a reference that the caller has to give back with
    // Release. The interface declares no virtual destructor, so an object must end through Release
    // and not through delete on an interface pointer.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

enum tagCOINIT { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };
enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

extern "C" {
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// cchMax counts characters with the terminating null. The text form has 38 characters (32 hex
// digits, 4 hyphens and 2 braces), so a buffer needs 39; the result is 0 when it is too small.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
}

extern const IID IID_IUnknown;

// The window manager, and the message queue of a thread.
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
struct POINT {
    LONG x;
    LONG y;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;
#define WM_APP 0x8000
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define QS_ALLINPUT 0x04FF
extern "C" {
HWND WINAPI GetForegroundWindow();
HWND WINAPI GetDesktopWindow();
DWORD WINAPI GetCurrentThreadId();
BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
BOOL WINAPI TranslateMessage(const MSG* lpMsg);
std::intptr_t WINAPI DispatchMessageW(const MSG* lpMsg);
// Waits for the handles or for input in the calling thread's message queue
// (WAIT_OBJECT_0 + nCount), whichever comes first.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask);
}

// Property values and keys.
#define VT_EMPTY 0
#define VT_UI4 19
#define VT_LPWSTR 31

struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    // vt says which member is live: VT_UI4 for ulVal, VT_LPWSTR for pwszVal. Reading the string
    // without checking vt first would treat an integer as an address.
    union {
        ULONG ulVal;
        LPWSTR pwszVal;
    };
};

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
typedef const PROPERTYKEY& REFPROPERTYKEY;

extern "C" HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);

inline void PropVariantInit(PROPVARIANT* pvar)
{
    // Leaves a later PropVariantClear nothing to free, even if the call that was to fill in the
    // value failed.
    pvar->vt = VT_EMPTY;
    pvar->wReserved1 = pvar->wReserved2 = pvar->wReserved3 = 0;
    // The pointer is at least as wide as ulVal, so nulling it clears the whole union.
    pvar->pwszVal = nullptr;
}

extern const PROPERTYKEY PKEY_Device_FriendlyName;

#define STGM_READ 0x00000000L

// Wave formats.
#define WAVE_FORMAT_PCM 1
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
// Packed, this takes 18 bytes; default alignment would pad it to 20 and shift all that follows it
// in WAVEFORMATEXTENSIBLE.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Counts the bytes that follow this header: 0 for a plain float format, 22 for
    // WAVEFORMATEXTENSIBLE, from 2 + 4 + 16.
    WORD cbSize;
};
// 18 + 22 = 40 bytes. Format must stay first: a WAVEFORMATEX pointer may be cast to this type, but
// only once wFormatTag is known to be WAVE_FORMAT_EXTENSIBLE and cbSize to be at least 22.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

// MMDevice and WASAPI: the methods the plug-in calls, in their interfaces' order.
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
#define DEVICE_STATE_ACTIVE 0x00000001

// The order of the virtual methods fixes their vtable slots, here and in the interfaces below.
// Since some methods that Windows has are left out, the slots differ from the real ones, and such
// objects fit only code compiled against this header.
struct IPropertyStore : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
};

struct IMMDevice : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams,
                                               void** ppInterface) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess, IPropertyStore** ppProperties) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                         IMMDeviceCollection** ppDevices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** ppEndpoint) = 0;
};

typedef LONGLONG REFERENCE_TIME;

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

#define AUDCLNT_STREAMFLAGS_EVENTCALLBACK 0x00040000
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000

enum _AUDCLNT_BUFFERFLAGS {
    AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1,
    AUDCLNT_BUFFERFLAGS_SILENT = 0x2,
    AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4,
};

#define AUDCLNT_E_NOT_INITIALIZED ((HRESULT)0x88890001u)
#define AUDCLNT_E_ALREADY_INITIALIZED ((HRESULT)0x88890002u)
#define AUDCLNT_E_NOT_STOPPED ((HRESULT)0x88890005u)
#define AUDCLNT_E_BUFFER_TOO_LARGE ((HRESULT)0x88890006u)
#define AUDCLNT_E_OUT_OF_ORDER ((HRESULT)0x88890007u)
#define AUDCLNT_E_INVALID_SIZE ((HRESULT)0x88890009u)
#define AUDCLNT_E_EVENTHANDLE_NOT_SET ((HRESULT)0x88890014u)

struct IAudioClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                                 REFERENCE_TIME hnsBufferDuration, REFERENCE_TIME hnsPeriodicity,
                                                 const WAVEFORMATEX* pFormat, const GUID* AudioSessionGuid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) = 0;
};

struct IAudioRenderClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) = 0;
};

extern const GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
extern const IID IID_IAudioRenderClient;

extern const CLSID CLSID_MMDeviceEnumerator;
extern const IID IID_IMMDeviceEnumerator;
extern const IID IID_IAudioClient;

// Bounded wide-string copy of the secure CRT; glibc has none.
#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80
// With count set to _TRUNCATE the copy keeps as much as fits, ends it with a null and returns
// STRUNCATE. With numberOfElements at 4, the text abcdef becomes abc.
extern "C" errno_t wcsncpy_s(wchar_t* strDest, size_t numberOfElements, const wchar_t* strSource, size_t count);

// Threads, events and critical sections.
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

#define INFINITE 0xFFFFFFFF
// A wait on several handles reports WAIT_OBJECT_0 plus the index of the signalled one, so its
// result has to be compared as a range, not just with 0.
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)

// Windows keeps more state here; the plug-in never looks inside.
struct CRITICAL_SECTION {
    // A critical section has to stay at one address from InitializeCriticalSection to
    // DeleteCriticalSection, so it must not be copied or moved.
    void* LockSemaphore;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

extern "C" {
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                           LPDWORD lpThreadId);
HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
BOOL WINAPI CloseHandle(HANDLE hObject);
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Modules: a reference that keeps the plug-in's own image loaded.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is not a name but an address inside
// the module, cast to LPCWSTR. Unless the pin or the unchanged-refcount flag is given, success
// adds a reference that FreeLibrary or FreeLibraryAndExitThread must drop.
BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Never returns on Windows.
void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);

// avrt.h: the multimedia class scheduler service.
HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex);
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);

// The performance counter: a steady count of ticks at the frequency the second
// call reports; both always succeed since Windows XP.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
}
