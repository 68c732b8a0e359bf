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
#include <thread>
#include <vector>

#include "JackPortCatalogue.h"
#include "Shell/DeviceSignal.h"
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
    // The largest period a JACK server runs (jackd and PipeWire alike): the
    // ring is sized for it at Init, so that any period change is followed.
    static constexpr AkUInt32 kLargestPeriod = 8192;
    // How long Init waits for the active client's first cycle.
    static constexpr unsigned kFirstCycleBoundMs = 2000;
    // How long after the shutdown notice the sink closes its client: a
    // server tells its clients of its end before it has finished ending, and
    // jackd, finding a client's socket closed under it then, ends without
    // taking its name out of the machine's registry of servers (which holds
    // only eight). The engine is told at once; only the close waits.
    static constexpr unsigned kCloseAfterShutdownMs = 200;

protected:
    // Set once every port is connected: until then the process callback
    // leaves the ring alone, so no frame of the engine's goes nowhere.
    std::atomic<bool> m_connected{false};
    // The client, under jackaudio::ClientsLock: null once closed.
    jackaudio::ClientSlot m_slot;

    // Server notifications, on libjack's own threads: a rate other than the
    // stream's and the server's end lose the device. `arg` is the sink.
    static int SampleRateCallback(jack_nframes_t nframes, void* arg);
    static void ShutdownCallback(jack_status_t code, const char* reason, void* arg);
    // The same for a library that calls only jack_on_shutdown's callback.
    static void PlainShutdownCallback(void* arg);

private:
    AKRESULT InitDevice(AkAudioFormat& io_rFormat);
    // Process thread, inside the gate: the cycle's length is reported as the
    // device's period, and the cycle counted.
    void NoteCycle(jack_nframes_t nframes) VANTREL_NONBLOCKING;
    AKRESULT OpenActiveClient();
    AKRESULT SettleFormat();
    AKRESULT RegisterPorts(jack_client_t* client);
    AKRESULT ConnectPorts(jack_client_t* client);
    AKRESULT FailInit(AKRESULT code);
    void CloseDevice();
    void StartCloser();
    void StopCloser();
    void CloserLoop();

    // The server's report of an overrun or underrun: frames were lost.
    static int XrunCallback(void* arg);
    // The device's client leaving the server (a sound card unplugged) loses
    // the device too.
    static void ClientRegistrationCallback(const char* name, int registered, void* arg);

    jack_port_t* m_ports[kMaxChannels] = {};
    // The device's client, and the full names of its playback ports, port i
    // of ours feeding port i.
    std::string m_deviceClient;
    std::vector<std::string> m_devicePorts;
    // Process cycles the active client has run (inside the gate).
    std::atomic<AkUInt64> m_cycles{0};
    // The stream's rate once Init has settled it (0 before), and the last
    // rate a notification brought before that.
    std::atomic<AkUInt32> m_streamRate{0};
    std::atomic<AkUInt32> m_notifiedRate{0};
    // A thread of the sink's that closes the client once its server has
    // gone: libjack's thread that tells of the end may not close it.
    std::thread m_closer;
    DeviceSignal m_closerWake;
    std::atomic<bool> m_closerStop{false};
};

// The device-list callback of the Linux library's registration record.
AKRESULT GetVantrelJackDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);
