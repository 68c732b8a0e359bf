/*
 * Implements the host-facing side of a test ASIO driver whose behaviour comes from a configuration
 * that init() reads. The calls build on each other: init(), then createBuffers(), then start(),
 * and backwards through stop() and disposeBuffers(); a non-null m_callbacks marks existing buffers
 * and a non-null m_thread a running clock. outputReady() takes the half named by m_currentHalf out
 * of the output buffers and appends it to the recorder. Counts of calls, inits and switches go to
 * the registry under kDriverKeyPath, where they outlive the object. Errors with a text pass
 * through Fail(), which getErrorMessage() reads back.
 */
#include "TestAsioDriver.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#include "DriverIdentity.h"
#include "ModuleState.h"

namespace {

// ASIO's limits for the texts a driver writes into the host's arrays.
constexpr size_t kNameLength = 32;
constexpr size_t kErrorLength = 124;

// Cuts a text that is too long and still ends it with a zero: a capacity of 32 leaves room for 31
// characters. The text goes through "%s", so a percent sign in it is copied as it is.
void CopyText(char* out, size_t capacity, const char* text)
{
    std::snprintf(out, capacity, "%s", text);
}

// The high 32 bits go first, then the low ones: 0x100000005 becomes {1, 5}.
ASIOTimeStamp Split(std::uint64_t value)
{
    return ASIOTimeStamp{std::uint32_t(value >> 32), std::uint32_t(value)};
}

// Adds one to CallsFromOtherThreads and names the method in
// LastCallFromOtherThread; one call at a time, so no count is lost.
void CountCallFromOtherThread(const char* method)
{
    // Static, so that all driver objects in the process share it; a lock per object would let two
    // of them read the same old count.
    static SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    // A value that is absent or not a DWORD counts as 0, so the first call stores 1.
    DWORD count = 0;
    DWORD size = sizeof count;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"CallsFromOtherThreads", RRF_RT_REG_DWORD, nullptr,
                     &count, &size) != ERROR_SUCCESS)
        count = 0;
    ++count;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"CallsFromOtherThreads", REG_DWORD, &count, sizeof count);
    // At most 31 characters are copied into the zeroed array, so the name keeps its terminator.
    wchar_t name[32] = {};
    for (size_t i = 0; i + 1 < 32 && method[i] != 0; ++i)
        name[i] = wchar_t(method[i]);
    // The size is in bytes and includes the terminator: "start" takes (5 + 1) * 2 = 12.
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"LastCallFromOtherThread", REG_SZ, name,
                    DWORD((std::wcslen(name) + 1) * sizeof(wchar_t)));
    ReleaseSRWLockExclusive(&lock);
}

} // namespace

// A call that HangCall names sleeps HangMs before its work. The host may give
// up on it meanwhile and let go of the driver and of this DLL: the call holds
// a reference to the object until it returns, and pins the DLL, since code of
// it runs after the sleep whatever the host has done.
class TestAsioDriver::HangingCall {
public:
    HangingCall(TestAsioDriver& driver, HangCall call) : m_driver(driver)
    {
        // With another call named, or no time to sleep, m_held stays false and the destructor
        // drops nothing.
        if (call != driver.m_config.hangCall || driver.m_config.hangMs == 0)
            return;
        PinModule();
        // Incremented directly rather than through AddRef(), which would note a call the host
        // never made. The destructor matches it with DropReference() for the same reason.
        InterlockedIncrement(&driver.m_references);
        m_held = true;
        Sleep(DWORD(driver.m_config.hangMs));
    }
    ~HangingCall()
    {
        // Possibly the last reference: nothing of the driver is used after this.
        if (m_held)
            m_driver.DropReference();
    }
    // A copy would drop the one reference a second time.
    HangingCall(const HangingCall&) = delete;
    HangingCall& operator=(const HangingCall&) = delete;

private:
    TestAsioDriver& m_driver;
    bool m_held = false;
};

