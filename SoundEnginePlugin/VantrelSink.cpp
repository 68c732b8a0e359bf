#include "VantrelSink.h"

#include <cstring>

#include "AsioSampleKernels.h"
#include "Shell/SinkRegistration.h"
#include "Shell/StableId.h"
#include "VantrelSinkParams.h"
#include "VantrelWasapiBackend.h"

AKRESULT VantrelSink::Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pContext,
                           AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat)
{
    BeginInit(in_pAllocator, in_pContext, in_pParams);
    AkUInt32 deviceId = 0;
    AkPluginID unused = 0;
    in_pContext->GetOutputID(deviceId, unused);
    const AkAudioFormat engineFormat = io_rFormat;
    bool asio = true;
    const AKRESULT result = GuardInit(
        [&] {
            const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
            asio = !catalogue.empty();
            return asio ? InitAsio(catalogue, deviceId, io_rFormat) : InitWasapi(deviceId, io_rFormat);
        },
        [this](AKRESULT code) { return FailInit(code); });
    if (!asio)
        return result;
    // The game asked for the default device and no ASIO driver can serve it (a
    // leftover driver, an unplugged interface, a driver that hangs): the
    // default WASAPI endpoint plays instead. A device chosen by identifier, a
    // stream another sink owns and a lack of memory still fail.
    m_defaultDevice = IsNoDeviceId(deviceId);
    if (result != AK_Success && m_defaultDevice && !m_streamBusy && result != AK_InsufficientMemory) {
        io_rFormat = engineFormat;
        return InitWasapi(0, io_rFormat);
    }
    return result;
}

AKRESULT VantrelSink::InitWasapi(AkUInt32 deviceId, AkAudioFormat& format)
{
    m_wasapiBackend = AK_PLUGIN_NEW(m_allocator, WasapiBackend());
    if (m_wasapiBackend == nullptr)
        return AK_InsufficientMemory;
    const AkUInt32 rate = format.uSampleRate != 0 ? format.uSampleRate : 48000;
    const AkUInt32 frames = m_context->GlobalContext()->GetMaxBufferLength();
    const AKRESULT result =
        m_wasapiBackend->Init(m_allocator, m_context, deviceId, rate, frames, AnonymousLayout(), format);
    if (result != AK_Success) {
        m_wasapiBackend->Close();
        AK_PLUGIN_DELETE(m_allocator, m_wasapiBackend);
        m_wasapiBackend = nullptr;
    }
    return result;
}

AKRESULT VantrelSink::Term(AK::IAkPluginMemAlloc* in_pAllocator)
{
    if (m_wasapiBackend != nullptr) {
        m_wasapiBackend->Close(in_pAllocator);
        AK_PLUGIN_DELETE(in_pAllocator, m_wasapiBackend);
        m_wasapiBackend = nullptr;
    } else {
        CloseDevice();
        // A driver callback that never left is still using the sink: its
        // memory is given up rather than freed under it.
        if (m_keepMemory)
            return AK_Success;
        FreeRing(in_pAllocator);
    }
    AK_PLUGIN_DELETE(in_pAllocator, this);
    return AK_Success;
}

AKRESULT VantrelSink::Reset()
{
    if (m_wasapiBackend != nullptr)
        return m_wasapiBackend->Start();
    // A stream whose driver changed its settings, or whose clock stopped,
    // cannot be restarted as it was opened: only a new Init can recover.
    if (m_asioDriver == nullptr || IsDeviceLost() || DriverHung())
        return AK_Fail;
    // A driver that cannot stop, or a switch that does not return, may still
    // be reading the ring: its positions stay as they are. A stop that hangs
    // loses the device.
    if (!StopRunning([this] { return StopDriver(); }, kSilentHalvesBeforeStop)) {
        if (DriverHung())
            MarkDeviceLost();
        return AK_Fail;
    }
    if (QuietDevice(false) != DeviceQuiet::Quiet)
        return AK_Fail;
    // The driver plays half 1 while the host fills half 0 for the first
    // switch: both start silent, never with what played before the stop.
    SilenceBothHalves();
    const AKRESULT started = StartDevice([this] { return StartDriver(); });
    if (started == AK_Success)
        return AK_Success;
    // The default device plays on through the default endpoint; a device the
    // game chose fails, and one whose start hangs is lost.
    if (m_defaultDevice)
        return FallBackToWasapi();
    if (DriverHung())
        MarkDeviceLost();
    return started;
}

AKRESULT VantrelSink::FallBackToWasapi()
{
    CloseDevice();
    // A switch that never left still reads the ring: nothing more is opened.
    if (m_keepMemory) {
        MarkDeviceLost();
        return AK_Fail;
    }
    FreeRing(m_allocator);
    // The engine keeps the format announced at Init; the endpoint takes as
    // many of its channels as it has, at the same rate.
    AkAudioFormat endpointFormat;
    endpointFormat.uSampleRate = m_sampleRate;
    const AKRESULT opened = InitWasapi(0, endpointFormat);
    if (opened != AK_Success) {
        MarkDeviceLost();
        return opened;
    }
    return m_wasapiBackend->Start();
}

