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
    // leftover driver, an unplugged interface): the default WASAPI endpoint
    // plays instead. A device chosen by identifier, a stream another sink owns
    // and a lack of memory still fail.
    const bool defaultDevice = IsNoDeviceId(deviceId);
    if (result != AK_Success && defaultDevice && result != AK_DeviceNotReady && result != AK_InsufficientMemory) {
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
    if (m_asioDriver == nullptr || IsDeviceLost())
        return AK_Fail;
    // A driver that cannot stop, or a switch that does not return, may still
    // be reading the ring: its positions stay as they are.
    if (!StopRunning([this] { return IsAsioOk(m_asioDriver->stop()); }, kSilentHalvesBeforeStop))
        return AK_Fail;
    if (QuietDevice(false) != DeviceQuiet::Quiet)
        return AK_Fail;
    // The driver plays half 1 while the host fills half 0 for the first
    // switch: both start silent, never with what played before the stop.
    SilenceBothHalves();
    return StartDevice([this] { return IsAsioOk(m_asioDriver->start()); });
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
    bool stopped = true;
    if (m_asioDriver != nullptr)
        stopped = StopRunning([this] { return IsAsioOk(m_asioDriver->stop()); }, kSilentHalvesBeforeStop);
    MarkStopped();
    if (!m_claimedAsioStream) {
        // Nothing of an ASIO stream was opened beyond COM itself.
        UninitializeCom();
        return;
    }
    const DeviceQuiet quiet = QuietDevice(!stopped);
    if (quiet != DeviceQuiet::Quiet) {
        AbandonDriver();
        // A callback still inside reads the ring and wakes the engine through
        // the sink: neither may go.
        m_keepMemory = quiet == DeviceQuiet::CallbackInside;
        return;
    }
    // No callback runs, and none will reach the sink: the driver's buffers
    // and the driver itself can go, then the stream slot is free again.
    if (m_buffersCreated && m_asioDriver != nullptr)
        m_asioDriver->disposeBuffers();
    m_buffersCreated = false;
    if (m_asioDriver != nullptr) {
        m_asioDriver->Release();
        m_asioDriver = nullptr;
    }
    ReleaseAsioStream();
    UninitializeCom();
}

void VantrelSink::AbandonDriver()
{
    // A driver that keeps calling after it failed to stop (or a switch that
    // never returns) is left exactly as it is: its buffers, its COM object
    // and the apartment it lives in. Its callbacks find the stream's gate
    // closed and touch nothing; the module was pinned when the driver was
    // given them. No later sink of the process opens an ASIO driver beside it.
    AsioStreamAbandoned.store(true);
    m_asioDriver = nullptr;
    m_buffersCreated = false;
    m_comInitialized = false;
    ReleaseAsioStream();
}

void VantrelSink::ReleaseAsioStream()
{
    if (!m_claimedAsioStream)
        return;
    ActiveAsioSink.store(nullptr);
    m_claimedAsioStream = false;
}

void VantrelSink::UninitializeCom()
{
    if (m_comInitialized) {
        CoUninitialize();
        m_comInitialized = false;
    }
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