TestAsioDriver::TestAsioDriver() : m_creatorThread(GetCurrentThreadId())
{
    ObjectCreated();
    // Manual reset: once set, the event stays set until start() resets it. A failure to create it
    // or the timer is not reported here; start() finds the null handle and refuses.
    m_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

TestAsioDriver::~TestAsioDriver()
{
    // A host that forgot to stop does not leave the thread running.
    StopClock();
    // Comes after StopClock(), which may just have moved the running thread into m_endingThread.
    // The event and the timer are closed only after this.
    JoinEndingThread();
    if (m_stopEvent != nullptr)
        CloseHandle(m_stopEvent);
    if (m_timer != nullptr)
        CloseHandle(m_timer);
    ObjectDestroyed();
}

// Only counts, never refuses a call. The interface methods call it first, ahead of any
// HangingCall, so a call that hangs is already noted while it sleeps.
void TestAsioDriver::NoteCaller(const char* method) const
{
    // The switch thread calls outputReady() and getSamplePosition() from
    // inside the host's callbacks: those are the driver's own threads.
    if (GetCurrentThreadId() != m_creatorThread && !OnDriverThread())
        CountCallFromOtherThread(method);
}

HRESULT STDMETHODCALLTYPE TestAsioDriver::QueryInterface(REFIID riid, void** object)
{
    NoteCaller("QueryInterface");
    if (object == nullptr)
        return E_POINTER;
    // An ASIO driver answers to its class identifier as interface identifier.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kVantrelTestAsioClsid)) {
        *object = static_cast<IASIO*>(this);
        // Notes the caller again: a successful query from a foreign thread adds two to the count
        // and leaves "AddRef" as the last name.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestAsioDriver::AddRef()
{
    NoteCaller("AddRef");
    return ULONG(InterlockedIncrement(&m_references));
}

ULONG STDMETHODCALLTYPE TestAsioDriver::Release()
{
    NoteCaller("Release");
    return DropReference();
}

// The object may be gone when this returns, so the result comes from the local copy and callers
// must not touch a member afterwards.
ULONG TestAsioDriver::DropReference()
{
    const LONG references = InterlockedDecrement(&m_references);
    if (references == 0)
        delete this;
    return ULONG(references);
}

// Returns the code it was given, so that a caller can store the text and leave in one statement.
// The text stays until another one replaces it; a later success does not clear it.
ASIOError TestAsioDriver::Fail(ASIOError error, const char* message)
{
    m_error = message;
    return error;
}

ASIOBool TestAsioDriver::init(void*)
{
    NoteCaller("init");
    // Existing buffers were sized from the present configuration, so it is not read again under
    // them. Such a repeated call neither hangs nor counts.
    if (HasBuffers())
        return m_initialized ? ASIOTrue : ASIOFalse;
    m_initialized = ReadDriverConfig(m_config, m_error);
    // The configuration says whether init() itself hangs.
    const HangingCall hang(*this, HangCall::Init);
    // Reached after the sleep, and also when reading the configuration failed: the count is of
    // attempts, not of successes.
    CountInit();
    return m_initialized ? ASIOTrue : ASIOFalse;
}

void TestAsioDriver::getDriverName(char* name)
{
    NoteCaller("getDriverName");
    if (name != nullptr)
        CopyText(name, kNameLength, kDriverName);
}

AsioLong TestAsioDriver::getDriverVersion()
{
    NoteCaller("getDriverVersion");
    return kDriverVersion;
}

void TestAsioDriver::getErrorMessage(char* string)
{
    NoteCaller("getErrorMessage");
    if (string != nullptr)
        CopyText(string, kErrorLength, m_error.c_str());
}

ASIOError TestAsioDriver::start()
{
    NoteCaller("start");
    const HangingCall hang(*this, HangCall::Start);
    if (!m_initialized)
        return Fail(ASE_NotPresent, "The driver is not initialized");
    // m_thread is null again after a stop that returned at once, so a new start() is accepted even
    // if the old thread has not ended yet.
    if (!HasBuffers() || m_thread != nullptr)
        return Fail(ASE_InvalidMode, "start() needs buffers and a stopped driver");
    if (m_stopEvent == nullptr || m_timer == nullptr)
        return Fail(ASE_HWMalfunction, "The driver has no clock");
    // An empty file name means a run without recording; outputReady() then has nothing to do.
    if (!m_config.recordFile.empty() && !m_recorder.Open(m_config.recordFile))
        return Fail(ASE_HWMalfunction, "The record file cannot be created");
    JoinEndingThread();
    m_recordFailed = false;
    // Until the first switch sets a half, outputReady() sees -1 and records nothing.
    m_currentHalf = -1;
    m_switches = 0;
    m_outputReadies = 0;
    m_skippedPeriods = 0;
    m_pausedPeriods = 0;
    // The thread gets its own pointer because disposeBuffers() clears m_callbacks, possibly while
    // a thread that was told to stop is still finishing.
    m_threadCallbacks = m_callbacks;
    // The last stop left the event set, and a new thread would end at once. The reset has to
    // follow JoinEndingThread(), or the old thread could miss its signal, and precede
    // CreateThread().
    ResetEvent(m_stopEvent);
    // A thread that may outlive stop() keeps the driver object alive; it
    // lets go at its end (ThreadMain).
    if (m_config.stopReturnsAtOnce)
        InterlockedIncrement(&m_references);
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, 0, &m_threadId);
    // No thread will let go of the reference taken for it, so it is dropped here. It cannot be the
    // last one while the caller holds its own.
    if (m_thread == nullptr) {
        if (m_config.stopReturnsAtOnce)
            DropReference();
        m_recorder.Close();
        return Fail(ASE_HWMalfunction, "The driver's thread cannot be created");
    }
    return ASE_OK;
}

ASIOError TestAsioDriver::stop()
{
    NoteCaller("stop");
    const HangingCall hang(*this, HangCall::Stop);
    return StopClock();
}

// Stopping a stopped driver succeeds, so the destructor and disposeBuffers() can call this without
// asking first.
ASIOError TestAsioDriver::StopClock()
{
    if (m_thread == nullptr)
        return ASE_OK;
    // Joining from inside a buffer switch would never return.
    if (GetCurrentThreadId() == m_threadId)
        return Fail(ASE_InvalidMode, "stop() called from the driver's own thread");
    SetEvent(m_stopEvent);
    if (m_config.stopReturnsAtOnce) {
        // The thread ends by itself, after one more switch.
        m_endingThread = m_thread;
        m_thread = nullptr;
        m_threadId = 0;
        return ASE_OK;
    }
    // Waiting for the thread is what guarantees that no switch comes after the return, and that
    // the recorder is idle when FinishRun() closes it.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    m_threadId = 0;
    FinishRun();
    return ASE_OK;
}

// A failed write does not change what stop() returns; the host learns of it through
// getErrorMessage().
void TestAsioDriver::FinishRun()
{
    m_recorder.Close();
    SaveCounts();
    if (m_recordFailed)
        m_error = "Writing the record file failed";
}

void TestAsioDriver::JoinEndingThread()
{
    if (m_endingThread == nullptr)
        return;
    // Never from the ending thread itself: its last Release may land here.
    if (GetThreadId(m_endingThread) != GetCurrentThreadId())
        WaitForSingleObject(m_endingThread, INFINITE);
    // The handle is closed even when the wait was skipped; closing it does not end the thread.
    CloseHandle(m_endingThread);
    m_endingThread = nullptr;
}

// One more driver object brought up: tests read how many a host created.
void TestAsioDriver::CountInit() const
{
    // Kept in the registry, so the count carries on across driver objects and processes. A missing
    // value starts it at 0.
    DWORD count = 0;
    DWORD size = sizeof count;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"InitCount", RRF_RT_REG_DWORD, nullptr, &count, &size) !=
        ERROR_SUCCESS)
        count = 0;
    ++count;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"InitCount", REG_DWORD, &count, sizeof count);
}

