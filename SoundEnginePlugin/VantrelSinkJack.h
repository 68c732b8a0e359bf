// The Linux sink: plays the engine's mix through a JACK server (jackd, or
// PipeWire's JACK interface). A device is a JACK client that owns physical
// playback ports, such as "system". The sink opens a client of its own with one
// output port per port of the device, connects them in order when it starts,
// and drains the ring (planar) in the client's process callback on the
// server's real-time thread. The ring and the engine-side operations are the
// shared core's.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "Shell/VantrelSinkCore.h"
#include "VantrelJack.h"

class VantrelSink : public VantrelSinkCore {
public:
    VantrelSink() : VantrelSinkCore(RingLayout::Planar) {}

    AKRESULT Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pSinkPluginContext,
                  AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat) override;
    AKRESULT Term(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT Reset() override;

    // The client's process callback; arg is the sink. Always returns 0.
    static int ProcessCallback(jack_nframes_t nframes, void* arg) VANTREL_NONBLOCKING;

    // At most this many ports (the engine's channel configuration counts
    // channels in 8 bits).
    static constexpr AkUInt32 kMaxChannels = 255;
    // The name the sink's client asks for; the server may add a suffix.
    static constexpr const char* kClientName = "Vantrel";

protected:
    // Set once every port is connected: until then the process callback
    // leaves the ring alone, so no frame of the engine's goes nowhere.
    std::atomic<bool> m_connected{false};

private:
    AKRESULT InitDevice(AkAudioFormat& io_rFormat);
    AKRESULT RegisterPorts();
    AKRESULT ConnectPorts();
    AKRESULT FailInit(AKRESULT code);
    void CloseDevice();

    // Server notifications, on libjack's own thread: any change of what the
    // stream was opened with, and the server's end, lose the device.
    static int BufferSizeCallback(jack_nframes_t nframes, void* arg);
    static int SampleRateCallback(jack_nframes_t nframes, void* arg);
    static void ShutdownCallback(jack_status_t code, const char* reason, void* arg);
    // The device's client leaving the server (a sound card unplugged) loses
    // the device too.
    static void ClientRegistrationCallback(const char* name, int registered, void* arg);

    jack_client_t* m_client = nullptr;
    bool m_active = false;
    // The server has gone: the client can only be closed.
    std::atomic<bool> m_serverGone{false};
    jack_port_t* m_ports[kMaxChannels] = {};
    // The device's client, and the full names of its playback ports, port i
    // of ours feeding port i.
    std::string m_deviceClient;
    std::vector<std::string> m_devicePorts;
};

// The device-list callback of the Linux library's registration record.
AKRESULT GetVantrelJackDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);
