// The macOS sink: plays the engine's mix through one Core Audio output device,
// driven by an AUGraph holding Apple's HAL output unit. The ring (planar) and
// the engine-side operations are the shared core's; this half opens the
// device, starts and stops the graph, and drains the ring in the unit's render
// callback on Core Audio's I/O thread.
#pragma once

#include "Shell/VantrelSinkCore.h"
#include "VantrelCoreAudio.h"

class VantrelSink : public VantrelSinkCore {
public:
    VantrelSink() : VantrelSinkCore(RingLayout::Planar) {}

    AKRESULT Init(AK::IAkPluginMemAlloc* in_pAllocator, AK::IAkSinkPluginContext* in_pSinkPluginContext,
                  AK::IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat) override;
    AKRESULT Term(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT Reset() override;

    // The unit's render callback; inRefCon is the sink. Always returns noErr.
    static OSStatus RenderCallback(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                   AudioBufferList* ioData) VANTREL_NONBLOCKING;

    // The stream format holds at most this many channels (the engine's channel
    // configuration counts them in 8 bits).
    static constexpr AkUInt32 kMaxChannels = 255;

private:
    AKRESULT InitDevice(AkAudioFormat& io_rFormat);
    AKRESULT OpenGraph();
    AKRESULT FailInit(AKRESULT code);
    void CloseDevice();

    AUGraph m_graph = nullptr;
    AudioUnit m_outputUnit = nullptr;
    AUNode m_node = 0;
    AudioObjectID m_deviceId = 0;
};

// The device-list callback of the macOS library's registration record.
AKRESULT GetVantrelCoreAudioDeviceList(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);
