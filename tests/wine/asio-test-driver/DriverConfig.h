// The test driver's configuration, read at init() from its ASIO registry key.
// Every value is optional:
//   Outputs     REG_DWORD  output channels, 1..512 (2)
//   Inputs      REG_DWORD  input channels, 0..512 (0)
//   BufferSize  REG_DWORD  the only buffer size offered, 16..8192 frames (256)
//   SampleRate  REG_DWORD  the only sample rate, 1000..768000 Hz (48000)
//   SampleType  REG_DWORD  ASIO sample type of every channel (ASIOSTFloat32LSB)
//   SampleTypes REG_SZ     comma-separated types of output channels 0, 1, ...;
//                          they override SampleType for the channels they name
//   RecordFile  REG_SZ     file that receives every half-buffer at outputReady()
//   ResetRequestAfterSwitches  REG_DWORD  after this many switches the driver's
//               thread reports a new buffer size and asks the host for a reset,
//               as after a change in its control panel (0: never)
//   ClockStopsAfterSwitches    REG_DWORD  after this many switches the clock
//               stops, as when the interface is unplugged; the driver still
//               counts as started until stop() (0: never)
//   SkipEverySwitches          REG_DWORD  every this many periods of the
//               clock (0: never) the period passes with no switch, as when
//               the host was late: the clock runs on, and the next switch's
//               sample position has jumped by a period
//   ClockPausesAfterSwitches   REG_DWORD  after this many switches (0: never)
//               the clock pauses, once a run, for ClockPauseMs (0..60000):
//               no switches meanwhile; it resumes at the period the time has
//               reached, its position jumped by the periods the pause lasted,
//               as hardware whose clock ran on while the driver was held
//   StopReturnsAtOnce          REG_DWORD  1: stop() only tells the driver's
//               thread to end and returns; the thread makes one more switch
//               after that, then records its counts and ends by itself,
//               holding the driver object and its module until then, as many
//               real drivers do (0: stop() waits for the thread)
//   HangCall    REG_SZ     init, createBuffers, start, stop or disposeBuffers:
//               every call of that name sleeps HangMs before it does its
//               normal work, as a driver waiting on hardware that does not
//               answer ("" or absent: none). A host may give up on such a
//               call: the call holds the driver object until it returns, and
//               pins the DLL for the life of the process, so that it wakes
//               safely whatever the host has let go of meanwhile
//   HangMs      REG_DWORD  how long such a call sleeps, 0..600000 ms (0: no hang)
// At the end of each run the driver writes SwitchCount, OutputReadyCount,
// SkippedPeriods (periods SkipEverySwitches passed over) and PausedPeriods
// (periods a pause passed over) in the same key.
// Each init() adds one to InitCount in the same key: a record of how many
// driver objects a host brought up. An ASIO driver is an apartment-threaded
// COM object: every call must come from the thread that created it (the
// driver's own clock thread, calling back into the host, aside). Each call
// from another thread adds one to CallsFromOtherThreads in the same key and
// writes the method's name to LastCallFromOtherThread.
#pragma once

#include <string>
#include <vector>

#include "AsioInterface.h"

// The calls that HangCall can name.
enum class HangCall { None, Init, CreateBuffers, Start, Stop, DisposeBuffers };

struct DriverConfig {
    AsioLong outputs = 2;
    AsioLong inputs = 0;
    AsioLong bufferSize = 256;
    AsioLong sampleRate = 48000;
    ASIOSampleType defaultType = ASIOSTFloat32LSB;
    std::vector<ASIOSampleType> outputTypes; // one per output channel
    std::wstring recordFile;                 // empty: no recording
    AsioLong resetRequestAfterSwitches = 0;
    AsioLong clockStopsAfterSwitches = 0;
    AsioLong skipEverySwitches = 0;
    AsioLong clockPausesAfterSwitches = 0;
    AsioLong clockPauseMs = 0;
    AsioLong stopReturnsAtOnce = 0;
    HangCall hangCall = HangCall::None;
    AsioLong hangMs = 0;
};

// Reads the configuration; false with a reason when a value is unusable.
bool ReadDriverConfig(DriverConfig& config, std::string& error);

// Bytes of one sample of an ASIO sample type; 0 for a value that names none.
size_t SampleWidth(ASIOSampleType type);
