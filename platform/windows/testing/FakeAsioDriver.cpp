/*
 * Plays an ASIO driver inside the test process, with failures, hangs, skipped periods and late
 * callbacks chosen through a FakeAsioConfig. RegisterFakeAsioDriver puts registry entries and a
 * class factory into the World, and each creation yields a driver with its own copy of the config.
 * The host calls init, createBuffers and start; then a thread, or Step in step-by-step mode, calls
 * Switch, which hands the host one half of the double buffer, and outputReady copies that half
 * into a record for the tests. Counters and stop flags are shared between the switch thread and
 * the callers.
 */
#include "FakeAsioDriver.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace fakewin {

// m_rate reads the member m_config, not the parameter, which has already been moved from. This
// needs m_config declared ahead of m_rate, as members are initialised in the order of their
// declaration.
FakeAsioDriver::FakeAsioDriver(const CLSID& clsid, FakeAsioConfig config)
    : FakeUnknown(clsid), m_config(std::move(config)), m_rate(m_config.currentRate)
{
}

FakeAsioDriver::~FakeAsioDriver()
{
    StopThreads();
}

void FakeAsioDriver::StopThreads()
{
    m_stopSwitching = true;
    if (m_switchThread.joinable())
        m_switchThread.join();
    m_stopMessages = true;
    if (m_messageThread.joinable())
        m_messageThread.join();
}

// Runs at the start of the calls that can be made to misbehave: it counts the call, blocks for a
// configured time, then says whether to fail. error is written only when the result is true.
bool FakeAsioDriver::Fails(AsioCall call, ASIOError& error)
{
    m_calls[size_t(call)]++;
    // A host calls outputReady from within a buffer switch, which may run on the switch thread, so
    // that call does not count against the rule that the driver is used from m_creator.
    if (call != AsioCall::OutputReady && std::this_thread::get_id() != m_creator)
        m_callsFromOtherThreads++;
    const auto hang = m_config.hangMs.find(call);
    if (hang != m_config.hangMs.end()) {
        std::unique_lock<std::mutex> lock(m_hangLock);
        // The lock is given up during the wait, so several calls can hang at once. After EndHangs
        // the predicate holds from the start, and later calls pass without delay.
        m_hangEnded.wait_for(lock, std::chrono::milliseconds(hang->second), [this] { return m_hangsEnded; });
    }
    // Counts on the way out, after the hang, whichever return is taken. While a call hangs, its
    // m_calls entry is therefore one ahead of its m_returned entry.
    struct Returned {
        std::atomic<int>& count;
        ~Returned() { count++; }
    } returned{m_returned[size_t(call)]};
    const auto found = m_config.failures.find(call);
    if (found == m_config.failures.end())
        return false;
    error = found->second;
    return true;
}

ASIOBool FakeAsioDriver::init(void* sysHandle)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    m_initHandle = sysHandle;
    if (m_config.slowInitMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_config.slowInitMs));
    if (Fails(AsioCall::Init, error))
        return ASIOFalse;
    // The posted function runs only when that message is handled, and start() answers
    // ASE_HWMalfunction until it has run.
    if (m_config.needsPumpedMessage)
        World::Get().PostToOwnWindow([this] { m_messageHandled = true; });
    return ASIOTrue;
}

void FakeAsioDriver::getDriverName(char* name)
{
    fakewin::PlatformCall platformCall;
    std::strcpy(name, "Fake ASIO");
}

void FakeAsioDriver::getErrorMessage(char* string)
{
    fakewin::PlatformCall platformCall;
    string[0] = 0;
}

ASIOError FakeAsioDriver::getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::GetChannels, error))
        return error;
    *numInputChannels = m_config.inputs;
    *numOutputChannels = m_config.outputs;
    return ASE_OK;
}

ASIOError FakeAsioDriver::getLatencies(AsioLong* inputLatency, AsioLong* outputLatency)
{
    fakewin::PlatformCall platformCall;
    *inputLatency = *outputLatency = m_config.preferredBufferSize;
    return ASE_OK;
}

ASIOError FakeAsioDriver::getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                                        AsioLong* granularity)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::GetBufferSize, error))
        return error;
    *minSize = 32;
    *maxSize = 4096;
    *preferredSize = m_config.preferredBufferSize;
    *granularity = -1;
    return ASE_OK;
}

ASIOError FakeAsioDriver::canSampleRate(ASIOSampleRate)
{
    fakewin::PlatformCall platformCall;
    return m_config.setSampleRateSucceeds ? ASE_OK : ASE_NoClock;
}