// What the last run did, for tests to compare with the record file.
void TestAsioDriver::SaveCounts() const
{
    // The 64-bit counters are cut to 32 bits: 4294967299 switches would be saved as 3. Each save
    // replaces the counts of the run before.
    const DWORD switches = DWORD(m_switches.load());
    const DWORD readies = DWORD(m_outputReadies.load());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"SwitchCount", REG_DWORD, &switches, sizeof(switches));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"OutputReadyCount", REG_DWORD, &readies,
                    sizeof(readies));
    const DWORD skipped = DWORD(m_skippedPeriods.load());
    const DWORD paused = DWORD(m_pausedPeriods.load());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"SkippedPeriods", REG_DWORD, &skipped, sizeof(skipped));
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDriverKeyPath, L"PausedPeriods", REG_DWORD, &paused, sizeof(paused));
}

ASIOError TestAsioDriver::getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels)
{
    NoteCaller("getChannels");
    if (!m_initialized)
        return ASE_NotPresent;
    if (numInputChannels == nullptr || numOutputChannels == nullptr)
        return ASE_InvalidParameter;
    *numInputChannels = m_config.inputs;
    *numOutputChannels = m_config.outputs;
    return ASE_OK;
}

// One half-buffer in each direction, whatever the channel types.
ASIOError TestAsioDriver::getLatencies(AsioLong* inputLatency, AsioLong* outputLatency)
{
    NoteCaller("getLatencies");
    if (!m_initialized)
        return ASE_NotPresent;
    if (inputLatency == nullptr || outputLatency == nullptr)
        return ASE_InvalidParameter;
    *inputLatency = m_config.bufferSize;
    *outputLatency = m_config.bufferSize;
    return ASE_OK;
}

