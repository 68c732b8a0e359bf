// A fake ASIO driver for the fake Windows world: an in-process COM class whose
// objects behave like a driver. After start() a thread of its own calls the
// host's bufferSwitch (or bufferSwitchTimeInfo) once per half-buffer at the
// driver's real period, alternating the half. By default stop() joins that
// thread, so no switch runs after it returns; settings make it behave as many
// real drivers do (stop() returns at once with a switch still running, one
// more switch after stop(), disposeBuffers() and Release() that never wait
// for the thread). It records the bytes of every half-buffer at outputReady(), counts
// every call, can fail any call, and can show the quirks real drivers have.
// A switch with time info carries the driver's clock: the sample position
// where the half begins, a half-buffer further at every period of the clock,
// whether or not the host was called for it. Settings make the host seem late
// (periods pass with no switch, with or without an overload notice) and make
// the clock pause. In step-by-step mode no thread runs: the test calls Step().
#pragma once

#include "AsioInterface.h"
#include "FakeWindowsWorld.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fakewin {

enum class AsioCall {
    Init,
    Start,
    Stop,
    GetChannels,
    GetBufferSize,
    GetSampleRate,
    SetSampleRate,
    GetChannelInfo,
    CreateBuffers,
    DisposeBuffers,
    OutputReady,
    Count
};

struct FakeAsioConfig {
    AsioLong inputs = 0;
    AsioLong outputs = 2;
    ASIOSampleType defaultType = ASIOSTFloat32LSB;
    std::vector<ASIOSampleType> types; // per output channel; channels beyond use defaultType
    double currentRate = 48000.0;      // 0: the driver reports no rate
    bool setSampleRateSucceeds = true;
    AsioLong preferredBufferSize = 256;
    std::map<AsioCall, ASIOError> failures; // init fails by returning ASIOFalse
    bool stepByStep = false;
    size_t recordHalves = 0; // half-buffers kept by outputReady(); later ones are counted only

    // Behaviour seen in real drivers.
    bool firstSwitchInsideStart = false; // bufferSwitch(0) on the caller's thread inside start()
    bool outputReadyNotPresent = false;  // outputReady() answers ASE_NotPresent
    bool timeInfoWhenSupported = false;  // only bufferSwitchTimeInfo once the host supports it
    bool messagesFromOwnThread = false;  // latencies-changed and resync messages, any time
    // After this many switches (0: never) the switching thread reports a new
    // buffer size and asks for a reset, as a driver does when its control panel
    // or the server under it changes the buffer size; it keeps switching.
    size_t resetRequestAfterSwitches = 0;
    // After this many switches (0: never) the clock stops, as when the
    // interface is unplugged or the server under the driver dies: no more
    // switches, though the driver still counts as running until stop().
    size_t clockStopsAfterSwitches = 0;
    // Every this many switches (0: never) the driver's host is late, as the
    // driver sees it: `skipPeriods` periods pass on the clock with no switch,
    // and the next switch's sample position has jumped by them. With
    // overloadOnSkip the driver's thread sends kAsioOverload once that switch
    // has returned, as drivers that notice a late host do.
    size_t skipEverySwitches = 0;
    size_t skipPeriods = 1;
    bool overloadOnSkip = false;
    // After this many switches (0: never) the clock pauses for pauseMs, once:
    // no switches meanwhile. When it resumes, the sample position has jumped
    // by the periods the pause lasted (pauseJumps: hardware whose clock ran on
    // while the driver was held), or goes on from where it stopped.
    size_t pauseAfterSwitches = 0;
    int pauseMs = 0;
    bool pauseJumps = true;
    int slowInitMs = 0;
    // stop() only tells the switching thread to end and returns at once, so a
    // switch may still be running, or begin, after it returned; nor do
    // disposeBuffers() and Release() wait for the thread.
    bool stopReturnsAtOnce = false;
    // Switches the thread still makes after stop() has returned (with stopReturnsAtOnce).
    size_t switchesAfterStop = 0;
    // A failing stop() (failures[AsioCall::Stop]) leaves the clock running:
    // the thread goes on switching until the driver object is destroyed.
    std::wstring threadingModel = L"Apartment"; // of the class registration
    // Calls that take this long (milliseconds) before they do their work, as a
    // driver whose device has vanished does; EndHangs() ends them early.
    std::map<AsioCall, int> hangMs;
    // init() posts a message to a window of its own on the creating thread;
    // start() fails (ASE_HWMalfunction) until that thread has dispatched it.
    bool needsPumpedMessage = false;
};

class FakeAsioDriver : public FakeUnknown<IASIO> {
public:
    FakeAsioDriver(const CLSID& clsid, FakeAsioConfig config);
    ~FakeAsioDriver() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    AsioLong getDriverVersion() override { return 1; }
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
    ASIOError controlPanel() override { return ASE_NotPresent; }
    ASIOError future(AsioLong, void*) override { return ASE_InvalidParameter; }
    ASIOError outputReady() override;

    // Test controls.
    void Step(); // step-by-step mode: one half-buffer switch on the calling thread
    // Every hanging call, now and later, goes on at once.
    void EndHangs();
    // The thread's next `periods` periods pass with no switch while the clock
    // runs on (the host was late); with `overload`, kAsioOverload comes from
    // the thread once the switch after them has returned.
    void SkipPeriods(size_t periods, bool overload = false);
    void SendSampleRateDidChange(double rate);
    AsioLong SendMessage(AsioLong selector, AsioLong value);
    // The same from a thread Windows did not create (an audio server's native
    // thread under Wine): every Windows call made on it is counted by the world.
    void SendSampleRateFromForeignThread(double rate);
    AsioLong SendMessageFromForeignThread(AsioLong selector, AsioLong value);

