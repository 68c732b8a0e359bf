#include "VantrelSinkJack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "JackPortCatalogue.h"
#include "Shell/AnnounceOutputFormat.h"
#include "Shell/SinkRegistration.h"
#include "VantrelSinkParams.h"

using jackaudio::JackDevice;

AKRESULT VantrelSink::Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pSinkPluginContext,
                           AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat)
{
    BeginInit(in_pAllocator, in_pSinkPluginContext, in_pParams);
    return GuardInit([&] { return InitDevice(io_rFormat); }, [this](AKRESULT code) { return FailInit(code); });
}

// Opens the sink's client, resolves the chosen device among the server's,
// registers a port for each of the device's, sizes the ring and announces
// the format. The client runs at the server's rate and period.
AKRESULT VantrelSink::InitDevice(AkAudioFormat& io_rFormat)
{
    // An engine that reports no buffer length cannot be served: nothing would
    // size the ring or say how many buffers it needs.
    const AkUInt32 maxBufferLength = m_context->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return AK_InvalidParameter;

    m_client = jackaudio::OpenClient(kClientName);
    if (m_client == nullptr)
        return AK_DeviceNotReady;

    AkUInt32 deviceId = 0;
    AkPluginID devicePlugin = 0;
    m_context->GetOutputID(deviceId, devicePlugin);
    JackDevice device;
    if (!jackaudio::ResolveDevice(jackaudio::GetJackDevices(m_client), deviceId, device))
        return FailInit(AK_DeviceNotFound);
    if (device.ports.size() > kMaxChannels)
        device.ports.resize(kMaxChannels);
    m_deviceClient = std::move(device.clientName);
    m_devicePorts = std::move(device.ports);
    m_numChannels = AkUInt32(m_devicePorts.size());

    m_sampleRate = jack_get_sample_rate(m_client);
    m_deviceBufferFrames = jack_get_buffer_size(m_client);
    if (m_sampleRate == 0 || m_deviceBufferFrames == 0)
        return FailInit(AK_DeviceNotCompatible);

    // Set once the rate and period are known: a server may announce them
    // through these callbacks as soon as they are set, and only a change counts.
    if (jack_set_process_callback(m_client, ProcessCallback, this) != 0 ||
        jack_set_buffer_size_callback(m_client, BufferSizeCallback, this) != 0 ||
        jack_set_sample_rate_callback(m_client, SampleRateCallback, this) != 0 ||
        jack_set_client_registration_callback(m_client, ClientRegistrationCallback, this) != 0)
        return FailInit(AK_Fail);
    jack_on_info_shutdown(m_client, ShutdownCallback, this);
    // From here on the server's notifications reach the sink; the process
    // callback plays silence until Reset has connected the ports.
    Gate().Open();

    const AKRESULT registered = RegisterPorts();
    if (registered != AK_Success)
        return FailInit(registered);

    const AKRESULT sized = SizeRing(m_numChannels, maxBufferLength, m_deviceBufferFrames, 4);
    if (sized != AK_Success)
        return FailInit(sized);
    if (AllocateRing() != AK_Success)
        return FailInit(AK_InsufficientMemory);

    AnnounceOutputFormat(io_rFormat, m_sampleRate, m_numChannels, AnonymousLayout());
    return AK_Success;
}

// One output port per device port: "out_1", "out_2", ...
AKRESULT VantrelSink::RegisterPorts()
{
    for (AkUInt32 i = 0; i < m_numChannels; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "out_%u", unsigned(i + 1));
        m_ports[i] = jack_port_register(m_client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (m_ports[i] == nullptr)
            return AK_Fail;
    }
    return AK_Success;
}

