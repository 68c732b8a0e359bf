#include "VantrelSinkJack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// registers a port for each of the device's and activates the client (its
// process callback plays silence until Reset has connected the ports). The
// rate and period are read once the active client has run a cycle: a server
// may answer an inactive client with what the client asked for (PipeWire
// answers with the latency requested) rather than what its graph runs at.
// Then the ring is sized and the format announced.
AKRESULT VantrelSink::InitDevice(AkAudioFormat& io_rFormat)
{
    // An engine that reports no buffer length cannot be served: nothing would
    // size the ring or say how many buffers it needs.
    const AkUInt32 maxBufferLength = m_context->GlobalContext()->GetMaxBufferLength();
    if (maxBufferLength == 0)
        return AK_InvalidParameter;

    const AKRESULT opened = OpenActiveClient();
    if (opened != AK_Success)
        return FailInit(opened);
    const AKRESULT settled = SettleFormat();
    if (settled != AK_Success)
        return FailInit(settled);

    const AKRESULT sized =
        SizeRing(m_numChannels, maxBufferLength, m_deviceBufferFrames, 4, std::max(kLargestPeriod, m_deviceBufferFrames));
    if (sized != AK_Success)
        return FailInit(sized);
    if (AllocateRing() != AK_Success)
        return FailInit(AK_InsufficientMemory);

    AnnounceOutputFormat(io_rFormat, m_sampleRate, m_numChannels, AnonymousLayout());
    return AK_Success;
}

AKRESULT VantrelSink::OpenActiveClient()
{
    std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
    jack_client_t* client = jackaudio::OpenClient(kClientName);
    if (client == nullptr)
        return AK_DeviceNotReady;
    m_slot.client = client;
    jackaudio::ListSlot(m_slot);
    StartCloser();

    AkUInt32 deviceId = 0;
    AkPluginID devicePlugin = 0;
    m_context->GetOutputID(deviceId, devicePlugin);
    JackDevice device;
    if (!jackaudio::ResolveDevice(jackaudio::GetJackDevices(client), deviceId, device))
        return AK_DeviceNotFound;
    if (device.ports.size() > kMaxChannels)
        device.ports.resize(kMaxChannels);
    m_deviceClient = std::move(device.clientName);
    m_devicePorts = std::move(device.ports);
    m_numChannels = AkUInt32(m_devicePorts.size());

    // No buffer-size callback: the period is each cycle's length, which the
    // process callback reports. A notice of a new period may come well before
    // the graph's last cycle at the old one has ended (PipeWire), and the
    // clock-stall bound must not shrink while that cycle still runs.
    if (jack_set_process_callback(client, ProcessCallback, this) != 0 ||
        jack_set_sample_rate_callback(client, SampleRateCallback, this) != 0 ||
        jack_set_client_registration_callback(client, ClientRegistrationCallback, this) != 0 ||
        jack_set_xrun_callback(client, XrunCallback, this) != 0)
        return AK_Fail;
    // jackd's libjack calls the informative callback when both are set;
    // PipeWire's (0.3.65) calls only the plain one.
    jack_on_shutdown(client, PlainShutdownCallback, this);
    jack_on_info_shutdown(client, ShutdownCallback, this);
    // From here on the server's notifications reach the sink; the process
    // callback plays silence until Reset has connected the ports.
    Gate().Open();

    const AKRESULT registered = RegisterPorts(client);
    if (registered != AK_Success)
        return registered;
    if (jack_activate(client) != 0)
        return AK_DeviceNotReady;
    return AK_Success;
}

// The rate and period of the running graph: the period is the first cycle's
// (or, when none came within kFirstCycleBoundMs, the active client's answer),
// the rate the last one a notification brought, or else the active client's
// answer after its first cycle. A notification after this with another rate
// loses the device; another period is followed.
AKRESULT VantrelSink::SettleFormat()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstCycleBoundMs);
    while (m_cycles.load(std::memory_order_acquire) == 0 && !m_slot.serverGone.load() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_slot.serverGone.load())
        return AK_DeviceNotReady;

    std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
    if (m_slot.client == nullptr)
        return AK_DeviceNotReady;
    AkUInt32 period = m_reportedPeriod.load();
    if (m_cycles.load(std::memory_order_acquire) == 0 || period == 0)
        period = jack_get_buffer_size(m_slot.client);
    AkUInt32 rate = m_notifiedRate.load();
    if (rate == 0)
        rate = jack_get_sample_rate(m_slot.client);
    m_streamRate.store(rate);
    // A notification that came between the two reads and the store above
    // still counts as the graph's rate.
    const AkUInt32 late = m_notifiedRate.load();
    if (late != 0 && late != rate) {
        rate = late;
        m_streamRate.store(rate);
    }
    if (rate == 0 || period == 0)
        return AK_DeviceNotCompatible;
    m_sampleRate = rate;
    m_deviceBufferFrames = period;
    return AK_Success;
}

// One output port per device port: "out_1", "out_2", ...
AKRESULT VantrelSink::RegisterPorts(jack_client_t* client)
{
    for (AkUInt32 i = 0; i < m_numChannels; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "out_%u", unsigned(i + 1));
        m_ports[i] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (m_ports[i] == nullptr)
            return AK_Fail;
    }
    return AK_Success;
}

