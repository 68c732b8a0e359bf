#include "VantrelSinkMac.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CoreAudioCatalogue.h"
#include "Shell/AnnounceOutputFormat.h"
#include "Shell/DeviceListFill.h"
#include "Shell/SinkRegistration.h"
#include "VantrelSinkParams.h"

using coreaudio::CoreAudioDevice;

AKRESULT VantrelSink::Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pSinkPluginContext,
                           AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat)
{
    BeginInit(in_pAllocator, in_pSinkPluginContext, in_pParams);
    return GuardInit([&] { return InitDevice(io_rFormat); }, [this](AKRESULT code) { return FailInit(code); });
}

// Resolves the chosen device, opens the graph on it, sizes the ring and
// announces the format. A failure after the graph exists closes it.
AKRESULT VantrelSink::InitDevice(AkAudioFormat& io_rFormat)
{
    AkUInt32 deviceId = 0;
    AkPluginID devicePlugin = 0;
    m_context->GetOutputID(deviceId, devicePlugin);

    CoreAudioDevice device;
    std::memset(&device, 0, sizeof device);
    if (!coreaudio::ResolveDevice(deviceId, device))
        return AK_NotCompatible;
    m_deviceId = device.objectId;
    m_numChannels = std::min(device.outputChannels, kMaxChannels);

    m_sampleRate = coreaudio::DeviceSampleRate(m_deviceId);
    if (m_sampleRate == 0)
        m_sampleRate = io_rFormat.uSampleRate != 0 ? io_rFormat.uSampleRate : 48000;

    // An engine that reports no buffer length cannot be served: nothing would
    // size the ring or say how many buffers it needs. Refused before the graph exists.
    const AkUInt32 maxBufferLength = m_context->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return AK_InvalidParameter;
    AkUInt32 deviceBufferFrames = coreaudio::DeviceBufferFrames(m_deviceId);
    if (deviceBufferFrames == 0)
        deviceBufferFrames = maxBufferLength;
    m_deviceBufferFrames = deviceBufferFrames;

    const AKRESULT opened = OpenGraph();
    if (opened != AK_Success)
        return FailInit(opened);

    const AKRESULT sized = SizeRing(m_numChannels, maxBufferLength, deviceBufferFrames, 4);
    if (sized != AK_Success)
        return FailInit(sized);
    if (AllocateRing() != AK_Success)
        return FailInit(AK_InsufficientMemory);

    AnnounceOutputFormat(io_rFormat, m_sampleRate, m_numChannels, AnonymousLayout());
    // The render callback may reach the sink from now on (silence until Reset starts it).
    Gate().Open();
    return AK_Success;
}

// Builds the graph with the HAL output unit bound to m_deviceId, declares the
// stream format, installs the render callback and initialises the graph.
AKRESULT VantrelSink::OpenGraph()
{
    AudioComponentDescription description{};
    description.componentType = kAudioUnitType_Output;
    description.componentSubType = kAudioUnitSubType_HALOutput;
    description.componentManufacturer = kAudioUnitManufacturer_Apple;

    if (NewAUGraph(&m_graph) != noErr || AUGraphAddNode(m_graph, &description, &m_node) != noErr ||
        AUGraphOpen(m_graph) != noErr || AUGraphNodeInfo(m_graph, m_node, nullptr, &m_outputUnit) != noErr)
        return AK_Fail;

    if (AudioUnitSetProperty(m_outputUnit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                             &m_deviceId, sizeof m_deviceId) != noErr)
        return AK_Fail;

    AudioStreamBasicDescription format{};
    format.mSampleRate = Float64(m_sampleRate);
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = sizeof(float);
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float);
    format.mChannelsPerFrame = m_numChannels;
    format.mBitsPerChannel = 32;
    if (AudioUnitSetProperty(m_outputUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                             sizeof format) != noErr)
        return AK_NotCompatible;

    AURenderCallbackStruct callback{};
    callback.inputProc = RenderCallback;
    callback.inputProcRefCon = this;
    if (AUGraphSetNodeInputCallback(m_graph, m_node, 0, &callback) != noErr || AUGraphInitialize(m_graph) != noErr)
        return AK_Fail;
    return AK_Success;
}

AKRESULT VantrelSink::FailInit(AKRESULT code)
{
    CloseDevice();
    FreeRing(m_allocator);
    return code;
}

