// Checks of the test driver that no plug-in run reaches: the COM server's
// counts, createBuffers' validation, the bufferSwitchTimeInfo path, the
// clock's end at stop() and at the last Release, the count of calls from
// other threads, and a hung call that outlives the host's reference. Loads
// the DLL directly, so no registration is needed; the driver's key holds no
// configuration then, so the defaults apply (two Float32LSB outputs, 256
// frames at 48000 Hz) but for the values a check sets and removes again.
// Usage: VantrelTestAsioCheck.exe PATH\VantrelTestAsio.dll
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "AsioInterface.h"
#include "DriverIdentity.h"

namespace {

int g_passed = 0;
int g_failed = 0;

// Counts and prints a result but does not stop the run, so later checks still happen. The totals
// become the last line and the exit code.
void Check(bool ok, const char* what)
{
    (ok ? g_passed : g_failed)++;
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what);
}

// What the driver's thread did to us.
bool g_answerTimeInfo = false;
// Written in callbacks on the driver's thread and read by the main thread, hence atomic.
std::atomic<int> g_switches{0};
std::atomic<int> g_timeInfoSwitches{0};
std::atomic<bool> g_halvesAlternate{true};
std::atomic<bool> g_positionsAdvance{true};
std::atomic<long long> g_lastPosition{-1};
// A driver that the switch callback calls back, as a host calls outputReady().
std::atomic<IASIO*> g_callbackDriver{nullptr};
// A driver whose last reference the next asioMessage() drops, and whether the
// DLL could be unloaded right after that.
typedef HRESULT(STDAPICALLTYPE* CanUnloadNowFn)();
std::atomic<IASIO*> g_releaseInMessage{nullptr};
CanUnloadNowFn g_canUnloadNow = nullptr;
bool g_releasedInMessage = false;
bool g_unloadableInMessage = false;

// fetch_add returns the count before this switch, so its lowest bit is the half expected: switch 0
// brings half 0, switch 1 half 1, switch 2 half 0 again.
void NoteHalf(AsioLong index)
{
    const int n = g_switches.fetch_add(1);
    if (index != (n & 1))
        g_halvesAlternate = false;
}

// Calls into the driver from inside its own callback, on its clock thread. Does nothing unless
// CheckCallerThreads() has set a driver.
void CallBack()
{
    if (IASIO* driver = g_callbackDriver.load()) {
        ASIOSamples position;
        ASIOTimeStamp stamp;
        driver->getSamplePosition(&position, &stamp);
        driver->outputReady();
    }
}

void OnBufferSwitch(AsioLong index, ASIOBool)
{
    NoteHalf(index);
    CallBack();
}

ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, AsioLong index, ASIOBool)
{
    g_timeInfoSwitches++;
    const AsioTimeInfo& info = time->timeInfo;
    // The position comes in two 32-bit parts: hi 1 and lo 0 mean 4294967296.
    const long long position = (static_cast<long long>(info.samplePosition.hi) << 32) | info.samplePosition.lo;
    // A last position of -1 means none was seen yet, and -1 + 1 makes 0 the required first
    // position. After that each one must be a buffer further: 0, 256, 512.
    if (position != g_lastPosition + (g_lastPosition < 0 ? 1 : 256) || !(info.flags & kSamplePositionValid))
        g_positionsAdvance = false;
    g_lastPosition = position;
    NoteHalf(index);
    CallBack();
    return time;
}

void OnSampleRateDidChange(ASIOSampleRate) {}

