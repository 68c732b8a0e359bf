// The Windows sink. Every Init reads the ASIO driver catalogue: while at least
// one driver is registered the sink opens an ASIO driver itself and feeds it
// through the shell's interleaved frame ring; otherwise a WasapiBackend serves
// it, and the sink forwards its lifecycle and every per-buffer call there.
#pragma once

#include <atomic>
#include <vector>

#include "AsioDriverCatalogue.h"
#include "AsioDriverThread.h"
#include "AsioInterface.h"
#include "Shell/VantrelSinkCore.h"

class WasapiBackend;

class VantrelSink : public VantrelSinkCore {
public:
    VantrelSink() : VantrelSinkCore(RingLayout::Interleaved) {}
    ~VantrelSink() override = default;

    AKRESULT Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pContext,
                  AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat) override;
    AKRESULT Term(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT Reset() override;
    AKRESULT IsDataNeeded(AkUInt32& out_uNumBuffersNeeded) override;
    void Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain) override;
    void OnFrameEnd() override;
    bool IsStarved() override;
    void ResetStarved() override;

    // Closes whatever Init opened; every step is guarded and safe to repeat.
    // A running stream fades out first; a driver that keeps calling after it
    // failed to stop is abandoned as it is rather than torn down under itself.
    void CloseDevice();
    // CloseDevice, then the ring goes back to m_allocator; returns `code`.
    AKRESULT FailInit(AKRESULT code);

    // The ASIO branch of Init, with the catalogue and the game's device identifier.
    AKRESULT InitAsio(const std::vector<AsioDriverInfo>& catalogue, AkUInt32 deviceId, AkAudioFormat& format);
    // The driver's switching thread: drains one device period into
    // half-buffer `doubleBufferIndex`.
    // `time`, where the driver gives one, holds the device's sample position
    // at this switch.
    void RenderAsioBuffers(AsioLong doubleBufferIndex, const ASIOTime* time = nullptr) VANTREL_NONBLOCKING;
    // The stream's driver thread, while the gate is open: a reset request or
    // a new sample rate that the driver reported loses the open stream.
    void ApplyDriverNotices();

    // ASIO is double-buffered: the half filled in one switch plays during the
    // next. Before stop() the faded half is followed by two silent ones, the
    // one during which the fade plays and the one that ends it.
    static constexpr AkUInt32 kSilentHalvesBeforeStop = 2;

private:
    friend struct VantrelSinkProbe; // tests read the sink's state through it

    // The WASAPI branch of Init.
    AKRESULT InitWasapi(AkUInt32 deviceId, AkAudioFormat& format);
    // The ASIO stream of the default device could not start: it is closed and
    // the default WASAPI endpoint plays the engine's channels it has.
    AKRESULT FallBackToWasapi();
    // Hands one call to the driver thread and waits up to `boundMs`; false
    // when the thread did not answer in time (the driver is then abandoned).
    bool CallDriver(AsioDriverThread::Call call, DWORD boundMs);
    bool StartDriver();
    bool StopDriver();
    bool DriverHung() const { return m_driverThread != nullptr && m_driverThread->Abandoned(); }
    void AbandonDriver();
    void EndDriverThread();
    void ReleaseAsioStream();
    void SilenceBothHalves();

    WasapiBackend* m_wasapiBackend = nullptr; // owned; null on the ASIO path
    // The thread that owns the driver; null on the WASAPI path.
    AsioDriverThread* m_driverThread = nullptr;
    // The driver, for the one call the switching thread makes (outputReady).
    IASIO* m_asioDriver = nullptr;
    // The driver's buffers as createBuffers gave them, and the channels' types.
    std::vector<ASIOBufferInfo> m_bufferInfos;
    std::vector<ASIOChannelInfo> m_channelInfos;
    // createBuffers succeeded and disposeBuffers is owed.
    bool m_buffersCreated = false;
    // start() was asked for and no stop() has succeeded since: the driver may
    // be running, and calling.
    bool m_driverMayRun = false;
    // This sink owns the process's ASIO stream slot.
    bool m_claimedAsioStream = false;
    // Another sink owns the process's ASIO stream.
    bool m_streamBusy = false;
    // The game asked for the default device.
    bool m_defaultDevice = false;
    // A driver callback never left the sink's stream: Term leaves the sink's
    // memory allocated rather than free it under that callback.
    bool m_keepMemory = false;
};

// What a driver may tell the stream from any thread, its own or one Windows
// did not create (an audio server's, under Wine): the callbacks only store
// it here, touching no Windows object. The stream's driver thread acts on it.
struct AsioStreamNoticeBoard {
    std::atomic<bool> resetRequested{false};
    std::atomic<bool> rateChanged{false};
    // Overloads (or losses of sync) the driver reported, for the next switch to count.
    std::atomic<unsigned> overloads{0};
    // The rate the open stream runs at; reports of another one change it.
    std::atomic<double> streamRate{0.0};
};
extern AsioStreamNoticeBoard AsioStreamNotices;

// The sink that owns the process's one ASIO stream: ASIO callbacks carry no
// user pointer, so they find their sink here. A sink claims it before it
// touches any driver, so a second sink never disturbs the first one's driver.
extern std::atomic<VantrelSink*> ActiveAsioSink;
// The gate of the process's ASIO stream, which every callback passes before
// it reads ActiveAsioSink: the sink that owns the stream opens it once the
// driver's buffers exist, and closes it (waiting for callbacks inside) before
// it restarts the ring or lets the driver and itself go.
extern DeviceGate AsioStreamGate;
// The callbacks given to every driver: a driver keeps the pointer for as
// long as it runs, which may be longer than the sink that opened it.
extern ASIOCallbacks AsioStreamCallbacks;
// A driver was left running because it kept calling after it failed to
// stop: no sink of this process opens an ASIO stream again.
extern std::atomic<bool> AsioStreamAbandoned;

// The stream's driver thread, every few milliseconds while it waits for
// work: hands pending notices to the sink that owns the open stream.
void WatchAsioStream();

// The four ASIO callbacks, run on the driver's threads.
void AsioBufferSwitch(AsioLong doubleBufferIndex, ASIOBool directProcess) VANTREL_NONBLOCKING;
ASIOTime* AsioBufferSwitchTimeInfo(ASIOTime* params, AsioLong doubleBufferIndex, ASIOBool directProcess)
    VANTREL_NONBLOCKING;
void AsioSampleRateDidChange(ASIOSampleRate sRate) VANTREL_NONBLOCKING;
AsioLong AsioMessage(AsioLong selector, AsioLong value, void* message, double* opt) VANTREL_NONBLOCKING;

// The device-list callback of the registration record: the ASIO drivers, or
// the WASAPI render endpoints when no driver is registered.
AKRESULT GetVantrelDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);

AK::IAkPlugin* CreateVantrelSink(AK::IAkPluginMemAlloc* in_pAllocator);
AK::IAkPluginParam* CreateVantrelSinkParams(AK::IAkPluginMemAlloc* in_pAllocator);
