// The test driver object: the ASIO interface over a clock of its own. After
// start() a thread of the driver calls the host's buffer switch once per
// half-buffer at the configured period, alternating the half from 0 with
// every period of its clock, and never after stop() has returned. The
// switches carry the clock's sample position: a half-buffer per period,
// whether or not that period had its switch. At every outputReady() the half of the
// current switch is appended to the record file, channel by channel. Every
// call notes whether it came from the thread that created the object, and
// the call that HangCall names sleeps before its work (DriverConfig.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "DriverConfig.h"
#include "HalfRecorder.h"

class TestAsioDriver final : public IASIO {
public:
    TestAsioDriver();
    ~TestAsioDriver();
    TestAsioDriver(const TestAsioDriver&) = delete;
    TestAsioDriver& operator=(const TestAsioDriver&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(AsioLong* numInputChannels, AsioLong* numOutputChannels) override;
    ASIOError getLatencies(AsioLong* inputLatency, AsioLong* outputLatency) override;
    ASIOError getBufferSize(AsioLong* minSize, AsioLong* maxSize, AsioLong* preferredSize,
                            AsioLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, AsioLong* numSources) override;
    ASIOError setClockSource(AsioLong reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, AsioLong numChannels, AsioLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(AsioLong selector, void* opt) override;
    ASIOError outputReady() override;

private:
    // Both halves of one channel, back to back; empty when the host asked for none.
    struct ChannelBuffers {
        std::vector<BYTE> bytes;
        size_t halfBytes = 0;
    };

    // Holds the driver through a call that HangCall names (DriverConfig.h).
    class HangingCall;

    ASIOError Fail(ASIOError error, const char* message);
    // The last step of Release, also for the references the driver takes itself.
    ULONG DropReference();
    // Counts a call from a thread that is neither the creating one nor the driver's own.
    void NoteCaller(const char* method) const;
    // stop() without its note or hang: also for the driver's own ends.
    ASIOError StopClock();
    bool HasBuffers() const { return m_callbacks != nullptr; }
    void CountInit() const;
    ASIOSampleType TypeOf(bool isInput, AsioLong channel) const;
    void SaveCounts() const;

    // The driver's thread (SwitchThread.cpp).
    static DWORD WINAPI ThreadMain(void* self);
    void RunSwitches();
    // The end of a run: the record file closed and the counts saved.
    void FinishRun();
    // Waits for a thread that stop() left to end by itself.
    void JoinEndingThread();
    // A switch at the clock's period `period` (counted from 0 at start()).
    void Switch(AsioLong index, std::uint64_t period);
    void StopSwitching(AsioLong index, std::uint64_t period);

    LONG m_references = 1;
    DWORD m_creatorThread = 0;
    bool m_initialized = false;
    DriverConfig m_config;
    std::string m_error;

    ASIOCallbacks* m_callbacks = nullptr;
    bool m_useTimeInfo = false;
    std::vector<ChannelBuffers> m_outputs; // by channel number
    std::vector<ChannelBuffers> m_inputs;  // by channel number
    ASIOTime m_time{};

    HANDLE m_stopEvent = nullptr;
    HANDLE m_timer = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    // A thread told to stop that ends by itself (StopReturnsAtOnce), and the
    // callbacks it keeps using until then.
    HANDLE m_endingThread = nullptr;
    ASIOCallbacks* m_threadCallbacks = nullptr;
    HalfRecorder m_recorder;
    std::atomic<bool> m_recordFailed{false};

    std::atomic<AsioLong> m_currentHalf{-1}; // -1 before the first switch
    std::atomic<std::uint64_t> m_switches{0};
    std::atomic<std::uint64_t> m_outputReadies{0};
    std::atomic<std::uint64_t> m_skippedPeriods{0};
    std::atomic<std::uint64_t> m_pausedPeriods{0};
    SRWLOCK m_positionLock = SRWLOCK_INIT;
    std::uint64_t m_samplePosition = 0; // at the current switch
    std::uint64_t m_switchTimeNs = 0;
};