ASIOError FakeAsioDriver::getSampleRate(ASIOSampleRate* sampleRate)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::GetSampleRate, error))
        return error;
    if (m_rate <= 0.0)
        return ASE_NoClock;
    *sampleRate = m_rate;
    return ASE_OK;
}

ASIOError FakeAsioDriver::setSampleRate(ASIOSampleRate sampleRate)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::SetSampleRate, error))
        return error;
    if (!m_config.setSampleRateSucceeds)
        return ASE_NoClock;
    // Later time info carries the new rate, but a running switch thread keeps its pace, because
    // start() worked out the period once. The host gets no sampleRateDidChange from here.
    m_rate = sampleRate;
    return ASE_OK;
}

ASIOError FakeAsioDriver::getClockSources(ASIOClockSource* clocks, AsioLong* numSources)
{
    fakewin::PlatformCall platformCall;
    std::memset(clocks, 0, sizeof(*clocks));
    clocks->isCurrentSource = ASIOTrue;
    *numSources = 1;
    return ASE_OK;
}

ASIOError FakeAsioDriver::setClockSource(AsioLong)
{
    fakewin::PlatformCall platformCall;
    return ASE_OK;
}

ASIOError FakeAsioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    fakewin::PlatformCall platformCall;
    // Skipped periods count in m_periods, so the position runs on through a gap. After 10,000,000
    // periods of 512 samples it is 5,120,000,000: hi is 1 and lo is 825,032,704.
    const auto position = std::uint64_t(m_periods.load()) * std::uint64_t(m_bufferSize);
    sPos->hi = std::uint32_t(position >> 32);
    sPos->lo = std::uint32_t(position);
    tStamp->hi = tStamp->lo = 0;
    return ASE_OK;
}

ASIOSampleType FakeAsioDriver::TypeOf(AsioLong channel) const
{
    return size_t(channel) < m_config.types.size() ? m_config.types[size_t(channel)] : m_config.defaultType;
}

size_t FakeAsioDriver::SampleWidth(ASIOSampleType type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
        return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
        return 3;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB:
        return 8;
    default:
        return 4;
    }
}

ASIOError FakeAsioDriver::getChannelInfo(ASIOChannelInfo* info)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::GetChannelInfo, error))
        return error;
    const AsioLong limit = info->isInput ? m_config.inputs : m_config.outputs;
    if (info->channel < 0 || info->channel >= limit)
        return ASE_InvalidParameter;
    info->isActive = ASIOFalse;
    info->channelGroup = 0;
    info->type = info->isInput ? ASIOSTInt32LSB : TypeOf(info->channel);
    std::snprintf(info->name, sizeof(info->name), "%s %d", info->isInput ? "In" : "Out", int(info->channel) + 1);
    return ASE_OK;
}

ASIOError FakeAsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                                        ASIOCallbacks* callbacks)
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::CreateBuffers, error))
        return error;
    if (numChannels < 1 || bufferSize < 1 || callbacks == nullptr || HasBuffers())
        return ASE_InvalidMode;
    // All channels are checked before any buffer state changes, so a call refused here leaves the
    // driver as it was.
    for (AsioLong i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& info = bufferInfos[i];
        const AsioLong limit = info.isInput ? m_config.inputs : m_config.outputs;
        if (info.channelNum < 0 || info.channelNum >= limit)
            return ASE_InvalidParameter;
    }
    m_bufferSize = bufferSize;
    // One entry for each output of the device, asked for or not. Those without buffers stay empty,
    // and outputReady passes over them.
    m_outputBuffers.assign(size_t(m_config.outputs), {});
    m_recordOffset.assign(size_t(m_config.outputs), 0);
    m_recordBytesPerHalf = 0;
    m_inputBuffers.clear();
    for (AsioLong i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        const size_t half = size_t(bufferSize) * SampleWidth(TypeOf(info.channelNum));
        std::vector<BYTE>* kept = nullptr;
        if (info.isInput) {
            kept = &m_inputBuffers.emplace_back(2 * half, BYTE(0));
        } else {
            // Gives each output its place within one recorded half. With 256 samples, a 16-bit
            // first output takes bytes 0 to 511 and a 24-bit second one starts at 512, so a half
            // is 512 + 768 = 1280 bytes.
            m_recordOffset[size_t(info.channelNum)] = m_recordBytesPerHalf;
            m_recordBytesPerHalf += half;
            kept = &m_outputBuffers[size_t(info.channelNum)];
            kept->assign(2 * half, BYTE(0xEE)); // a pattern the host must overwrite
        }
        info.buffers[0] = kept->data();
        info.buffers[1] = kept->data() + half;
    }
    m_record.assign(m_config.recordHalves * m_recordBytesPerHalf, 0);
    m_recordIndex.assign(m_config.recordHalves, -1);
    m_recorded = 0;
    // Only the pointer is kept, so the host's callbacks must outlive the buffers, and with
    // stopReturnsAtOnce also the switch thread, which holds its own copy of the pointer.
    m_callbacks = callbacks;
    // Drivers ask, while creating buffers, whether the host takes time info:
    // first whether it knows the question, then the question itself.
    if (m_config.timeInfoWhenSupported)
        m_useTimeInfo =
            callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
            callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    if (m_config.messagesFromOwnThread) {
        m_stopMessages = false;
        m_messageThread = std::thread([this] {
            AsioLong selector = kAsioLatenciesChanged;
            while (!m_stopMessages) {
                m_callbacks.load()->asioMessage(selector, 0, nullptr, nullptr);
                selector = selector == kAsioLatenciesChanged ? kAsioResyncRequest : kAsioLatenciesChanged;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    return ASE_OK;
}

ASIOError FakeAsioDriver::disposeBuffers()
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::DisposeBuffers, error))
        return error;
    if (!HasBuffers())
        return ASE_InvalidMode;
    if (m_running)
        m_disposedWhileRunning++;
    // A polite driver ends its thread here; an impolite one leaves it running on.
    if (!m_config.stopReturnsAtOnce)
        StopSwitching();
    // The message thread loads m_callbacks on each round and does not check it for null, so it has
    // to be joined before the pointer is cleared.
    m_stopMessages = true;
    if (m_messageThread.joinable())
        m_messageThread.join();
    m_callbacks = nullptr;
    return ASE_OK;
}