// Minimum, maximum and preferred size are the same, so there is nothing to step through and the
// granularity is 0. createBuffers() accepts only this size.
ASIOError TestAsioDriver::getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                                        AsioLong* granularity)
{
    NoteCaller("getBufferSize");
    if (!m_initialized)
        return ASE_NotPresent;
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
        return ASE_InvalidParameter;
    *minSize = *maxSize = *preferredSize = m_config.bufferSize;
    *granularity = 0;
    return ASE_OK;
}

// An exact comparison: with 48000 configured, 48000.5 is refused.
ASIOError TestAsioDriver::canSampleRate(ASIOSampleRate sampleRate)
{
    NoteCaller("canSampleRate");
    if (!m_initialized)
        return ASE_NotPresent;
    return sampleRate == ASIOSampleRate(m_config.sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError TestAsioDriver::getSampleRate(ASIOSampleRate* sampleRate)
{
    NoteCaller("getSampleRate");
    if (!m_initialized)
        return ASE_NotPresent;
    if (sampleRate == nullptr)
        return ASE_InvalidParameter;
    *sampleRate = ASIOSampleRate(m_config.sampleRate);
    return ASE_OK;
}

// Changes nothing: the configured rate is accepted because it is already in force.
ASIOError TestAsioDriver::setSampleRate(ASIOSampleRate sampleRate)
{
    NoteCaller("setSampleRate");
    if (!m_initialized)
        return ASE_NotPresent;
    return sampleRate == ASIOSampleRate(m_config.sampleRate) ? ASE_OK : ASE_NoClock;
}

// On entry *numSources is the room in the host's array, on return the number of entries filled.
// Works before init(), since the one source does not depend on the configuration.
ASIOError TestAsioDriver::getClockSources(ASIOClockSource* clocks, AsioLong* numSources)
{
    NoteCaller("getClockSources");
    if (clocks == nullptr || numSources == nullptr || *numSources < 1)
        return ASE_InvalidParameter;
    clocks[0] = ASIOClockSource{};
    clocks[0].index = 0;
    // -1 ties the clock to no channel and no group.
    clocks[0].associatedChannel = -1;
    clocks[0].associatedGroup = -1;
    clocks[0].isCurrentSource = ASIOTrue;
    CopyText(clocks[0].name, sizeof(clocks[0].name), "Internal");
    *numSources = 1;
    return ASE_OK;
}

ASIOError TestAsioDriver::setClockSource(AsioLong reference)
{
    NoteCaller("setClockSource");
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

// Position and time are read under one lock, so both belong to the same switch.
ASIOError TestAsioDriver::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp)
{
    NoteCaller("getSamplePosition");
    if (sPos == nullptr || tStamp == nullptr)
        return ASE_InvalidParameter;
    if (m_thread == nullptr)
        return ASE_SPNotAdvancing;
    AcquireSRWLockShared(&m_positionLock);
    *sPos = Split(m_samplePosition);
    *tStamp = Split(m_switchTimeNs);
    ReleaseSRWLockShared(&m_positionLock);
    return ASE_OK;
}

// All inputs share one type, while each output has its own. The index is not checked here: callers
// must have tested the channel against its count.
ASIOSampleType TestAsioDriver::TypeOf(bool isInput, AsioLong channel) const
{
    return isInput ? m_config.defaultType : m_config.outputTypes[size_t(channel)];
}

ASIOError TestAsioDriver::getChannelInfo(ASIOChannelInfo* info)
{
    NoteCaller("getChannelInfo");
    if (!m_initialized)
        return ASE_NotPresent;
    if (info == nullptr)
        return ASE_InvalidParameter;
    // The host fills in isInput and channel to say what it asks about; the other fields are the
    // answer.
    const bool isInput = info->isInput != ASIOFalse;
    const AsioLong count = isInput ? m_config.inputs : m_config.outputs;
    if (info->channel < 0 || info->channel >= count)
        return ASE_InvalidParameter;
    const std::vector<ChannelBuffers>& buffers = isInput ? m_inputs : m_outputs;
    // The vectors have no elements before createBuffers(), so HasBuffers() must be tested before
    // the index is used.
    info->isActive = HasBuffers() && !buffers[size_t(info->channel)].bytes.empty() ? ASIOTrue : ASIOFalse;
    info->channelGroup = 0;
    info->type = TypeOf(isInput, info->channel);
    // Names count from 1: output channel 0 is "Out 1".
    std::snprintf(info->name, sizeof(info->name), "%s %d", isInput ? "In" : "Out", int(info->channel) + 1);
    return ASE_OK;
}

ASIOError TestAsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                                        ASIOCallbacks* callbacks)
{
    NoteCaller("createBuffers");
    const HangingCall hang(*this, HangCall::CreateBuffers);
    if (!m_initialized)
        return Fail(ASE_NotPresent, "The driver is not initialized");
    if (HasBuffers())
        return Fail(ASE_InvalidMode, "Buffers exist already");
    if (bufferInfos == nullptr || callbacks == nullptr || callbacks->bufferSwitch == nullptr ||
        numChannels < 1 || numChannels > m_config.inputs + m_config.outputs)
        return Fail(ASE_InvalidParameter, "createBuffers() was given no channels or no callbacks");
    if (bufferSize != m_config.bufferSize)
        return Fail(ASE_InvalidMode, "The buffer size is not the one the driver offers");
    try {
        // Built in local vectors and swapped in when every request has passed, so a refused
        // request or a lack of memory leaves the driver as it was.
        std::vector<ChannelBuffers> outputs(size_t(m_config.outputs));
        std::vector<ChannelBuffers> inputs(size_t(m_config.inputs));
        for (AsioLong i = 0; i < numChannels; ++i) {
            const ASIOBufferInfo& request = bufferInfos[i];
            const bool isInput = request.isInput != ASIOFalse;
            std::vector<ChannelBuffers>& side = isInput ? inputs : outputs;
            // The negative test comes first, since the cast would turn -1 into a huge index.
            if (request.channelNum < 0 || size_t(request.channelNum) >= side.size())
                return Fail(ASE_InvalidParameter, "A requested channel does not exist");
            ChannelBuffers& channel = side[size_t(request.channelNum)];
            // Bytes already present mean that an earlier entry of this same array asked for the
            // channel.
            if (!channel.bytes.empty())
                return Fail(ASE_InvalidParameter, "A channel was requested twice");
            channel.halfBytes = size_t(bufferSize) * SampleWidth(TypeOf(isInput, request.channelNum));
            // Both halves start as zeros. With 256 frames of 4 bytes, halfBytes is 1024 and the
            // block 2048, the second half starting at byte 1024.
            channel.bytes.assign(2 * channel.halfBytes, BYTE(0));
        }
        m_outputs.swap(outputs);
        m_inputs.swap(inputs);
    } catch (const std::bad_alloc&) {
        return Fail(ASE_NoMemory, "Not enough memory for the buffers");
    }
    // A second pass, so that the host's array is written only once nothing can fail. The pointers
    // hold because the vectors are not resized before disposeBuffers().
    for (AsioLong i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& request = bufferInfos[i];
        ChannelBuffers& channel = (request.isInput ? m_inputs : m_outputs)[size_t(request.channelNum)];
        request.buffers[0] = channel.bytes.data();
        request.buffers[1] = channel.bytes.data() + channel.halfBytes;
    }
    // The host says whether it takes bufferSwitchTimeInfo: first that it knows
    // the question, then its answer.
    m_useTimeInfo = callbacks->asioMessage != nullptr && callbacks->bufferSwitchTimeInfo != nullptr &&
                    callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr) == 1 &&
                    callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    // Set last, since this makes HasBuffers() true. Only the pointer is kept: the host's structure
    // must stay valid for as long as the driver may call it.
    m_callbacks = callbacks;
    return ASE_OK;
}

