// The AUGraph and the HAL output unit of the fake world: records what the unit
// is told, refuses on demand, and calls the render callback step by step or
// from an I/O thread of its own between AUGraphStart and AUGraphStop.
#include <chrono>
#include <functional>
#include <cstring>
#include <stdexcept>

#include "WorldState.h"

namespace fake_macos {
namespace {

// Plays the part of an AUGraph with a single output unit for code under test. The C entry points
// change a graph's state in the shared WorldState, and most consult Enter first, so that a test's
// injected failure or exception comes before the real checks. Cycles run through RenderOnce, on
// the test's thread from FakeMacWorld::Render or on the graph's own thread in IoLoop, and what the
// callback wrote is recorded in total and per device. The world's lock guards the state but is
// released around the callback and around joining an I/O thread, since a cycle takes that lock
// itself.
constexpr OSStatus kParamErr = -50;

// Indexed by int(call) in Enter, so the order here must match the order of the Call enumerators; a
// new call needs its name at the same position.
const char* const kCallNames[] = {
    "NewAUGraph",
    "AUGraphAddNode",
    "AUGraphOpen",
    "AUGraphNodeInfo",
    "AudioUnitSetProperty(CurrentDevice)",
    "AudioUnitSetProperty(StreamFormat)",
    "AUGraphSetNodeInputCallback",
    "AUGraphInitialize",
    "AUGraphStart",
    "AUGraphStop",
    "AudioUnitUninitialize",
    "AUGraphClose",
    "DisposeAUGraph",
};

// Logs the call and answers the failure injected for it, if any, or throws
// the exception injected for it. Lock held.
OSStatus Enter(WorldState& world, Call call)
{
    // Logged before a fault or exception is looked up, so CallLog also shows calls that were
    // refused or that threw.
    world.log.push_back(kCallNames[int(call)]);
    // An injected exception is used up by the call that throws it: erase returns 1 once and 0 the
    // next time. Faults in callFaults stay until FailCall is given noErr or the world is reset.
    if (world.callThrows.erase(call) != 0)
        throw std::runtime_error(std::string(kCallNames[int(call)]) + " threw");
    // With both injected for one call, the first call throws and the following ones return the
    // fault's status.
    const auto found = world.callFaults.find(call);
    return found == world.callFaults.end() ? noErr : found->second;
}

// Compares the handle with the live graphs without dereferencing it, so a null or already disposed
// graph is answered with an error instead of being read. Lock held.
bool Known(const WorldState& world, AUGraph graph)
{
    // The null test stands on its own, so the answer for null does not depend on what the set
    // holds.
    return graph != nullptr && world.graphs.count(graph) != 0;
}

// One render cycle: builds the buffer list, calls the callback without the
// world's lock, records what came back.
std::vector<std::vector<float>> RenderOnce(OpaqueAUGraph* graph, UInt32 frames, BufferShape shape, UInt32 channels)
{
    // Neither initialized nor running is checked here: a cycle needs only a known graph with a
    // callback, so a test can step one that was never started.
    WorldState& world = World();
    AURenderCallbackStruct callback{};
    AudioObjectID device = 0;
    {
        // Callback, device and channel count are copied together under the lock, so one cycle uses
        // one consistent set even if another thread changes the unit meanwhile. A change takes
        // effect with the next cycle.
        std::lock_guard<std::mutex> guard(world.lock);
        if (!Known(world, graph) || graph->state.callback.inputProc == nullptr)
            return {};
        callback = graph->state.callback;
        device = graph->state.device;
        // Zero channels means as many as the unit's stream format says; another number lets a test
        // hand the callback a layout that differs from the format.
        if (channels == 0)
            channels = graph->state.format.mChannelsPerFrame;
    }

    // Filled with the marker value, so samples the callback leaves untouched can be told from
    // silence it wrote.
    std::vector<float> samples(size_t(frames) * channels, FakeMacWorld::kUnwrittenSample);
    // Only Interleaved shares one buffer among the channels; NullData and NullList are laid out
    // like NonInterleaved, one buffer per channel.
    const UInt32 numBuffers = shape == BufferShape::Interleaved ? 1 : channels;
    // AudioBufferList declares one trailing buffer, so a longer list needs storage of its own.
    // UInt64 elements give it the alignment its pointers need, and the size is rounded up to whole
    // elements: on a 64-bit platform two buffers take 8 + 2 * 16 = 40 bytes, (40 + 7) / 8 = 5
    // elements.
    std::vector<UInt64> listStorage(
        (offsetof(AudioBufferList, mBuffers) + numBuffers * sizeof(AudioBuffer) + sizeof(UInt64) - 1) /
        sizeof(UInt64));
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    AudioBuffer* buffers = list->mBuffers;
    list->mNumberBuffers = numBuffers;
    for (UInt32 b = 0; b < numBuffers; ++b) {
        const UInt32 perBuffer = shape == BufferShape::Interleaved ? channels : 1;
        buffers[b].mNumberChannels = perBuffer;
        // Bytes in this buffer alone: 512 frames in stereo give 4096 for one interleaved buffer,
        // or 2048 for each of two separate ones.
        buffers[b].mDataByteSize = UInt32(frames * perBuffer * sizeof(float));
        // All buffers point into the one samples block. Separate channels lie one after another,
        // so with 512 frames channel 1 starts at sample 512; the copy back below relies on the
        // same layout.
        buffers[b].mData = samples.data() + size_t(b) * frames * perBuffer;
        if (shape == BufferShape::NullData && b == 0)
            buffers[b].mData = nullptr;
    }

    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timeStamp{};
    timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    // The cycle begins after whatever the device's clock ran on by.
    const UInt64 skipped = world.framesToSkip.exchange(0);
    // exchange(0) above lets a skip count for one cycle only. With the clock at 1024, 100 frames
    // skipped and a cycle of 512, the stamp is 1024 + 100 = 1124 and the next cycle starts at
    // 1636.
    timeStamp.mSampleTime = Float64(graph->sampleTime.fetch_add(skipped + frames) + skipped);
    // Called without the world's lock, so a callback may itself use functions that take it. Its
    // returned status is not looked at; what counts is what it left in the buffers.
    callback.inputProc(callback.inputProcRefCon, &flags, &timeStamp, 0, frames,
                       shape == BufferShape::NullList ? nullptr : list);

    std::vector<std::vector<float>> out(channels);
    // The callback had nowhere to write, so each channel comes back empty and nothing is recorded.
    if (shape == BufferShape::NullList)
        return out;
    for (UInt32 c = 0; c < channels; ++c) {
        // Channel 0 had no memory, so its row stays empty while the others are copied; in the
        // recordings it then falls behind them by this cycle's frames.
        if (shape == BufferShape::NullData && c == 0)
            continue;
        out[c].resize(frames);
        // Both layouts end up as one row per channel. For frame 3 of channel 1 in stereo, the
        // interleaved sample is at 3 * 2 + 1 = 7; with separate buffers of 512 it is at 512 + 3 =
        // 515.
        for (UInt32 k = 0; k < frames; ++k)
            out[c][k] = shape == BufferShape::Interleaved ? samples[size_t(k) * channels + c]
                                                          : samples[size_t(c) * frames + k];
    }
    std::lock_guard<std::mutex> guard(world.lock);
    // The same cycle goes to the overall recording and to that of the device noted at its start,
    // so a change of device in mid-cycle does not move these samples.
    for (std::vector<std::vector<float>>* recording : {&world.recorded, &world.recordedOn[device]}) {
        // Rows are added but never taken away. A cycle with fewer channels leaves the extra rows
        // as they are, and a row that appears later starts with that cycle, not with padding for
        // earlier ones.
        if (recording->size() < channels)
            recording->resize(channels);
        for (UInt32 c = 0; c < channels; ++c)
            (*recording)[c].insert((*recording)[c].end(), out[c].begin(), out[c].end());
    }
    return out;
}

// Renders a period at the device's pace until asked to stop. Asked by
// AUGraphStop, it renders one more cycle first, as a device whose cycle had
// begun when the stop came and which the stop waits for: the callback may run
// after AUGraphStop was called, never after it has returned.
void IoLoop(OpaqueAUGraph* graph, UInt32 frames, Float64 rate)
{
    using namespace std::chrono;
    // One period in clock ticks: 512 frames at 48000 Hz last about 10.67 ms.
    const auto period = duration_cast<steady_clock::duration>(duration<double>(frames / rate));
    auto next = steady_clock::now();
    for (;;) {
        // Read once per pass, and before lateCycle and finishCycle. Whoever stops the thread
        // stores those two first, so a pass that sees the stop also sees which kind it is.
        const bool stopping = graph->stopIo.load();
        if (stopping && graph->lateCycle.load()) {
            RenderOnce(graph, frames, BufferShape::NonInterleaved, 0);
            ++World().ioPeriods;
            return;
        }
        // A stop that does not ask for the cycle in flight ends the thread without calling the
        // callback again.
        if (stopping && !graph->finishCycle.load())
            return;
        RenderOnce(graph, frames, BufferShape::NonInterleaved, 0);
        ++World().ioPeriods;
        if (stopping)
            return;
        // Deadlines are counted from the first one rather than from the end of each cycle, so
        // rendering time does not add up to drift. After an overrun sleep_until returns at once
        // and the loop catches up.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

// Ends a graph's life with the lock held. Its I/O thread must have been joined before, because
// destroying a std::thread that is still joinable terminates the process.
void Forget(WorldState& world, OpaqueAUGraph* graph)
{
    // The state is kept for FakeMacWorld::Unit, which can then still tell how the unit was left.
    // Disposing an older graph leaves the current one in place.
    if (world.lastGraph == graph) {
        world.lastUnit = graph->state;
        world.lastGraph = nullptr;
    }
    world.graphs.erase(graph);
    delete graph;
}

} // namespace

// Ends the graph's I/O thread and waits for it; without a thread it only resets the flags. Call it
// without the world's lock: the thread may need that lock to finish its cycle, and the join would
// then wait forever.
void StopIoThread(OpaqueAUGraph* graph, bool finishCycle)
{
    // Stored before stopIo, because the loop looks at stopIo first and may act on it at once.
    graph->finishCycle.store(finishCycle);
    graph->stopIo.store(true);
    if (graph->io.joinable())
        graph->io.join();
    // Cleared only after the join, so the old thread cannot miss its stop, and a thread started
    // later does not find one already pending.
    graph->stopIo.store(false);
    graph->finishCycle.store(false);
    graph->lateCycle.store(false);
}

// Returns the world to its starting state. It works on a copy of the graph list, since the threads
// must be joined without the lock and Forget erases from the set itself.
void ReleaseEverything()
{
    WorldState& world = World();
    std::vector<OpaqueAUGraph*> graphs;
    {
        std::lock_guard<std::mutex> guard(world.lock);
        graphs.assign(world.graphs.begin(), world.graphs.end());
    }
    // All threads end before anything is cleared, so no cycle can record into the reset world or
    // use a deleted graph.
    for (OpaqueAUGraph* graph : graphs)
        StopIoThread(graph, false);
    std::lock_guard<std::mutex> guard(world.lock);
    for (OpaqueAUGraph* graph : graphs)
        Forget(world, graph);
    // Strings the code under test never released are freed here; the tally of them goes with
    // counts below, so a test reads Counts before this runs.
    for (const __CFString* string : world.liveStrings)
        delete string;
    world.liveStrings.clear();
    world.devices.clear();
    world.defaultOutput = 0;
    world.propertyFaults.clear();
    // The largest value stands for no limit, as the list is cut to the smallest of several counts.
    world.deviceListLimit = UINT32_MAX;
    world.rawProperties.clear();
    world.callFaults.clear();
    world.callThrows.clear();
    world.lastGraph = nullptr;
    world.lastUnit = UnitState();
    world.counts = Accounting();
    world.log.clear();
    world.useIoThread = false;
    world.cycleAfterStop = false;
    world.beforeStopReturns = nullptr;
    world.recorded.clear();
    world.recordedOn.clear();
    world.ioPeriods.store(0);
}

// The status is returned by each later call of this kind until it is replaced, or taken back with
// noErr.
void FakeMacWorld::FailCall(Call call, OSStatus status)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (status == noErr)
        world.callFaults.erase(call);
    else
        world.callFaults[call] = status;
}

// Arms one exception; arming the same call again before it has thrown adds nothing.
void FakeMacWorld::ThrowFromCall(Call call)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    world.callThrows.insert(call);
}

// Answers for the newest graph while it lives, then with the copy Forget took of it, so a test can
// look at the unit after the code under test has torn it down.
UnitState FakeMacWorld::Unit() const
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    return world.lastGraph ? world.lastGraph->state : world.lastUnit;
}