void VantrelSink::CloseDevice()
{
    bool stopped = true;
    if (m_graph != nullptr)
        stopped = StopRunning([this] { return AUGraphStop(m_graph) == noErr; }, 0);
    MarkStopped();
    // A render cycle may still run after AUGraphStop has returned: none is
    // inside the sink once its gate is quiet. Disposing of the graph ends the
    // unit's I/O either way.
    QuietDevice(!stopped);
    if (m_outputUnit != nullptr)
        AudioUnitUninitialize(m_outputUnit);
    m_outputUnit = nullptr;
    if (m_graph != nullptr) {
        AUGraphClose(m_graph);
        DisposeAUGraph(m_graph);
    }
    m_graph = nullptr;
}

AKRESULT VantrelSink::Term(AK::IAkPluginMemAlloc* in_pAllocator)
{
    CloseDevice();
    FreeRing(in_pAllocator);
    AK_PLUGIN_DELETE(in_pAllocator, this);
    return AK_Success;
}

AKRESULT VantrelSink::Reset()
{
    // A device whose clock stopped cannot be restarted as it was opened: only
    // a new Init can recover.
    if (m_graph == nullptr || IsDeviceLost())
        return AK_Fail;
    // A graph that cannot stop, or a render cycle that does not end, may
    // still be reading the ring: its positions stay as they are.
    if (!StopRunning([this] { return AUGraphStop(m_graph) == noErr; }, 0) || QuietDevice(false) != DeviceQuiet::Quiet)
        return AK_Fail;
    return StartDevice([this] { return AUGraphStart(m_graph) == noErr; });
}

OSStatus VantrelSink::RenderCallback(void* inRefCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* inTimeStamp,
                                     UInt32, UInt32 inNumberFrames, AudioBufferList* ioData)
{
    if (inRefCon == nullptr || ioData == nullptr)
        return noErr;
    VantrelSink& sink = *static_cast<VantrelSink*>(inRefCon);
    if (!sink.Gate().Enter()) {
        // The sink is stopping: the cycle plays silence and touches nothing of it.
        for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b)
            if (ioData->mBuffers[b].mData != nullptr)
                std::memset(ioData->mBuffers[b].mData, 0, ioData->mBuffers[b].mDataByteSize);
        return noErr;
    }
    // The device's sample time at this cycle: a cycle the HAL ran without
    // calling (an overload) shows as a jump past one period.
    if (inTimeStamp != nullptr && (inTimeStamp->mFlags & kAudioTimeStampSampleTimeValid) != 0 &&
        inTimeStamp->mSampleTime >= 0.0 && inTimeStamp->mSampleTime < 9.0e18)
        sink.NoteDeviceClock(AkUInt64(inTimeStamp->mSampleTime + 0.5), inNumberFrames);
    const RingPeriod period = sink.BeginPeriod(inNumberFrames);
    // With the declared non-interleaved format buffer i carries channel i; an
    // interleaved buffer takes consecutive channels in its alternate slots.
    AudioBuffer* buffers = ioData->mBuffers;
    AkUInt32 channel = 0;
    for (UInt32 b = 0; b < ioData->mNumberBuffers; ++b) {
        if (buffers[b].mData == nullptr)
            continue;
        float* samples = static_cast<float*>(buffers[b].mData);
        const UInt32 stride = buffers[b].mNumberChannels;
        if (stride == 0)
            continue;
        // Never more than the buffer holds, whatever the frame count says.
        const AkUInt32 fits = AkUInt32(buffers[b].mDataByteSize / (AkUInt64(stride) * sizeof(float)));
        const RingPeriod written{period.readPos, std::min(period.frames, fits), std::min(period.period, fits),
                                 period.fadesOut};
        for (UInt32 j = 0; j < stride; ++j)
            sink.ReadChannel(written, channel + j, samples + j, stride);
        channel += stride;
    }
    sink.EndPeriod(period);
    sink.Gate().Leave();
    return noErr;
}

AKRESULT GetVantrelCoreAudioDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions)
{
    std::vector<CoreAudioDevice> catalogue;
    try {
        catalogue = coreaudio::GetCoreAudioDevices();
    } catch (...) {
        io_maxNumDevices = 0; // only the catalogue's containers can throw
        return AK_InsufficientMemory;
    }
    return FillDeviceList(catalogue, io_maxNumDevices, out_deviceDescriptions,
                          [](const CoreAudioDevice& device, AkDeviceDescription& record) {
                              record.idDevice = device.stableId;
                              SetDeviceName(record, device.name);
                              record.deviceStateMask = device.isAlive ? AkDeviceState_Active : AkDeviceState_Disabled;
                              record.isDefaultDevice = device.isDefault;
                          });
}

VANTREL_SINK_REGISTRATION(VantrelSink, GetVantrelCoreAudioDeviceList);