void FakeAsioDriver::Switch(ASIOCallbacks* callbacks, AsioLong index)
{
    // Set before the callback, since the host calls outputReady from inside it and that copies the
    // half named here.
    m_currentHalf = index;
    if (m_useTimeInfo) {
        // The clock at the switch: the sample position where the half begins.
        AsioTimeInfo& info = m_time.timeInfo;
        const auto position = std::uint64_t(m_periods.load()) * std::uint64_t(m_bufferSize);
        const auto ns = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
        info.speed = 1.0;
        info.samplePosition = ASIOSamples{std::uint32_t(position >> 32), std::uint32_t(position)};
        info.systemTime = ASIOTimeStamp{std::uint32_t(ns >> 32), std::uint32_t(ns)};
        info.sampleRate = m_rate;
        info.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        callbacks->bufferSwitchTimeInfo(&m_time, index, ASIOTrue);
    } else {
        callbacks->bufferSwitch(index, ASIOTrue);
    }
    // Raised after the callback, so the position given for the first half is 0. m_periods follows
    // the clock and also grows on skipped periods; m_switches counts only those the host was told
    // of.
    m_periods++;
    m_switches++;
}

ASIOError FakeAsioDriver::start()
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::Start, error))
        return error;
    if (!HasBuffers() || m_running)
        return ASE_InvalidMode;
    if (m_config.needsPumpedMessage && !m_messageHandled)
        return ASE_HWMalfunction;
    m_running = true;
    AsioLong first = 0;
    // The host's callback runs on the thread that called start(), before start() returns. It has
    // used half 0, so switching goes on with half 1.
    if (m_config.firstSwitchInsideStart) {
        Switch(m_callbacks.load(), 0);
        first = 1;
    }
    if (m_config.stepByStep) {
        m_nextStepHalf = first;
        return ASE_OK;
    }
    m_stopSwitching = false;
    m_stopReturned = false;
    // An earlier thread that stop() did not join has been told to end.
    if (m_switchThread.joinable())
        m_switchThread.join();
    // A driver without a clock still has to run at some pace. With 480 samples at 48000 Hz the
    // period is 10 ms.
    const double rate = m_rate > 0.0 ? m_rate : 48000.0;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(m_bufferSize) / rate));
    // Like a real driver, the thread keeps the callbacks it was given.
    ASIOCallbacks* const callbacks = m_callbacks.load();
    m_switchThread = std::thread([this, period, first, callbacks] {
        AsioLong index = first;
        size_t extra = m_config.switchesAfterStop;
        size_t skipping = 0;   // periods still to pass without a switch
        bool overloadDue = false;
        size_t skippedAt = 0;  // the switch count of the last scheduled skip
        bool paused = false;
        auto next = std::chrono::steady_clock::now();
        while (true) {
            // Deadlines build on each other, not on the end of the last callback, so a slow host
            // causes no drift: sleep_until returns at once for those already past.
            next += period;
            std::this_thread::sleep_until(next);
            if (m_stopSwitching) {
                if (extra == 0)
                    break;
                --extra;
                // Holds the late switches back until stop() is on its way out, so that they reach
                // a host that takes the driver for stopped.
                while (!m_stopReturned)
                    std::this_thread::yield();
                Switch(callbacks, index);
                index ^= 1;
                continue;
            }
            const size_t switches = m_switches.load();
            if (m_config.clockStopsAfterSwitches != 0 && switches >= m_config.clockStopsAfterSwitches)
                continue; // the clock has stopped: nothing more until stop()
            if (!paused && m_config.pauseAfterSwitches != 0 && switches >= m_config.pauseAfterSwitches) {
                // The clock pauses where this period's switch was due.
                paused = true;
                const auto resume = next + std::chrono::milliseconds(m_config.pauseMs);
                while (!m_stopSwitching && std::chrono::steady_clock::now() < resume)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (m_config.pauseJumps) {
                    // The period that was due, and those the pause lasted.
                    const size_t lasted = size_t(std::chrono::milliseconds(m_config.pauseMs) / period);
                    m_periods += 1 + lasted;
                    m_skippedPeriods += 1 + lasted;
                    index ^= AsioLong((1 + lasted) % 2);
                }
                next = std::chrono::steady_clock::now();
                continue;
            }
            // m_switches stands still while periods are skipped, so the same multiple would set
            // off another skip at once; skippedAt prevents that. With 2 periods skipped every 100
            // switches, two periods pass at count 100 and the third one switches.
            if (skipping == 0 && m_config.skipEverySwitches != 0 && switches != 0 &&
                switches % m_config.skipEverySwitches == 0 && switches != skippedAt) {
                skippedAt = switches;
                skipping = m_config.skipPeriods;
                overloadDue = m_config.overloadOnSkip;
            }
            if (skipping == 0) {
                skipping = m_skipRequest.exchange(0);
                if (skipping != 0)
                    overloadDue = m_overloadRequest.exchange(false);
            }
            if (skipping != 0) {
                // The clock runs on; the host never hears of this period.
                --skipping;
                m_periods++;
                m_skippedPeriods++;
                // The half flips although the host never filled it: after one skipped period the
                // host gets the same half twice in a row.
                index ^= 1;
                continue;
            }
            if (m_config.resetRequestAfterSwitches != 0 && switches == m_config.resetRequestAfterSwitches) {
                // If the host does not know the size change, or refuses the doubled size, the
                // driver asks for a reset instead. The switch below follows either way, with the
                // old size.
                if (callbacks->asioMessage(kAsioSelectorSupported, kAsioBufferSizeChange, nullptr, nullptr) == 0 ||
                    callbacks->asioMessage(kAsioBufferSizeChange, m_bufferSize * 2, nullptr, nullptr) == 0)
                    callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
            }
            Switch(callbacks, index);
            index ^= 1;
            if (overloadDue) {
                // The driver finds out once the host is back.
                overloadDue = false;
                callbacks->asioMessage(kAsioOverload, 0, nullptr, nullptr);
            }
        }
    });
    return ASE_OK;
}