Accounting FakeMacWorld::Counts() const
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    return world.counts;
}

std::vector<std::string> FakeMacWorld::CallLog() const
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    return world.log;
}

void FakeMacWorld::UseIoThread(bool on)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    world.useIoThread = on;
}

// The hook runs on the thread that calls AUGraphStop, just before that returns, and only on the
// path where an I/O thread exists.
void FakeMacWorld::CycleAfterStop(bool on, std::function<void()> beforeStopReturns)
{
    std::lock_guard<std::mutex> guard(World().lock);
    World().cycleAfterStop = on;
    World().beforeStopReturns = std::move(beforeStopReturns);
}

// Skips add up until a cycle takes them: two calls with 100 and 50 move the next time stamp on by
// 150.
void FakeMacWorld::SkipFrames(UInt64 frames)
{
    World().framesToSkip.fetch_add(frames);
}

UInt64 FakeMacWorld::IoPeriods() const
{
    return World().ioPeriods.load();
}

// Runs one cycle on the caller's thread for the newest graph. Without a graph or a callback the
// result has no rows at all, unlike a null list, which gives one empty row per channel.
std::vector<std::vector<float>> FakeMacWorld::Render(UInt32 frames, BufferShape shape, UInt32 channels)
{
    OpaqueAUGraph* graph = nullptr;
    {
        WorldState& world = World();
        std::lock_guard<std::mutex> guard(world.lock);
        graph = world.lastGraph;
    }
    return RenderOnce(graph, frames, shape, channels);
}

