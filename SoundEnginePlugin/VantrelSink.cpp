#include "VantrelSink.h"

#include "Shell/VantrelPluginIdentity.h"
#include "VantrelSinkParams.h"
#include "VantrelWasapiBackend.h"

AKRESULT VantrelSink::Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pContext,
                           AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat)
{
    BeginInit(in_pAllocator, in_pContext, in_pParams);
    AkUInt32 deviceId = 0;
    AkPluginID unused = 0;
    in_pContext->GetOutputID(deviceId, unused);
    try {
        const std::vector<AsioDriverInfo> catalogue = EnumerateAsioDrivers();
        if (!catalogue.empty())
            return InitAsio(catalogue, deviceId, io_rFormat);
    } catch (...) {
        // Only the standard containers throw (out of memory).
        return FailInit(AK_InsufficientMemory);
    }
    // The WASAPI path comes with its backend; until then no endpoint is opened.
    return AK_NotImplemented;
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
    if (m_running.load(std::memory_order_relaxed)) {
        m_asioDriver->stop();
        m_running.store(false, std::memory_order_relaxed);
    }
    m_deviceLost.store(false);
    RestartRing();
    if (m_asioDriver != nullptr && IsAsioOk(m_asioDriver->start())) {
        m_running.store(true, std::memory_order_relaxed);
        return AK_Success;
    }
    return AK_Fail;
}

AKRESULT VantrelSink::IsDataNeeded(AkUInt32& out_uNumBuffersNeeded)
{
    const AKRESULT result = VantrelSinkCore::IsDataNeeded(out_uNumBuffersNeeded);
    if (result == AK_Success && m_deviceLost.load())
        return AK_Fail;
    return result;
}

AKRESULT VantrelSink::FailInit(AKRESULT code)
{
    CloseDevice();
    FreeRing(m_allocator);
    return code;
}

void VantrelSink::CloseDevice()
{
    if (m_running.load(std::memory_order_relaxed) && m_asioDriver != nullptr)
        m_asioDriver->stop();
    m_running.store(false, std::memory_order_relaxed);
    VantrelSink* self = this;
    ActiveAsioSink.compare_exchange_strong(self, nullptr);
    if (m_buffersCreated && m_asioDriver != nullptr)
        m_asioDriver->disposeBuffers();
    m_buffersCreated = false;
    if (m_asioDriver != nullptr) {
        m_asioDriver->Release();
        m_asioDriver = nullptr;
    }
    if (m_comInitialized) {
        CoUninitialize();
        m_comInitialized = false;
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

AK::IAkPlugin* CreateVantrelSink(AK::IAkPluginMemAlloc* in_pAllocator)
{
    return AK_PLUGIN_NEW(in_pAllocator, VantrelSink());
}

AK::IAkPluginParam* CreateVantrelSinkParams(AK::IAkPluginMemAlloc* in_pAllocator)
{
    return AK_PLUGIN_NEW(in_pAllocator, VantrelSinkParams());
}

AK::PluginRegistration VantrelSinkRegistration(kVantrelPluginType, kVantrelCompanyId, kVantrelPluginId,
                                               CreateVantrelSink, CreateVantrelSinkParams, GetVantrelDeviceList,
                                               nullptr, nullptr);
AK::PluginRegistration* VantrelSink_linkonceonly = &VantrelSinkRegistration;
