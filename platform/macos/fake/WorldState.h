// The state of the fake Core Audio world, shared by the HAL, CoreFoundation and
// AudioToolbox halves of the stand-in. Guarded by one mutex, which is never
// held while the plug-in's render callback runs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeMacWorld.h"

struct __CFString {
    std::string text;
};

struct OpaqueAUGraph;

struct OpaqueAudioComponentInstance {
    OpaqueAUGraph* graph = nullptr;
};

struct OpaqueAUGraph {
    bool hasNode = false;
    bool open = false;
    AUNode node = 0;
    OpaqueAudioComponentInstance unit;
    fake_macos::UnitState state;
    std::thread io;
    std::atomic<bool> stopIo{false};
    std::atomic<bool> finishCycle{false}; // the I/O thread renders once more before it ends
    // AUGraphStop returned without waiting: the I/O thread renders one more
    // cycle, then ends; it is joined later.
    std::atomic<bool> lateCycle{false};
    // The device's sample time at the next render cycle.
    std::atomic<UInt64> sampleTime{0};
};

namespace fake_macos {

struct PropertyFault {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    Stage stage;
    OSStatus status;
};

struct RawProperty {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    UInt32 sizeAnswer;
    std::vector<unsigned char> bytes;
};

struct WorldState {
    std::mutex lock;
    std::vector<Device> devices;
    AudioObjectID defaultOutput = 0;
    std::vector<PropertyFault> propertyFaults;
    UInt32 deviceListLimit = UINT32_MAX;
    std::vector<RawProperty> rawProperties;
    std::map<Call, OSStatus> callFaults;
    std::set<Call> callThrows;
    std::set<const __CFString*> liveStrings;
    std::set<OpaqueAUGraph*> graphs;
    OpaqueAUGraph* lastGraph = nullptr;
    UnitState lastUnit; // the unit of the most recent graph once it is disposed
    Accounting counts;
    std::vector<std::string> log;
    bool useIoThread = false;
    bool cycleAfterStop = false;
    std::function<void()> beforeStopReturns;
    std::vector<std::vector<float>> recorded;
    std::map<AudioObjectID, std::vector<std::vector<float>>> recordedOn; // by the device the unit played on
    std::atomic<UInt64> ioPeriods{0};
    std::atomic<UInt64> framesToSkip{0};
};

WorldState& World();
const Device* FindDevice(const WorldState& world, AudioObjectID id);
// Stops a graph's I/O thread, if any, after one more cycle when
// `finishCycle` is set; called without the world's lock.
void StopIoThread(OpaqueAUGraph* graph, bool finishCycle);
// Ends every graph and string still alive; called without the world's lock.
void ReleaseEverything();

} // namespace fake_macos