std::vector<std::vector<float>> FakeMacWorld::Recorded() const
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    return world.recorded;
}

std::vector<std::vector<float>> FakeMacWorld::RecordedOn(AudioObjectID device) const
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    const auto found = world.recordedOn.find(device);
    return found == world.recordedOn.end() ? std::vector<std::vector<float>>() : found->second;
}

} // namespace fake_macos

using namespace fake_macos;

extern "C" OSStatus NewAUGraph(AUGraph* outGraph)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::NewAUGraph))
        return status;
    if (outGraph == nullptr)
        return kParamErr;
    auto* graph = new OpaqueAUGraph;
    // The unit's way back to its graph: calls that are given only an AudioUnit find the state
    // through it.
    graph->unit.graph = graph;
    world.graphs.insert(graph);
    world.lastGraph = graph;
    ++world.counts.graphsCreated;
    *outGraph = graph;
    return noErr;
}

extern "C" OSStatus DisposeAUGraph(AUGraph inGraph)
{
    WorldState& world = World();
    {
        std::lock_guard<std::mutex> guard(world.lock);
        if (const OSStatus status = Enter(world, Call::DisposeAUGraph))
            return status;
        if (!Known(world, inGraph))
            return kParamErr;
    }
    // Outside the lock, which the last cycle may need. Joining comes before Forget, which deletes
    // the thread object along with the graph.
    StopIoThread(inGraph, false);
    std::lock_guard<std::mutex> guard(world.lock);
    // Set before Forget copies the state, so Unit reports a disposed graph as stopped and gone.
    inGraph->state.running = false;
    inGraph->state.initialized = false;
    inGraph->state.exists = false;
    Forget(world, inGraph);
    ++world.counts.graphsDisposed;
    return noErr;
}