ASIOError FakeAsioDriver::stop()
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    m_outputReadiesAtStop = OutputReadies();
    if (Fails(AsioCall::Stop, error))
        return error;
    if (m_config.stopReturnsAtOnce) {
        m_stopSwitching = true;
        m_running = false;
        m_stopReturned = true;
        return ASE_OK;
    }
    StopSwitching();
    return ASE_OK;
}

void FakeAsioDriver::StopSwitching()
{
    m_stopSwitching = true;
    // Without this the thread would wait for m_stopReturned for ever when extra switches are
    // configured, and the join below would not end.
    m_stopReturned = true;
    if (m_switchThread.joinable())
        m_switchThread.join();
    m_running = false;
}

void FakeAsioDriver::Step()
{
    if (!m_running || !HasBuffers())
        return;
    Switch(m_callbacks.load(), m_nextStepHalf);
    m_nextStepHalf ^= 1;
}

ASIOError FakeAsioDriver::outputReady()
{
    fakewin::PlatformCall platformCall;
    ASIOError error;
    if (Fails(AsioCall::OutputReady, error))
        return error;
    const size_t slot = m_recorded.load(std::memory_order_relaxed);
    if (slot < m_config.recordHalves) {
        const AsioLong half = m_currentHalf.load();
        BYTE* out = m_record.data() + slot * m_recordBytesPerHalf;
        for (size_t c = 0; c < m_outputBuffers.size() && c < m_recordOffset.size(); ++c) {
            const std::vector<BYTE>& storage = m_outputBuffers[c];
            if (storage.empty())
                continue;
            const size_t bytes = storage.size() / 2;
            std::memcpy(out + m_recordOffset[c], storage.data() + size_t(half) * bytes, bytes);
        }
        m_recordIndex[slot] = half;
        // Published with release once the bytes and the index are in place. RecordedHalves reads
        // with acquire, so a test that sees n halves can read all n while the switch thread goes
        // on.
        m_recorded.store(slot + 1, std::memory_order_release);
    }
    if (onOutputReady)
        onOutputReady();
    return m_config.outputReadyNotPresent ? ASE_NotPresent : ASE_OK;
}