ASIOError TestAsioDriver::disposeBuffers()
{
    NoteCaller("disposeBuffers");
    const HangingCall hang(*this, HangCall::DisposeBuffers);
    if (!m_initialized)
        return ASE_NotPresent;
    if (!HasBuffers())
        return Fail(ASE_InvalidMode, "There are no buffers to dispose of");
    StopClock();
    m_outputs.clear();
    m_inputs.clear();
    // Makes HasBuffers() false again, so that createBuffers() is accepted and init() may read a
    // new configuration.
    m_callbacks = nullptr;
    m_useTimeInfo = false;
    return ASE_OK;
}

ASIOError TestAsioDriver::controlPanel()
{
    NoteCaller("controlPanel");
    return ASE_NotPresent;
}

// Every selector is refused.
ASIOError TestAsioDriver::future(AsioLong, void*)
{
    NoteCaller("future");
    return ASE_InvalidParameter;
}

ASIOError TestAsioDriver::outputReady()
{
    NoteCaller("outputReady");
    const AsioLong half = m_currentHalf.load();
    if (half < 0 || !m_recorder.IsOpen())
        return ASE_OK;
    // Channels follow in the order of their numbers, not of the host's requests, and those never
    // requested leave no gap in the file. For half 1 with halfBytes 1024, bytes 1024 to 2047 are
    // written.
    for (const ChannelBuffers& channel : m_outputs)
        if (!channel.bytes.empty() &&
            !m_recorder.Append(channel.bytes.data() + size_t(half) * channel.halfBytes, channel.halfBytes))
            m_recordFailed = true;
    // Counts only calls that reached the recorder, even if a write failed; without a record file
    // it stays 0.
    m_outputReadies++;
    return ASE_OK;
}
