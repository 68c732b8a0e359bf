// The scriptable Core Audio world behind the macOS stand-in. A test sets up the
// devices the HAL reports, makes chosen property reads or AudioToolbox calls
// fail or answer with other data than asked, drives the HAL output unit step by
// step or lets it run an I/O thread of its own, and reads back what the unit
// was given and what the plug-in left behind.
//
// One world per process, shared by the plug-in and the test; a FakeMacWorld
// object resets it when it is made and when it goes.
#pragma once

#include <MacOSStandIn/AudioToolbox.h>

#include <functional>
#include <string>
#include <vector>

namespace fake_macos {

struct Device {
    AudioObjectID id = 0;
    // Null string answers the property with a null CFStringRef.
    std::string name = "Device";
    bool nullName = false;
    std::string uid = "uid";
    bool nullUid = false;
    bool alive = true;
    std::vector<UInt32> outputStreams{2}; // channels of each output stream
    std::vector<UInt32> inputStreams;
    Float64 nominalRate = 48000.0;
    UInt32 bufferFrames = 512;
    // When set, the stream configuration claims this many buffers in
    // mNumberBuffers while its data holds only the real entries.
    UInt32 claimedOutputBuffers = 0;
};

// Which part of a property read fails.
enum class Stage { Size, Data, Both };

// AudioToolbox calls that can be made to fail; the two properties of the
// output unit count as calls of their own.
enum class Call {
    NewAUGraph,
    AUGraphAddNode,
    AUGraphOpen,
    AUGraphNodeInfo,
    SetCurrentDevice,
    SetStreamFormat,
    AUGraphSetNodeInputCallback,
    AUGraphInitialize,
    AUGraphStart,
    AUGraphStop,
    AudioUnitUninitialize,
    AUGraphClose,
    DisposeAUGraph,
};

// How the unit hands its buffers to the render callback.
enum class BufferShape {
    NonInterleaved, // one buffer per channel, as the declared format asks
    Interleaved,    // one buffer holding every channel
    NullData,       // one buffer per channel, the first with a null mData
    NullList,       // ioData is null
};

// What the HAL output unit was told.
struct UnitState {
    bool exists = false; // the graph is open and holds the unit
    AudioComponentDescription description{};
    // The device the unit plays on: the default output device when the graph
    // was opened, until kAudioOutputUnitProperty_CurrentDevice names another.
    AudioObjectID device = 0;
    bool deviceSet = false;
    AudioStreamBasicDescription format{};
    bool formatSet = false;
    AudioUnitScope formatScope = 0;
    AudioUnitElement formatElement = 0;
    AURenderCallbackStruct callback{};
    bool initialized = false;
    bool running = false;
};

// What must balance at the end of a test.
struct Accounting {
    int stringsCreated = 0;
    int stringsReleased = 0;
    int badReleases = 0;
    int graphsCreated = 0;
    int graphsDisposed = 0;
    int graphsOpened = 0;
    int graphsClosed = 0;
    int unitsUninitialised = 0;
    int starts = 0;
    int stops = 0;
};

class FakeMacWorld {
public:
    FakeMacWorld();
    ~FakeMacWorld();
    FakeMacWorld(const FakeMacWorld&) = delete;
    FakeMacWorld& operator=(const FakeMacWorld&) = delete;

    // Devices in the order the HAL reports them; ids must be unique and above 1.
    void AddDevice(const Device& device);
    void SetDefaultOutput(AudioObjectID id);
    // Mutates a device already added (for example to let it die).
    Device& DeviceAt(AudioObjectID id);

    // Property reads: the read of `selector` on `object` fails with `status`.
    void FailProperty(AudioObjectID object, AudioObjectPropertySelector selector, Stage stage = Stage::Data,
                      OSStatus status = kAudioHardwareUnspecifiedError);
    // The device list read returns only the first `count` ids (the list
    // changed between the size query and the read).
    void ShortenDeviceList(UInt32 count);
    // Raw property data, for properties whose data is plain bytes (the
    // device list, a stream configuration): the size query of `selector` in
    // `scope` on `object` answers `sizeAnswer`, and the read copies as many
    // of `bytes` as the caller's buffer holds and reports that count, whatever
    // the property's layout, as a HAL that answers malformed data or changes
    // its answer between the two reads would.
    void SetPropertyBytes(AudioObjectID object, AudioObjectPropertySelector selector, AudioObjectPropertyScope scope,
                          UInt32 sizeAnswer, std::vector<unsigned char> bytes);

    // AudioToolbox calls: every call of this kind fails with `status` until
    // cleared with noErr.
    void FailCall(Call call, OSStatus status);
    // The next call of this kind throws std::runtime_error instead of
    // answering (once), as a framework or hook that breaks the C contract would.
    void ThrowFromCall(Call call);

    // The unit of the most recent graph.
    UnitState Unit() const;
    Accounting Counts() const;
    // Every AudioToolbox call made, by name, in order.
    std::vector<std::string> CallLog() const;

    // The I/O thread: when on, AUGraphStart starts a thread that calls the
    // render callback at the device's buffer size and real pace until
    // AUGraphStop, which lets the cycle in flight complete: the callback runs
    // once more after AUGraphStop is called, never after it has returned. When
    // off (the default), a test calls Render itself. Read at each start.
    void UseIoThread(bool on);
    // With the I/O thread: AUGraphStop does not wait for the thread, which
    // renders one more cycle, still running or yet to come when AUGraphStop
    // returns (Apple promises nothing else). `beforeStopReturns` runs on the
    // stopping thread just before AUGraphStop returns: a test waits there
    // until it holds that cycle in flight.
    void CycleAfterStop(bool on, std::function<void()> beforeStopReturns = nullptr);
    // The device's clock runs on by `frames` frames before the next render
    // cycle, as when the HAL ran cycles without calling (an overload): that
    // cycle's time stamp jumps. Each cycle's sample time otherwise follows
    // the last one's by its length.
    void SkipFrames(UInt64 frames);
    // Periods the I/O thread has rendered so far.
    UInt64 IoPeriods() const;

    // One render cycle on the calling thread, as the unit's I/O thread would
    // run it; buffers start filled with kUnwrittenSample. Returns what the
    // callback left in each channel of the list (empty for null buffers).
    std::vector<std::vector<float>> Render(UInt32 frames, BufferShape shape = BufferShape::NonInterleaved,
                                           UInt32 channels = 0 /* 0: the stream format's */);
    // Every frame the unit was given since the world was reset, per channel
    // (non-interleaved and interleaved renders alike).
    std::vector<std::vector<float>> Recorded() const;
    // The same, only the frames the unit played on `device`.
    std::vector<std::vector<float>> RecordedOn(AudioObjectID device) const;

    static constexpr float kUnwrittenSample = -12345.0f;
};

} // namespace fake_macos