    // What the driver saw.
    int Calls(AsioCall call) const { return m_calls[size_t(call)].load(); }
    bool Running() const { return m_running.load(); }
    bool HasBuffers() const { return m_callbacks.load() != nullptr; }
    bool UsesTimeInfo() const { return m_useTimeInfo; }
    void* InitHandle() const { return m_initHandle; } // the window handle given to init()
    AsioLong BufferSize() const { return m_bufferSize; }
    void* HostBuffer(AsioLong channel, int half) const; // output channel's half as given to the host
    size_t Switches() const { return m_switches.load(); }
    // Periods that passed on the clock without a switch (skipped, and paused
    // with pauseJumps), and the clock's periods in all: the sample position
    // of the next switch, in periods.
    size_t SkippedPeriods() const { return m_skippedPeriods.load(); }
    size_t ClockPeriods() const { return m_periods.load(); }
    size_t OutputReadies() const { return size_t(Calls(AsioCall::OutputReady)); }
    // OutputReadies() when stop() was last called: the halves handed over while running.
    size_t OutputReadiesAtStop() const { return m_outputReadiesAtStop.load(); }
    // disposeBuffers() calls that came while the driver was still running.
    int DisposedWhileRunning() const { return m_disposedWhileRunning.load(); }
    // Calls (outputReady aside, which the switching thread makes through the
    // host) from a thread other than the one that created the driver; and
    // whether that thread has dispatched the message init() posted.
    int CallsFromOtherThreads() const { return m_callsFromOtherThreads.load(); }
    bool MessageHandled() const { return m_messageHandled.load(); }
    // Calls of the given kind that have returned.
    int Returned(AsioCall call) const { return m_returned[size_t(call)].load(); }
    // Runs inside every outputReady(), on the caller's thread; set it before the stream runs.
    std::function<void()> onOutputReady;
    size_t RecordedHalves() const;
    AsioLong RecordedIndex(size_t half) const { return m_recordIndex[half]; }
    // Bytes of an output channel in a recorded half-buffer.
    const BYTE* Recorded(size_t half, AsioLong channel) const;
    ASIOSampleType TypeOf(AsioLong channel) const;
    static size_t SampleWidth(ASIOSampleType type);

private:
    bool Fails(AsioCall call, ASIOError& error);
    void Switch(ASIOCallbacks* callbacks, AsioLong index);
    void StopThreads();
    void StopSwitching();

    const FakeAsioConfig m_config;
    std::array<std::atomic<int>, size_t(AsioCall::Count)> m_calls{};
    std::array<std::atomic<int>, size_t(AsioCall::Count)> m_returned{};
    const std::thread::id m_creator = std::this_thread::get_id();
    std::atomic<int> m_callsFromOtherThreads{0};
    std::atomic<bool> m_messageHandled{false};
    std::mutex m_hangLock;
    std::condition_variable m_hangEnded;
    bool m_hangsEnded = false;
    std::atomic<int> m_disposedWhileRunning{0};
    std::atomic<size_t> m_outputReadiesAtStop{0};
    double m_rate;
    void* m_initHandle = nullptr;
    AsioLong m_bufferSize = 0;
    std::atomic<ASIOCallbacks*> m_callbacks{nullptr};
    bool m_useTimeInfo = false;
    ASIOTime m_time{};

    // Output channels with buffers, by channel number: both halves, back to back.
    std::vector<std::vector<BYTE>> m_outputBuffers;
    std::vector<std::vector<BYTE>> m_inputBuffers;
    std::vector<size_t> m_recordOffset; // by channel number, within one recorded half
    size_t m_recordBytesPerHalf = 0;
    std::vector<BYTE> m_record;
    std::vector<AsioLong> m_recordIndex;
    std::atomic<size_t> m_recorded{0};

    std::atomic<AsioLong> m_currentHalf{0};
    std::atomic<size_t> m_switches{0};
    std::atomic<size_t> m_periods{0};
    std::atomic<size_t> m_skippedPeriods{0};
    // Asked by SkipPeriods, taken by the switching thread at its next period.
    std::atomic<size_t> m_skipRequest{0};
    std::atomic<bool> m_overloadRequest{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopSwitching{false};
    std::atomic<bool> m_stopReturned{false};
    std::thread m_switchThread;
    AsioLong m_nextStepHalf = 0;
    std::atomic<bool> m_stopMessages{false};
    std::thread m_messageThread;
};

// A fake driver class: its registration under HKLM\SOFTWARE\ASIO\<keyName> and
// HKCR\CLSID\{clsid}\InprocServer32 (with the config's ThreadingModel), and its COM
// class. Every CoCreateInstance makes a new driver object; the world owns them.
struct FakeAsioClass {
    CLSID clsid;
    FakeAsioConfig config;
    std::vector<FakeAsioDriver*> instances;
    FakeAsioDriver* Last() const { return instances.empty() ? nullptr : instances.back(); }
};
std::shared_ptr<FakeAsioClass> RegisterFakeAsioDriver(const std::wstring& keyName, const std::wstring& description,
                                                      const CLSID& clsid, FakeAsioConfig config = {});

} // namespace fakewin