extern "C" OSStatus AUGraphAddNode(AUGraph inGraph, const AudioComponentDescription* inDescription, AUNode* outNode)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphAddNode))
        return status;
    // A graph takes one node; a second one is refused. The description is stored unchecked and
    // judged in AUGraphOpen.
    if (!Known(world, inGraph) || inDescription == nullptr || outNode == nullptr || inGraph->hasNode)
        return kParamErr;
    inGraph->hasNode = true;
    inGraph->node = 1;
    inGraph->state.description = *inDescription;
    *outNode = inGraph->node;
    return noErr;
}

extern "C" OSStatus AUGraphOpen(AUGraph inGraph)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphOpen))
        return status;
    if (!Known(world, inGraph))
        return kParamErr;
    const AudioComponentDescription& d = inGraph->state.description;
    if (inGraph->hasNode && (d.componentType != kAudioUnitType_Output || d.componentSubType != kAudioUnitSubType_HALOutput ||
                             d.componentManufacturer != kAudioUnitManufacturer_Apple))
        return kAUGraphErr_InvalidAudioUnit;
    // The unit comes into being here, not when the node is added. A graph without a node opens
    // too, but has no unit, and AUGraphInitialize will refuse it.
    inGraph->state.exists = inGraph->hasNode;
    // A new HAL output unit plays on the system's default output device until
    // it is told another one.
    if (inGraph->state.exists && !inGraph->state.deviceSet)
        inGraph->state.device = world.defaultOutput;
    // Opening an open graph succeeds but is counted once, so opened and closed counts can be
    // compared.
    if (!inGraph->open)
        ++world.counts.graphsOpened;
    inGraph->open = true;
    return noErr;
}