// The driver first asks whether a selector is supported and then sends the selector itself. Time
// info is always declared supported, but the second answer follows g_answerTimeInfo, so both
// switch callbacks can be exercised.
AsioLong OnAsioMessage(AsioLong selector, AsioLong value, void*, double*)
{
    // The exchange takes the pointer out, so the reference is dropped once even if more messages
    // follow. Whether the DLL could be unloaded is asked at once, while the driver's call is still
    // on the stack.
    if (IASIO* driver = g_releaseInMessage.exchange(nullptr)) {
        driver->Release();
        g_releasedInMessage = true;
        g_unloadableInMessage = g_canUnloadNow() == S_OK;
    }
    if (selector == kAsioSelectorSupported)
        return value == kAsioSupportsTimeInfo ? 1 : 0;
    return selector == kAsioSupportsTimeInfo && g_answerTimeInfo ? 1 : 0;
}

ASIOCallbacks g_callbacks = {OnBufferSwitch, OnSampleRateDidChange, OnAsioMessage, OnBufferSwitchTimeInfo};

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);

// The DLL's two exports, looked up by wmain.
struct Server {
    GetClassObjectFn getClassObject;
    CanUnloadNowFn canUnloadNow;

    // Returns a driver with one reference that the caller must release, or null if either step
    // failed. The class identifier also serves as the interface identifier, as is usual for ASIO
    // drivers.
    IASIO* Create() const
    {
        IClassFactory* factory = nullptr;
        IASIO* driver = nullptr;
        if (SUCCEEDED(getClassObject(kVantrelTestAsioClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
            factory->CreateInstance(nullptr, kVantrelTestAsioClsid, reinterpret_cast<void**>(&driver));
            factory->Release();
        }
        return driver;
    }
};

// Call it while no clock runs and before the buffers are created, since the answer about time info
// has to be in place when the driver asks for it.
void ResetCounts(bool answerTimeInfo)
{
    g_answerTimeInfo = answerTimeInfo;
    g_switches = 0;
    g_timeInfoSwitches = 0;
    g_halvesAlternate = true;
    g_positionsAdvance = true;
    g_lastPosition = -1;
}

// The pointers start as null, so a caller can tell whether the driver filled them in. The two
// channel numbers are free, which lets a check pass a missing or repeated channel.
ASIOError CreateTwo(IASIO* driver, ASIOBufferInfo (&infos)[2], AsioLong first, AsioLong second, AsioLong size)
{
    infos[0] = ASIOBufferInfo{ASIOFalse, first, {nullptr, nullptr}};
    infos[1] = ASIOBufferInfo{ASIOFalse, second, {nullptr, nullptr}};
    return driver->createBuffers(infos, 2, size, &g_callbacks);
}

// Must run before any driver exists, because it begins by expecting an unloadable DLL. From there
// each step takes or drops a reference and looks at the answer again.
void CheckComServer(const Server& server)
{
    Check(server.canUnloadNow() == S_OK, "unloadable before any object exists");
    IClassFactory* factory = nullptr;
    // An interface identifier stands in for a class the DLL does not serve.
    Check(server.getClassObject(IID_IClassFactory, IID_IClassFactory, reinterpret_cast<void**>(&factory)) ==
              CLASS_E_CLASSNOTAVAILABLE,
          "another class is not served");
    server.getClassObject(kVantrelTestAsioClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    Check(factory != nullptr && server.canUnloadNow() == S_FALSE, "a held class factory keeps the DLL");
    IUnknown* unknown = nullptr;
    // The factory has this interface but the driver object does not, so an object is created and
    // then refused. The unload check after the factory's release shows that this object was
    // deleted.
    Check(factory->CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&unknown)) ==
              E_NOINTERFACE && unknown == nullptr,
          "the driver refuses interfaces it does not have");
    factory->Release();
    Check(server.canUnloadNow() == S_OK, "a refused object leaves nothing behind");
    IASIO* driver = server.Create();
    Check(driver != nullptr && server.canUnloadNow() == S_FALSE, "a driver object keeps the DLL");
    if (driver != nullptr)
        driver->Release();
    Check(server.canUnloadNow() == S_OK, "the last Release deletes the driver");
}

// Needs an initialised driver without buffers and leaves it in that state, so the clock checks can
// use it next.
void CheckValidation(IASIO* driver)
{
    ASIOBufferInfo infos[2];
    char name[32] = {};
    driver->getDriverName(name);
    Check(std::strcmp(name, kDriverName) == 0, "driver name");
    // Granularity starts at -1, so the expected 0 can only come from the driver.
    AsioLong minimum = 0, maximum = 0, preferred = 0, granularity = -1;
    driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    Check(minimum == 256 && maximum == 256 && preferred == 256 && granularity == 0, "one buffer size, 256");
    // The accepted rate is set last, so the driver stays at 48000 for the checks that follow.
    Check(driver->setSampleRate(44100.0) == ASE_NoClock && driver->setSampleRate(48000.0) == ASE_OK,
          "only the configured rate is accepted");
    ASIOSamples position;
    ASIOTimeStamp stamp;
    Check(driver->getSamplePosition(&position, &stamp) == ASE_SPNotAdvancing, "no sample position before start");
    Check(driver->start() == ASE_InvalidMode, "start without buffers is refused");
    const struct {
        AsioLong first, second, size;
        ASIOError expected;
        const char* what;
    } cases[] = {
        {0, 1, 128, ASE_InvalidMode, "createBuffers refuses another buffer size"},
        {0, 2, 256, ASE_InvalidParameter, "createBuffers refuses a channel that does not exist"},
        {1, 1, 256, ASE_InvalidParameter, "createBuffers refuses a channel asked for twice"},
    };
    // A refused call must leave no buffers behind. Otherwise the next case would get
    // ASE_InvalidMode for existing buffers instead of its own error.
    for (const auto& c : cases)
        Check(CreateTwo(driver, infos, c.first, c.second, c.size) == c.expected, c.what);
    // Channel 1 is asked for before channel 0, so the order of the infos need not be that of the
    // channels. The halves lie 1024 bytes apart.
    Check(CreateTwo(driver, infos, 1, 0, 256) == ASE_OK && infos[0].buffers[0] != nullptr &&
              static_cast<BYTE*>(infos[0].buffers[1]) - static_cast<BYTE*>(infos[0].buffers[0]) == 256 * 4,
          "createBuffers gives two halves of 256 x 4 bytes");
    Check(CreateTwo(driver, infos, 0, 1, 256) == ASE_InvalidMode, "buffers cannot be created twice");
    Check(driver->disposeBuffers() == ASE_OK && driver->disposeBuffers() == ASE_InvalidMode, "disposeBuffers");
}

// Runs the clock for a while; the switch count must not move once stop() returned.
void CheckClock(IASIO* driver, bool answerTimeInfo, const char* what)
{
    ResetCounts(answerTimeInfo);
    ASIOBufferInfo infos[2];
    CreateTwo(driver, infos, 0, 1, 256);
    driver->start();
    // A buffer of 256 frames at 48000 Hz lasts about 5.3 ms, so some 37 switches fit in. Only one
    // is required, which keeps a slow machine from failing the check.
    Sleep(200);
    driver->stop();
    const int atStop = g_switches;
    // Room for about nine more switches if the clock were still running.
    Sleep(50);
    std::printf("      %s: %d switches in 200 ms\n", what, atStop);
    Check(atStop > 0 && g_switches == atStop, "switches happen, and none after stop()");
    Check(g_halvesAlternate, "halves alternate from 0");
    // With time info each switch must have come through the time info callback and the positions
    // must have advanced. Without it that callback must not have been used at all.
    Check(answerTimeInfo ? g_timeInfoSwitches == atStop && g_positionsAdvance : g_timeInfoSwitches == 0, what);
    // Buffers cannot be created twice, so the next check on this driver depends on this call.
    driver->disposeBuffers();
}

// The driver's registry key, where a check sets configuration and reads the
// driver's records.
void SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    // The result is not looked at: a write that fails shows in the check that relies on the value.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, name, type, data, bytes);
}