// Port i of ours feeds port i of the device. The connections stay while the
// client is open; a connection already made counts.
AKRESULT VantrelSink::ConnectPorts(jack_client_t* client)
{
    for (AkUInt32 i = 0; i < m_numChannels; ++i) {
        const int result = jack_connect(client, jack_port_name(m_ports[i]), m_devicePorts[i].c_str());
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
    // A running stream fades out; then the process callback plays silence.
    // With the server gone no period would be played: nothing to wait for.
    if (!m_slot.serverGone.load())
        StopRunning([this] {
            m_connected.store(false);
            return true;
        }, 0);
    m_connected.store(false);
    MarkStopped();
    // No callback of ours is under way past this point; closing the client
    // ends its threads.
    QuietDevice(false);
    StopCloser();
    {
        std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
        jackaudio::CloseSlotClient(m_slot);
        jackaudio::UnlistSlot(m_slot);
    }
    std::fill(std::begin(m_ports), std::end(m_ports), nullptr);
    m_deviceClient.clear();
    m_devicePorts.clear();
}

// The closer waits for the shutdown notice (or the sink's end), then closes
// the client under the clients' lock, before anything of the plug-in opens
// another client.
void VantrelSink::StartCloser()
{
    if (m_closer.joinable())
        return;
    m_closerStop.store(false);
    m_closer = std::thread([this] { CloserLoop(); });
}

void VantrelSink::CloserLoop()
{
    using Clock = std::chrono::steady_clock;
    bool noticed = false;
    Clock::time_point closeAt{};
    for (;;) {
        if (m_closerStop.load())
            return;
        Clock::time_point wakeAt = Clock::now() + std::chrono::seconds(10);
        if (m_slot.serverGone.load()) {
            if (!noticed) {
                noticed = true;
                closeAt = Clock::now() + std::chrono::milliseconds(kCloseAfterShutdownMs);
            }
            if (Clock::now() >= closeAt) {
                std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
                jackaudio::CloseSlotClient(m_slot);
            } else {
                wakeAt = closeAt;
            }
        }
        m_closerWake.WaitUntil(wakeAt);
    }
}

void VantrelSink::StopCloser()
{
    if (!m_closer.joinable())
        return;
    m_closerStop.store(true);
    m_closerWake.Notify();
    m_closer.join();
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
    // A stream whose server changed its rate or went away cannot be
    // restarted as it was opened: only a new Init can recover.
    if (IsDeviceLost() || m_slot.serverGone.load())
        return AK_Fail;
    // A running stream fades out; the client stays active and connected.
    StopRunning([this] {
        m_connected.store(false);
        return true;
    }, 0);
    m_connected.store(false);
    MarkStopped();
    if (QuietDevice(false) != DeviceQuiet::Quiet)
        return AK_Fail;
    return StartDevice([this] {
        std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
        if (m_slot.client == nullptr || ConnectPorts(m_slot.client) != AK_Success)
            return false;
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
        if (entered) {
            sink.NoteCycle(nframes);
            sink.Gate().Leave();
        }
        return 0;
    }
    // The server's frame time at this cycle's start: a cycle it ran without
    // this client (a late graph) shows as a jump past one period.
    sink.NoteDeviceClock(jack_last_frame_time(sink.m_slot.client), nframes);
    const RingPeriod period = sink.BeginPeriod(nframes);
    for (AkUInt32 c = 0; c < sink.m_numChannels; ++c) {
        float* out = static_cast<float*>(jack_port_get_buffer(sink.m_ports[c], nframes));
        if (out != nullptr)
            sink.ReadChannel(period, c, out, 1);
    }
    sink.EndPeriod(period);
    sink.NoteCycle(nframes);
    sink.Gate().Leave();
    return 0;
}

// After the period has been counted: the engine, woken by a new period, then
// sees the cycle that brought it as the device's progress.
void VantrelSink::NoteCycle(jack_nframes_t nframes)
{
    // The cycle's length is the period the graph runs at.
    FollowDevicePeriod(nframes);
    m_cycles.fetch_add(1, std::memory_order_release);
}

// The engine's rate is fixed at Init: another rate loses the device. Before
// Init has settled the rate, a notification tells what the graph runs at.
int VantrelSink::SampleRateCallback(jack_nframes_t nframes, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    if (!sink.Gate().Enter())
        return 0;
    const AkUInt32 rate = sink.m_streamRate.load();
    if (rate == 0)
        sink.m_notifiedRate.store(nframes);
    else if (nframes != rate)
        sink.MarkDeviceLost();
    sink.Gate().Leave();
    return 0;
}

void VantrelSink::ShutdownCallback(jack_status_t, const char*, void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    // Recorded and the closer woken whatever the gate says: the sink lives
    // until the closer has been stopped, and this thread of libjack's may
    // not close the client itself (closing ends it). Both are safe in a
    // signal handler, as libjack asks of this callback.
    sink.m_slot.serverGone.store(true);
    sink.m_closerWake.Notify();
    if (!sink.Gate().Enter())
        return;
    sink.MarkDeviceLost();
    sink.Gate().Leave();
}

int VantrelSink::XrunCallback(void* arg)
{
    VantrelSink& sink = *static_cast<VantrelSink*>(arg);
    if (!sink.Gate().Enter())
        return 0;
    sink.NoteDeviceOverload();
    sink.Gate().Leave();
    return 0;
}

void VantrelSink::PlainShutdownCallback(void* arg)
{
    ShutdownCallback(JackFailure, nullptr, arg);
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
    std::lock_guard<std::mutex> lock(jackaudio::ClientsLock());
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