extern "C" OSStatus AUGraphClose(AUGraph inGraph)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphClose))
        return status;
    if (!Known(world, inGraph))
        return kParamErr;
    if (inGraph->state.running)
        return kAUGraphErr_CannotDoInCurrentContext;
    // Closing takes the unit away but keeps the node, its device and its callback, so opening
    // again brings the unit back with them.
    inGraph->state.exists = false;
    if (inGraph->open)
        ++world.counts.graphsClosed;
    inGraph->open = false;
    return noErr;
}

extern "C" OSStatus AUGraphNodeInfo(AUGraph inGraph, AUNode inNode, AudioComponentDescription* outDescription,
                                    AudioUnit* outAudioUnit)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphNodeInfo))
        return status;
    if (!Known(world, inGraph))
        return kParamErr;
    if (!inGraph->hasNode || inNode != inGraph->node)
        return kAUGraphErr_NodeNotFound;
    if (outDescription != nullptr)
        *outDescription = inGraph->state.description;
    // Before AUGraphOpen, or after AUGraphClose, the call succeeds with a null unit; callers must
    // open the graph first.
    if (outAudioUnit != nullptr)
        *outAudioUnit = inGraph->state.exists ? &inGraph->unit : nullptr;
    return noErr;
}

extern "C" OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                         AudioUnitElement inElement, const void* inData, UInt32 inDataSize)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    // Only these two properties have a Call to log and fail; others pass by Enter and end in the
    // default case.
    if (inID == kAudioOutputUnitProperty_CurrentDevice || inID == kAudioUnitProperty_StreamFormat) {
        if (const OSStatus status =
                Enter(world, inID == kAudioOutputUnitProperty_CurrentDevice ? Call::SetCurrentDevice : Call::SetStreamFormat))
            return status;
    }
    if (inUnit == nullptr || !Known(world, inUnit->graph) || !inUnit->graph->state.exists)
        return kAUGraphErr_InvalidAudioUnit;
    UnitState& unit = inUnit->graph->state;
    if (inData == nullptr)
        return kAudioUnitErr_InvalidPropertyValue;
    switch (inID) {
    case kAudioOutputUnitProperty_CurrentDevice: {
        // A property of the unit as a whole: global scope, whose only element is 0.
        if (inScope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (inElement != 0)
            return kAudioUnitErr_InvalidElement;
        if (inDataSize != sizeof(AudioObjectID))
            return kAudioUnitErr_InvalidPropertyValue;
        AudioObjectID device = 0;
        std::memcpy(&device, inData, sizeof device);
        // An unknown device is refused before anything is stored, so the unit stays on the device
        // it had.
        if (FindDevice(world, device) == nullptr)
            return kAudioHardwareBadDeviceError;
        unit.device = device;
        // Keeps a later AUGraphOpen from putting the default device back.
        unit.deviceSet = true;
        return noErr;
    }
    case kAudioUnitProperty_StreamFormat:
        // Each of the unit's two elements (0 the output to the device, 1 the
        // input from it) has a format on either side, none in the global
        // scope. The device's sides (output scope of element 0, input scope
        // of element 1) follow the device and cannot be set; the client side
        // of element 1 is the input's, which this unit does not render.
        if (inScope != kAudioUnitScope_Input && inScope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        if (inElement > 1)
            return kAudioUnitErr_InvalidElement;
        // Refuses the two device sides. Output scope with element 0 compares true with true, input
        // scope with element 1 false with false; input scope with element 0 and output scope with
        // element 1 differ and go on.
        if ((inScope == kAudioUnitScope_Output) == (inElement == 0))
            return kAudioUnitErr_PropertyNotWritable;
        if (inDataSize != sizeof(AudioStreamBasicDescription))
            return kAudioUnitErr_InvalidPropertyValue;
        // The format is fixed while the unit is initialized: set it before AUGraphInitialize, or
        // call AudioUnitUninitialize first.
        if (unit.initialized)
            return kAudioUnitErr_PropertyNotWritable;
        // Accepted but not stored, so the format that rendering uses stays that of element 0.
        if (inElement == 1)
            return noErr;
        std::memcpy(&unit.format, inData, sizeof unit.format);
        unit.formatSet = true;
        unit.formatScope = inScope;
        unit.formatElement = inElement;
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

extern "C" OSStatus AUGraphSetNodeInputCallback(AUGraph inGraph, AUNode inDestNode, UInt32 inDestInputNumber,
                                                const AURenderCallbackStruct* inInputCallback)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphSetNodeInputCallback))
        return status;
    if (!Known(world, inGraph) || inInputCallback == nullptr)
        return kParamErr;
    if (!inGraph->hasNode || inDestNode != inGraph->node || inDestInputNumber != 0)
        return kAUGraphErr_NodeNotFound;
    // Replaces an earlier callback; RenderOnce picks up the new one with its next cycle.
    inGraph->state.callback = *inInputCallback;
    return noErr;
}