void SetNumber(const wchar_t* name, DWORD value)
{
    SetValue(name, REG_DWORD, &value, sizeof value);
}

void SetText(const wchar_t* name, const wchar_t* text)
{
    // The size of a REG_SZ value is in bytes and includes the terminator: "Stop" takes (4 + 1) * 2
    // = 10.
    SetValue(name, REG_SZ, text, DWORD((std::wcslen(text) + 1) * sizeof(wchar_t)));
}

void DeleteValue(const wchar_t* name)
{
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, name);
}

// 0 when absent.
DWORD ReadNumber(const wchar_t* name)
{
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
        ERROR_SUCCESS)
        return 0;
    return value;
}

// Empty when the value is absent, is not a string or does not fit into 64 characters with its
// terminator.
std::wstring ReadText(const wchar_t* name)
{
    wchar_t text[64] = {};
    DWORD bytes = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, name, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
        return L"";
    return text;
}

// Thread entry for CheckCallerThreads(). The channel counts are dropped, since only the thread the
// call comes from matters.
DWORD WINAPI CallGetChannels(void* driver)
{
    AsioLong inputs = 0;
    AsioLong outputs = 0;
    static_cast<IASIO*>(driver)->getChannels(&inputs, &outputs);
    return 0;
}

// An apartment-threaded object's calls come from the thread that created it;
// the driver counts the others, but not its own clock thread's calls from
// inside the host's callbacks.
void CheckCallerThreads(const Server& server)
{
    // Counts left by an earlier run would spoil the comparisons with 0 and 1 below.
    DeleteValue(L"CallsFromOtherThreads");
    DeleteValue(L"LastCallFromOtherThread");
    IASIO* driver = server.Create();
    if (driver == nullptr || driver->init(nullptr) != ASIOTrue) {
        Check(false, "a driver for the caller checks");
        return;
    }
    ResetCounts(false);
    // Set before start(), so the callbacks call into the driver from the first switch on, and
    // cleared only after stop(), when no more switches come.
    g_callbackDriver = driver;
    ASIOBufferInfo infos[2];
    CreateTwo(driver, infos, 0, 1, 256);
    driver->start();
    Sleep(50);
    driver->stop();
    g_callbackDriver = nullptr;
    driver->disposeBuffers();
    // The switch count must be above zero, or the callbacks never called the driver and the zero
    // in the registry would prove nothing.
    Check(g_switches > 0 && ReadNumber(L"CallsFromOtherThreads") == 0,
          "calls from the creating thread and from inside the driver's callbacks are not counted");
    HANDLE other = CreateThread(nullptr, 0, CallGetChannels, driver, 0, nullptr);
    if (other != nullptr) {
        // The driver is released further down, so the other thread has to be done with it first.
        WaitForSingleObject(other, INFINITE);
        CloseHandle(other);
    }
    Check(ReadNumber(L"CallsFromOtherThreads") == 1 && ReadText(L"LastCallFromOtherThread") == L"getChannels",
          "a call from another thread is counted and named");
    driver->Release();
    DeleteValue(L"CallsFromOtherThreads");
    DeleteValue(L"LastCallFromOtherThread");
}