size_t FakeAsioDriver::RecordedHalves() const
{
    return m_recorded.load(std::memory_order_acquire);
}

// half must be below RecordedHalves() and channel must have had buffers: an output without any has
// offset 0 and would show another channel's bytes.
const BYTE* FakeAsioDriver::Recorded(size_t half, AsioLong channel) const
{
    return m_record.data() + half * m_recordBytesPerHalf + m_recordOffset[size_t(channel)];
}

void* FakeAsioDriver::HostBuffer(AsioLong channel, int half) const
{
    const std::vector<BYTE>& storage = m_outputBuffers[size_t(channel)];
    return const_cast<BYTE*>(storage.data()) + size_t(half) * (storage.size() / 2);
}

void FakeAsioDriver::SkipPeriods(size_t periods, bool overload)
{
    m_overloadRequest = overload;
    // Written last: the switch thread looks at m_overloadRequest only once it has seen a skip
    // count, so the flag is already in place.
    m_skipRequest = periods;
}

void FakeAsioDriver::SendSampleRateDidChange(double rate)
{
    if (ASIOCallbacks* callbacks = m_callbacks.load())
        callbacks->sampleRateDidChange(rate);
}

AsioLong FakeAsioDriver::SendMessage(AsioLong selector, AsioLong value)
{
    ASIOCallbacks* callbacks = m_callbacks.load();
    return callbacks ? callbacks->asioMessage(selector, value, nullptr, nullptr) : 0;
}

void FakeAsioDriver::EndHangs()
{
    std::lock_guard<std::mutex> lock(m_hangLock);
    m_hangsEnded = true;
    m_hangEnded.notify_all();
}

void FakeAsioDriver::SendSampleRateFromForeignThread(double rate)
{
    std::thread([this, rate] {
        PlatformCall::OnForeignThread() = true;
        SendSampleRateDidChange(rate);
    }).join();
}

AsioLong FakeAsioDriver::SendMessageFromForeignThread(AsioLong selector, AsioLong value)
{
    AsioLong answer = 0;
    // answer can be captured by reference because the join below comes before it goes out of
    // scope; the same join makes its value visible here.
    std::thread([this, selector, value, &answer] {
        PlatformCall::OnForeignThread() = true;
        answer = SendMessage(selector, value);
    }).join();
    return answer;
}

std::shared_ptr<FakeAsioClass> RegisterFakeAsioDriver(const std::wstring& keyName, const std::wstring& description,
                                                      const CLSID& clsid, FakeAsioConfig config)
{
    World& world = World::Get();
    const std::wstring asioKey = L"SOFTWARE\\ASIO\\" + keyName;
    world.SetString(HKEY_LOCAL_MACHINE, asioKey, L"CLSID", GuidText(clsid));
    world.SetString(HKEY_LOCAL_MACHINE, asioKey, L"Description", description);
    const std::wstring server = L"CLSID\\" + GuidText(clsid) + L"\\InprocServer32";
    world.SetString(HKEY_CLASSES_ROOT, server, L"", L"C:\\Drivers\\fake_asio.dll");
    // Read before config is moved into driverClass below.
    world.SetString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", config.threadingModel);

    auto driverClass = std::make_shared<FakeAsioClass>();
    driverClass->clsid = clsid;
    driverClass->config = std::move(config);
    // The lambda shares ownership of the class, so config and instances last as long as the
    // registered function, even if the caller drops the returned pointer.
    world.RegisterClass(clsid, [owner = driverClass](REFIID riid, void** ppv) -> HRESULT {
        // ASIO hosts pass the driver's own CLSID as the interface id too, since IASIO has no id of
        // its own.
        if (!IsEqualGUID(riid, owner->clsid))
            return E_NOINTERFACE;
        FakeAsioDriver* driver =
            World::Get().Adopt(std::make_unique<FakeAsioDriver>(owner->clsid, owner->config));
        owner->instances.push_back(driver);
        *ppv = static_cast<IASIO*>(driver);
        return S_OK;
    }, driverClass->config.threadingModel);
    return driverClass;
}

} // namespace fakewin