AKRESULT VantrelSink::IsDataNeeded(AkUInt32& out_uNumBuffersNeeded)
{
    // A changed AutoDetect is reported first, whatever serves the sink.
    if (AutoDetectChanged()) {
        out_uNumBuffersNeeded = 0;
        return AK_Fail;
    }
    if (m_wasapiBackend != nullptr)
        return m_wasapiBackend->IsDataNeeded(out_uNumBuffersNeeded);
    // What the driver reported since is learnt here at once; the driver
    // thread's watch wakes an engine that nothing else wakes.
    if (m_buffersCreated)
        ApplyDriverNotices();
    return VantrelSinkCore::IsDataNeeded(out_uNumBuffersNeeded);
}

void VantrelSink::Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain)
{
    if (m_wasapiBackend != nullptr)
        m_wasapiBackend->Consume(in_pInputBuffer, in_gain);
    else
        VantrelSinkCore::Consume(in_pInputBuffer, in_gain);
}

void VantrelSink::OnFrameEnd()
{
    if (m_wasapiBackend != nullptr)
        m_wasapiBackend->OnFrameEnd();
    else
        VantrelSinkCore::OnFrameEnd();
}

bool VantrelSink::IsStarved()
{
    return m_wasapiBackend != nullptr ? m_wasapiBackend->IsStarved() : VantrelSinkCore::IsStarved();
}

void VantrelSink::ResetStarved()
{
    if (m_wasapiBackend != nullptr)
        m_wasapiBackend->ResetStarved();
    else
        VantrelSinkCore::ResetStarved();
}

AKRESULT VantrelSink::FailInit(AKRESULT code)
{
    CloseDevice();
    if (!m_keepMemory)
        FreeRing(m_allocator);
    return code;
}

void VantrelSink::CloseDevice()
{
    if (m_asioDriver != nullptr && !DriverHung())
        StopRunning([this] { return StopDriver(); }, kSilentHalvesBeforeStop);
    MarkStopped();
    if (!m_claimedAsioStream)
        return; // no driver, no driver thread
    // A driver that was started and not stopped (its stop failed or hung, or
    // its start hung) may go on calling: it counts as quiet only once it has.
    const DeviceQuiet quiet = QuietDevice(m_driverMayRun);
    if (quiet != DeviceQuiet::Quiet || DriverHung()) {
        AbandonDriver();
        // A callback still inside reads the ring and wakes the engine through
        // the sink: neither may go.
        m_keepMemory = quiet == DeviceQuiet::CallbackInside;
        return;
    }
    // No callback runs, and none will reach the sink: the driver's buffers
    // and the driver itself can go, on their thread, then the stream slot is
    // free again.
    if (m_buffersCreated)
        CallDriver([](AsioDriverCall& call) { call.driver->disposeBuffers(); }, AsioDriverThread::kTakeDownBoundMs);
    m_buffersCreated = false;
    if (!DriverHung() && m_driverThread != nullptr && m_driverThread->Io().driver != nullptr)
        CallDriver(
            [](AsioDriverCall& call) {
                call.driver->Release();
                call.driver = nullptr;
            },
            AsioDriverThread::kTakeDownBoundMs);
    if (DriverHung()) {
        AbandonDriver();
        return;
    }
    m_asioDriver = nullptr;
    EndDriverThread();
    ReleaseAsioStream();
}

void VantrelSink::AbandonDriver()
{
    // A driver that keeps calling after it failed to stop, a call into it
    // that never returned, or a switch that never left: the driver is left
    // exactly as it is, with its buffers, on its thread (which ends once the
    // driver lets it go). Its callbacks find the stream's gate closed and
    // touch nothing; the module was pinned when the driver was given them.
    // No later sink of the process opens an ASIO driver beside it.
    AsioStreamAbandoned.store(true);
    m_asioDriver = nullptr;
    m_buffersCreated = false;
    EndDriverThread();
    ReleaseAsioStream();
}

void VantrelSink::EndDriverThread()
{
    if (m_driverThread != nullptr) {
        m_driverThread->End();
        m_driverThread = nullptr;
    }
}

void VantrelSink::ReleaseAsioStream()
{
    if (!m_claimedAsioStream)
        return;
    ActiveAsioSink.store(nullptr);
    m_claimedAsioStream = false;
}

void VantrelSink::SilenceBothHalves()
{
    // 0.0 is all zero bytes in every served sample type.
    for (AkUInt32 c = 0; c < m_numChannels && c < m_bufferInfos.size(); ++c) {
        const size_t bytes = AsioSampleWidth(m_channelInfos[c].type) * size_t(m_deviceBufferFrames);
        for (void* half : m_bufferInfos[c].buffers)
            if (half != nullptr)
                std::memset(half, 0, bytes);
    }
}

AKRESULT GetVantrelDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions)
{
    try {
        if (EnumerateAsioDrivers().empty())
            return GetWasapiDeviceList(io_maxNumDevices, out_deviceDescriptions);
        return GetAsioDeviceList(io_maxNumDevices, out_deviceDescriptions);
    } catch (...) {
        io_maxNumDevices = 0;
        return AK_InsufficientMemory;
    }
}

VANTREL_SINK_REGISTRATION(VantrelSink, GetVantrelDeviceList);