// A driver configured to hang in createBuffers(), whose last reference the
// host drops while the call is still inside (from the asioMessage() the call
// makes after its sleep): the call keeps the object until it returns.
void CheckHungCall(const Server& server)
{
    SetText(L"HangCall", L"Stop");
    SetNumber(L"HangMs", 50);
    IASIO* driver = server.Create();
    // Zeroed, so the search below finds an empty string if no driver could be created.
    char message[124] = {};
    if (driver != nullptr) {
        Check(driver->init(nullptr) == ASIOFalse, "init refuses a HangCall that names no call");
        driver->getErrorMessage(message);
        driver->Release();
    }
    Check(std::strstr(message, "HangCall") != nullptr, "the error message names HangCall");

    SetText(L"HangCall", L"createBuffers");
    driver = server.Create();
    const bool initialized = driver != nullptr && driver->init(nullptr) == ASIOTrue;
    // init() has read the configuration by now. Removing it here means that neither the early
    // return nor a later driver is left with the hang.
    DeleteValue(L"HangCall");
    DeleteValue(L"HangMs");
    if (!initialized) {
        Check(false, "init with HangCall createBuffers");
        return;
    }
    g_canUnloadNow = server.canUnloadNow;
    g_releasedInMessage = false;
    // Armed only after init(), so that the message sent from inside createBuffers() drops the
    // reference.
    g_releaseInMessage = driver;
    ASIOBufferInfo infos[2];
    // The only reference goes during this call, so `driver` must not be used after it returns.
    const ASIOError created = CreateTwo(driver, infos, 0, 1, 256);
    // Disarms the release in case no message came, so no later message can trigger it.
    g_releaseInMessage = nullptr;
    Check(g_releasedInMessage && !g_unloadableInMessage,
          "released inside a hung createBuffers(), the driver lives on until the call returns");
    // The second channel's second half is the last pointer to look for: the call finished its work
    // after the release. Only then may the DLL be unloadable.
    Check(created == ASE_OK && infos[1].buffers[1] != nullptr && server.canUnloadNow() == S_OK,
          "the hung call does its work, and the driver goes as it returns");
}

} // namespace

