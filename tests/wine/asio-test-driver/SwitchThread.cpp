// The driver's clock: a thread that switches half-buffers at the period the
// configuration gives. Deadlines count whole periods from the start on the
// performance counter, so late wake-ups do not add up to drift.
#include "TestAsioDriver.h"

#include "ModuleState.h"

namespace {

std::uint64_t NowNs(LONGLONG counter, LONGLONG frequency)
{
    const auto seconds = std::uint64_t(counter / frequency);
    const auto rest = std::uint64_t(counter % frequency);
    return seconds * 1000000000ull + rest * 1000000000ull / std::uint64_t(frequency);
}

} // namespace

// An address inside this DLL, by which the thread holds the module.
const char kModuleAnchor = 0;

DWORD WINAPI TestAsioDriver::ThreadMain(void* self)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // The host's calls from inside the callbacks come from this thread.
    MarkDriverThread();
    auto* driver = static_cast<TestAsioDriver*>(self);
    if (!driver->m_config.stopReturnsAtOnce) {
        driver->RunSwitches();
        return 0;
    }
    // A thread that outlives stop() (and perhaps the host's last Release)
    // keeps this DLL loaded until its very end.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module);
    driver->RunSwitches();
    driver->FinishRun();
    driver->DropReference();
    if (module != nullptr)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

void TestAsioDriver::RunSwitches()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const double ticksPerPeriod = double(frequency.QuadPart) * m_config.bufferSize / m_config.sampleRate;
    const HANDLE waits[2] = {m_stopEvent, m_timer};
    bool paused = false;
    // Period n of the clock ends at its n-th deadline; its switch, if it has
    // one, plays the half n - 1 mod 2 from sample position (n - 1) * buffer.
    for (std::uint64_t n = 1;; ++n) {
        const AsioLong index = AsioLong((n - 1) & 1);
        const LONGLONG deadline = start.QuadPart + LONGLONG(double(n) * ticksPerPeriod);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (deadline > now.QuadPart) {
            // A relative due time, in 100 ns units.
            LARGE_INTEGER due;
            due.QuadPart = -LONGLONG(double(deadline - now.QuadPart) * 1e7 / double(frequency.QuadPart)) - 1;
            SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE);
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
                return StopSwitching(index, n - 1);
        } else if (WaitForSingleObject(m_stopEvent, 0) != WAIT_TIMEOUT) {
            return StopSwitching(index, n - 1);
        }
        const std::uint64_t switches = m_switches.load();
        if (m_config.clockStopsAfterSwitches != 0 && switches >= std::uint64_t(m_config.clockStopsAfterSwitches)) {
            // The clock has stopped: nothing more until stop().
            WaitForSingleObject(m_stopEvent, INFINITE);
            return;
        }
        if (!paused && m_config.clockPausesAfterSwitches != 0 &&
            switches >= std::uint64_t(m_config.clockPausesAfterSwitches)) {
            // The clock pauses where this period's switch was due. It resumes
            // at the period the time has reached: the periods in between
            // passed on the hardware's clock with no switch.
            paused = true;
            if (WaitForSingleObject(m_stopEvent, DWORD(m_config.clockPauseMs)) != WAIT_TIMEOUT)
                return StopSwitching(index, n - 1);
            QueryPerformanceCounter(&now);
            const auto reached = std::uint64_t(double(now.QuadPart - start.QuadPart) / ticksPerPeriod);
            const std::uint64_t resume = reached >= n ? reached : n;
            m_pausedPeriods += resume - n + 1;
            n = resume; // the next deadline is the end of period resume + 1
            continue;
        }
        if (m_config.skipEverySwitches != 0 && n % std::uint64_t(m_config.skipEverySwitches) == 0) {
            // The host was late: this period passes with no switch.
            m_skippedPeriods++;
            continue;
        }
        if (m_config.resetRequestAfterSwitches != 0 && switches == std::uint64_t(m_config.resetRequestAfterSwitches)) {
            // A new buffer size: reported, and when the host does not take it
            // as it comes, a reset requested.
            if (m_threadCallbacks->asioMessage(kAsioSelectorSupported, kAsioBufferSizeChange, nullptr, nullptr) ==
                    0 ||
                m_threadCallbacks->asioMessage(kAsioBufferSizeChange, m_config.bufferSize * 2, nullptr, nullptr) == 0)
                m_threadCallbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
        Switch(index, n - 1);
    }
}

void TestAsioDriver::StopSwitching(AsioLong index, std::uint64_t period)
{
    // Told to stop: a driver whose stop() does not wait calls back once more.
    if (m_config.stopReturnsAtOnce)
        Switch(index, period);
}

void TestAsioDriver::Switch(AsioLong index, std::uint64_t period)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const std::uint64_t position = period * std::uint64_t(m_config.bufferSize);
    const std::uint64_t timeNs = NowNs(now.QuadPart, frequency.QuadPart);
    AcquireSRWLockExclusive(&m_positionLock);
    m_samplePosition = position;
    m_switchTimeNs = timeNs;
    ReleaseSRWLockExclusive(&m_positionLock);

    m_currentHalf = index;
    if (m_useTimeInfo) {
        AsioTimeInfo& info = m_time.timeInfo;
        info.speed = 1.0;
        info.systemTime = ASIOTimeStamp{std::uint32_t(timeNs >> 32), std::uint32_t(timeNs)};
        info.samplePosition = ASIOSamples{std::uint32_t(position >> 32), std::uint32_t(position)};
        info.sampleRate = ASIOSampleRate(m_config.sampleRate);
        info.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        m_threadCallbacks->bufferSwitchTimeInfo(&m_time, index, ASIOTrue);
    } else {
        m_threadCallbacks->bufferSwitch(index, ASIOTrue);
    }
    m_switches++;
}