extern "C" OSStatus AUGraphInitialize(AUGraph inGraph)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphInitialize))
        return status;
    if (!Known(world, inGraph))
        return kParamErr;
    if (!inGraph->state.exists)
        return kAUGraphErr_CannotDoInCurrentContext;
    inGraph->state.initialized = true;
    return noErr;
}

extern "C" OSStatus AudioUnitUninitialize(AudioUnit inUnit)
{
    WorldState& world = World();
    std::lock_guard<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AudioUnitUninitialize))
        return status;
    if (inUnit == nullptr || !Known(world, inUnit->graph) || !inUnit->graph->state.exists)
        return kAUGraphErr_InvalidAudioUnit;
    inUnit->graph->state.initialized = false;
    ++world.counts.unitsUninitialised;
    return noErr;
}

extern "C" OSStatus AUGraphStart(AUGraph inGraph)
{
    WorldState& world = World();
    std::unique_lock<std::mutex> guard(world.lock);
    if (const OSStatus status = Enter(world, Call::AUGraphStart))
        return status;
    if (!Known(world, inGraph))
        return kParamErr;
    UnitState& unit = inGraph->state;
    if (!unit.initialized)
        return kAudioUnitErr_Uninitialized;
    // Starting a running graph succeeds without a second thread and without being counted.
    if (unit.running)
        return noErr;
    unit.running = true;
    ++world.counts.starts;
    // A thread object that is still joinable must be joined before it is assigned a new thread, or
    // the program terminates. The lock is given up meanwhile because the late cycle takes it.
    if (inGraph->io.joinable()) {
        // The thread of the last stop, still finishing its late cycle.
        guard.unlock();
        StopIoThread(inGraph, false);
        guard.lock();
    }
    // Without this setting the graph is only marked as running, and cycles come from
    // FakeMacWorld::Render alone.
    if (world.useIoThread) {
        const Device* device = FindDevice(world, unit.device);
        // Period and rate are fixed for the life of the thread: 512 frames and 48000 Hz stand in
        // where the device or the format gives none. A later change of either does not alter the
        // pace until the next start.
        const UInt32 frames = device && device->bufferFrames ? device->bufferFrames : 512;
        const Float64 rate = unit.format.mSampleRate > 0 ? unit.format.mSampleRate : 48000.0;
        inGraph->io = std::thread(IoLoop, inGraph, frames, rate);
    }
    return noErr;
}

extern "C" OSStatus AUGraphStop(AUGraph inGraph)
{
    WorldState& world = World();
    {
        std::lock_guard<std::mutex> guard(world.lock);
        if (const OSStatus status = Enter(world, Call::AUGraphStop))
            return status;
        if (!Known(world, inGraph))
            return kParamErr;
        // Stopping a graph that is not running succeeds, uncounted.
        if (!inGraph->state.running)
            return noErr;
    }
    if (world.cycleAfterStop && inGraph->io.joinable()) {
        // The I/O thread is told to end and runs one more cycle once this has returned.
        inGraph->lateCycle.store(true);
        // Stored after lateCycle, so the loop cannot see the stop without the request for the late
        // cycle.
        inGraph->stopIo.store(true);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(world.lock);
            inGraph->state.running = false;
            ++world.counts.stops;
            // Copied under the lock and called outside it, so the hook may use FakeMacWorld's own
            // locking methods.
            hook = world.beforeStopReturns;
        }
        if (hook)
            hook();
        // The thread has not been joined here; the next AUGraphStart, DisposeAUGraph or
        // ReleaseEverything does that.
        return noErr;
    }
    // No callback runs once AUGraphStop has returned; the cycle in flight
    // when it was called still completes.
    StopIoThread(inGraph, true);
    std::lock_guard<std::mutex> guard(world.lock);
    inGraph->state.running = false;
    ++world.counts.stops;
    return noErr;
}