// Exit codes: 0 when all checks passed, 1 when one failed or the driver could not be loaded, 2 for
// wrong usage.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::printf("usage: VantrelTestAsioCheck PATH\\VantrelTestAsio.dll\n");
        return 2;
    }
    HMODULE dll = LoadLibraryW(argv[1]);
    // Both pointers start as null, so a DLL that does not load and one that lacks an export end in
    // the same test below.
    Server server{};
    if (dll != nullptr) {
        // Through void*: FARPROC's own signature is not the export's.
        server.getClassObject =
            reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
        server.canUnloadNow =
            reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(dll, "DllCanUnloadNow")));
    }
    if (server.getClassObject == nullptr || server.canUnloadNow == nullptr) {
        std::printf("driver check: 0 passed, 1 failed (cannot load the driver)\n");
        return 1;
    }
    CheckComServer(server);
    IASIO* driver = server.Create();
    Check(driver != nullptr && driver->init(nullptr) == ASIOTrue, "init with the defaults");
    if (driver != nullptr) {
        CheckValidation(driver);
        CheckClock(driver, false, "bufferSwitch when the host does not take time info");
        CheckClock(driver, true, "bufferSwitchTimeInfo, positions a buffer apart, when the host takes it");

        // Released while running: the object stops its clock on the way out.
        ResetCounts(false);
        ASIOBufferInfo infos[2];
        CreateTwo(driver, infos, 0, 1, 256);
        driver->start();
        Sleep(50);
        driver->Release();
        // Read once Release() has returned. From then on the count must stand still, as no clock
        // thread may outlive the object.
        const int atRelease = g_switches;
        Sleep(50);
        Check(g_switches == atRelease && server.canUnloadNow() == S_OK, "Release of a running driver stops it");
    }
    CheckCallerThreads(server);
    // Kept for last, as the hang it provokes pins the DLL for the rest of the process.
    CheckHungCall(server);
    // A call that hung pinned the DLL: code of it may run after its host let go.
    FreeLibrary(dll);
    HMODULE still = nullptr;
    // Looks the module up by the address of one of its functions, which fails if the DLL is gone.
    // The reference count is left unchanged, so the question itself does not keep the DLL loaded.
    Check(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(server.getClassObject)), &still) &&
              still == dll,
          "a call that hung keeps the DLL loaded after FreeLibrary");
    std::printf("driver check: %d passed, %d failed\n", g_passed, g_failed);
    std::fflush(stdout);
    return g_failed == 0 ? 0 : 1;
}