// Port i of ours feeds port i of the device. An active client's connections
// are its own: deactivating the client removes them.
AKRESULT VantrelSink::ConnectPorts()
{
    for (AkUInt32 i = 0; i < m_numChannels; ++i) {
        const int result = jack_connect(m_client, jack_port_name(m_ports[i]), m_devicePorts[i].c_str());
        if (result != 0 && result != EEXIST)
            return AK_Fail;
    }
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
    if (m_client != nullptr && m_active && !m_serverGone.load())
        StopRunning([this] { return jack_deactivate(m_client) == 0; }, 0);
    m_active = false;
    m_connected.store(false);
    MarkStopped();
    // No callback of ours is under way past this point; closing the client
    // ends its threads.
    QuietDevice(false);
    // Closing unregisters the client's ports. A client whose server has gone
    // is not closed: libjack frees such clients itself the next time anything
    // in the process opens one (the engine's next device list, say), so a
    // close after that would touch freed memory.
    if (m_client != nullptr && !m_serverGone.load())
        jack_client_close(m_client);
    m_client = nullptr;
    std::fill(std::begin(m_ports), std::end(m_ports), nullptr);
    m_deviceClient.clear();
    m_devicePorts.clear();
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
    // A stream whose server changed its period or rate, or went away, cannot
    // be restarted as it was opened: only a new Init can recover.
    if (m_client == nullptr || IsDeviceLost())
        return AK_Fail;
    if (m_active) {
        // A client that cannot be deactivated may still be reading the ring:
        // its positions stay as they are.
        if (!StopRunning([this] { return jack_deactivate(m_client) == 0; }, 0))
            return AK_Fail;
        m_active = false;
        m_connected.store(false);
        MarkStopped();
    }
    if (QuietDevice(false) != DeviceQuiet::Quiet)
        return AK_Fail;
    return StartDevice([this] {
        if (jack_activate(m_client) != 0)
            return false;
        m_active = true;
        if (ConnectPorts() != AK_Success) {
            jack_deactivate(m_client);
            m_active = false;
            return false;
        }
        // Only now does the process callback read the ring.
        m_connected.store(true, std::memory_order_release);
        return true;
    });
}

int VantrelSink::ProcessCallback(jack_nframes_t nframes, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    const bool entered = sink.Gate().Enter();
    if (!entered || !sink.m_connected.load(std::memory_order_acquire)) {
        // Still connecting, or stopping: the ports play silence and the ring waits.
        for (AkUInt32 c = 0; c < sink.m_numChannels; ++c) {
            void* out = jack_port_get_buffer(sink.m_ports[c], nframes);
            if (out != nullptr)
                std::memset(out, 0, sizeof(float) * nframes);
        }
        if (entered)
            sink.Gate().Leave();
        return 0;
    }
    const RingPeriod period = sink.BeginPeriod(nframes);
    for (AkUInt32 c = 0; c < sink.m_numChannels; ++c) {
        float* out = static_cast<float*>(jack_port_get_buffer(sink.m_ports[c], nframes));
        if (out != nullptr)
            sink.ReadChannel(period, c, out, 1);
    }
    sink.EndPeriod(period);
    sink.Gate().Leave();
    return 0;
}

int VantrelSink::BufferSizeCallback(jack_nframes_t nframes, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    if (!sink.Gate().Enter())
        return 0;
    if (nframes != sink.m_deviceBufferFrames)
        sink.MarkDeviceLost();
    sink.Gate().Leave();
    return 0;
}

int VantrelSink::SampleRateCallback(jack_nframes_t nframes, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    if (!sink.Gate().Enter())
        return 0;
    if (nframes != sink.m_sampleRate)
        sink.MarkDeviceLost();
    sink.Gate().Leave();
    return 0;
}

void VantrelSink::ShutdownCallback(jack_status_t, const char*, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    // Recorded whatever the gate says: it decides whether Term may close the
    // client, and the sink lives until then.
    sink.m_serverGone.store(true);
    if (!sink.Gate().Enter())
        return;
    sink.MarkDeviceLost();
    sink.Gate().Leave();
}

void VantrelSink::ClientRegistrationCallback(const char* name, int registered, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    if (!sink.Gate().Enter())
        return;
    if (registered == 0 && name != nullptr && sink.m_deviceClient == name)
        sink.MarkDeviceLost();
    sink.Gate().Leave();
}

AKRESULT GetVantrelJackDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions)
{
    // No server running is an empty list: the client never starts one.
    std::vector<JackDevice> devices;
    jack_client_t* client = jackaudio::OpenClient(VantrelSink::kClientName);
    if (client != nullptr) {
        try {
            devices = jackaudio::GetJackDevices(client);
        } catch (...) {
            jack_client_close(client);
            io_maxNumDevices = 0; // only the catalogue's containers can throw
            return AK_InsufficientMemory;
        }
        jack_client_close(client);
    }
    return jackaudio::FillDeviceList(devices, io_maxNumDevices, out_deviceDescriptions);
}

VANTREL_SINK_REGISTRATION(VantrelSink, GetVantrelJackDeviceList);
