// Engine SDK stand-in: the plug-in interfaces a sink implements, the engine
// services it calls, and the registration record that links a library's
// plug-ins into g_pAKPluginList. Every interface has the SDK's virtual
// methods in the SDK's order with the SDK's signatures, and every record the
// SDK's size and field offsets, so that a library built against this header
// can be driven by the real engine. Engine services the plug-in never calls
// have trivial inline bodies: they hold their slots and nothing more.
#pragma once

#include <AK/SoundEngine/Common/AkCommonDefs.h>
#include <AK/SoundEngine/Common/AkTypes.h>
#include <AK/SoundEngine/Common/IAkPluginMemAlloc.h>

struct AkPluginInfo {
    AkPluginInfo()
        : eType(AkPluginTypeNone), uBuildVersion(0), bIsInPlace(true), bCanChangeRate(false), bReserved(false),
          bCanProcessObjects(false), bIsDeviceEffect(false), bCanRunOnObjectConfig(true), bUsesGainAttribute(false)
    {
    }
    AkPluginType eType;
    AkUInt32 uBuildVersion;
    bool bIsInPlace;
    bool bCanChangeRate;
    bool bReserved;
    bool bCanProcessObjects;
    bool bIsDeviceEffect;
    bool bCanRunOnObjectConfig;
    bool bUsesGainAttribute;
};

enum AkGlobalCallbackLocation {
    AkGlobalCallbackLocation_Register = (1 << 0),
    AkGlobalCallbackLocation_Begin = (1 << 1),
    AkGlobalCallbackLocation_PreProcessMessageQueueForRender = (1 << 2),
    AkGlobalCallbackLocation_PostMessagesProcessed = (1 << 3),
    AkGlobalCallbackLocation_BeginRender = (1 << 4),
    AkGlobalCallbackLocation_EndRender = (1 << 5),
    AkGlobalCallbackLocation_End = (1 << 6),
    AkGlobalCallbackLocation_Term = (1 << 7),
    AkGlobalCallbackLocation_Monitor = (1 << 8),
    AkGlobalCallbackLocation_MonitorRecap = (1 << 9),
    AkGlobalCallbackLocation_Init = (1 << 10),
    AkGlobalCallbackLocation_Suspend = (1 << 11),
    AkGlobalCallbackLocation_WakeupFromSuspend = (1 << 12),
    AkGlobalCallbackLocation_ProfilerConnect = (1 << 13),
    AkGlobalCallbackLocation_ProfilerDisconnect = (1 << 14),
};

enum AkPluginServiceType {
    AkPluginServiceType_Mixer = 0,
};

enum AkCallbackType {
    AK_EndOfEvent = 0x0001,
};

// Engine records that only appear by pointer or reference in the interfaces
// below; the plug-in never looks inside them.
struct AkPositioningData;
struct Ak3DAudioSinkCapabilities;
struct AkVector;
struct AkAcousticTexture;
struct AkPlatformInitSettings;
struct AkInitSettings;
struct AkAudioSettings;
struct AkExternalSourceInfo;
struct AkMIDIPost;
struct AkCallbackInfo;

AK_CALLBACK(void, AkCallbackFunc)(AkCallbackType in_eType, AkCallbackInfo* in_pCallbackInfo);

namespace AK {

class IAkPlugin;
class IAkPluginParam;
class IAkGlobalPluginContext;
class IAkStreamMgr;
class IAkGameObjectPluginInfo;
class IAkProcessorFeatures;
class IAkPluginService;
class IAkSoftwareCodec;
class IAkFileCodec;
class IAkGrainCodec;

// The kind of sink; a plain sink is the only kind this library provides.
enum AkSinkPluginType {
    AkSinkPluginType_Sink = 0,
    AkSinkPluginType_3DAudioSink = 1,
};

} // namespace AK

AK_CALLBACK(AK::IAkPlugin*, AkCreatePluginCallback)(AK::IAkPluginMemAlloc* in_pAllocator);
AK_CALLBACK(AK::IAkPluginParam*, AkCreateParamCallback)(AK::IAkPluginMemAlloc* in_pAllocator);
// A null out_deviceDescriptions asks only for the count.
AK_CALLBACK(AKRESULT, AkGetDeviceListCallback)(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);
AK_CALLBACK(void, AkGlobalCallbackFunc)(AK::IAkGlobalPluginContext* in_pContext,
                                        AkGlobalCallbackLocation in_eLocation, void* in_pCookie);
AK_CALLBACK(AK::IAkSoftwareCodec*, AkCreateFileSourceCallback)(void* in_pCtx);
AK_CALLBACK(AK::IAkSoftwareCodec*, AkCreateBankSourceCallback)(void* in_pCtx);
AK_CALLBACK(AK::IAkFileCodec*, AkCreateFileCodecCallback)();
AK_CALLBACK(AK::IAkGrainCodec*, AkCreateGrainCodecCallback)();

// How the engine decodes a codec plug-in's media; unused by other plug-in types.
struct AkCodecDescriptor {
    AkCreateFileSourceCallback pFileSrcCreateFunc = nullptr;
    AkCreateBankSourceCallback pBankSrcCreateFunc = nullptr;
    AkCreateFileCodecCallback pFileCodecCreateFunc = nullptr;
    AkCreateGrainCodecCallback pGrainCodecCreateFunc = nullptr;
};

namespace AK {

// The sound engine's services, shared by every plug-in.
class IAkGlobalPluginContext {
protected:
    virtual ~IAkGlobalPluginContext() {}

public:
    virtual IAkStreamMgr* GetStreamMgr() const { return nullptr; }
    // Frames per engine buffer.
    virtual AkUInt16 GetMaxBufferLength() const = 0;
    virtual bool IsRenderingOffline() const { return false; }
    virtual AkUInt32 GetSampleRate() const { return 0; }
    virtual AKRESULT PostMonitorMessage(const char* /*in_pszError*/, AK::Monitor::ErrorLevel /*in_eErrorLevel*/)
    {
        return AK_NotImplemented;
    }
    virtual AKRESULT RegisterPlugin(AkPluginType /*in_eType*/, AkUInt32 /*in_ulCompanyID*/, AkUInt32 /*in_ulPluginID*/,
                                    AkCreatePluginCallback /*in_pCreateFunc*/,
                                    AkCreateParamCallback /*in_pCreateParamFunc*/)
    {
        return AK_NotImplemented;
    }
    virtual AKRESULT RegisterCodec(AkUInt32 /*in_ulCompanyID*/, AkUInt32 /*in_ulPluginID*/,
                                   AkCreateFileSourceCallback /*in_pFileCreateFunc*/,
                                   AkCreateBankSourceCallback /*in_pBankCreateFunc*/)
    {
        return AK_NotImplemented;
    }
    virtual AKRESULT RegisterGlobalCallback(AkPluginType /*in_eType*/, AkUInt32 /*in_ulCompanyID*/,
                                            AkUInt32 /*in_ulPluginID*/, AkGlobalCallbackFunc /*in_pCallback*/,
                                            AkUInt32 /*in_eLocation*/ = AkGlobalCallbackLocation_BeginRender,
                                            void* /*in_pCookie*/ = nullptr)
    {
        return AK_NotImplemented;
    }
    virtual AKRESULT UnregisterGlobalCallback(AkGlobalCallbackFunc /*in_pCallback*/,
                                              AkUInt32 /*in_eLocation*/ = AkGlobalCallbackLocation_BeginRender)
    {
        return AK_NotImplemented;
    }
    virtual IAkPluginMemAlloc* GetAllocator() { return nullptr; }
    virtual AKRESULT SetRTPCValue(AkRtpcID /*in_rtpcID*/, AkRtpcValue /*in_value*/,
                                  AkGameObjectID /*in_gameObjectID*/ = AK_INVALID_GAME_OBJECT,
                                  AkTimeMs /*in_uValueChangeDuration*/ = 0,
                                  AkCurveInterpolation /*in_eFadeCurve*/ = AkCurveInterpolation_Linear,
                                  bool /*in_bBypassInternalValueInterpolation*/ = false)
    {
        return AK_NotImplemented;
    }
    virtual AKRESULT SendPluginCustomGameData(AkUniqueID /*in_busID*/, AkGameObjectID /*in_busObjectID*/,
                                              AkPluginType /*in_eType*/, AkUInt32 /*in_uCompanyID*/,
                                              AkUInt32 /*in_uPluginID*/, const void* /*in_pData*/,
                                              AkUInt32 /*in_uSizeInBytes*/)
    {
        return AK_NotImplemented;
    }
    virtual void ComputeAmbisonicsEncoding(AkReal32 /*in_fAzimuth*/, AkReal32 /*in_fElevation*/,
                                           AkChannelConfig /*in_cfgAmbisonics*/,
                                           AK::SpeakerVolumes::MatrixPtr /*out_mxVolumes*/)
    {
    }
    virtual void ComputeWeightedAmbisonicsDecodingFromSampledSphere(const AkVector* /*in_samples*/,
                                                                    AkUInt32 /*in_uNumSamples*/,
                                                                    AkChannelConfig /*in_cfgAmbisonics*/,
                                                                    const AK::SpeakerVolumes::MatrixPtr /*in_mxWeighting*/,
                                                                    AK::SpeakerVolumes::MatrixPtr /*out_mxVolume*/)
    {
    }
    virtual const AkAcousticTexture* GetAcousticTexture(AkAcousticTextureID /*in_AcousticTextureID*/)
    {
        return nullptr;
    }
    virtual void ComputeSphericalCoordinates(const AkVector& /*in_position*/, AkReal32& /*out_fAzimuth*/,
                                             AkReal32& /*out_fElevation*/) const
    {
    }
    virtual const AkPlatformInitSettings* GetPlatformInitSettings() const { return nullptr; }
    virtual const AkInitSettings* GetInitSettings() const { return nullptr; }
    virtual const AkAudioSettings* GetAudioSettings() const { return nullptr; }
    virtual AkUInt32 GetIDFromString(const char* /*in_pszString*/) const { return AK_INVALID_UNIQUE_ID; }
    virtual AkPlayingID PostEventSync(AkUniqueID /*in_eventID*/, AkGameObjectID /*in_gameObjectID*/,
                                      AkUInt32 /*in_uFlags*/ = 0, AkCallbackFunc /*in_pfnCallback*/ = nullptr,
                                      void* /*in_pCookie*/ = nullptr, AkUInt32 /*in_cExternals*/ = 0,
                                      AkExternalSourceInfo* /*in_pExternalSources*/ = nullptr,
                                      AkPlayingID /*in_PlayingID*/ = AK_INVALID_PLAYING_ID)
    {
        return AK_INVALID_PLAYING_ID;
    }
    virtual AkPlayingID PostMIDIOnEventSync(AkUniqueID /*in_eventID*/, AkGameObjectID /*in_gameObjectID*/,
                                            AkMIDIPost* /*in_pPosts*/, AkUInt16 /*in_uNumPosts*/,
                                            bool /*in_bAbsoluteOffsets*/ = false, AkUInt32 /*in_uFlags*/ = 0,
                                            AkCallbackFunc /*in_pfnCallback*/ = nullptr,
                                            void* /*in_pCookie*/ = nullptr,
                                            AkPlayingID /*in_playingID*/ = AK_INVALID_PLAYING_ID)
    {
        return AK_INVALID_PLAYING_ID;
    }
    virtual AKRESULT StopMIDIOnEventSync(AkUniqueID /*in_eventID*/ = AK_INVALID_UNIQUE_ID,
                                         AkGameObjectID /*in_gameObjectID*/ = AK_INVALID_GAME_OBJECT,
                                         AkPlayingID /*in_playingID*/ = AK_INVALID_PLAYING_ID)
    {
        return AK_NotImplemented;
    }
    virtual void* GetPlatformContext() const { return nullptr; }
    virtual IAkPluginService* GetPluginService(AkPluginServiceType /*in_pluginService*/) const { return nullptr; }
    virtual AkUInt32 GetBufferTick() const { return 0; }
};

// What every plug-in instance can ask the engine about itself.
class IAkPluginContextBase {
protected:
    virtual ~IAkPluginContextBase() {}

public:
    virtual IAkGlobalPluginContext* GlobalContext() const = 0;
    virtual IAkGameObjectPluginInfo* GetGameObjectInfo() { return nullptr; }
    // The output the plug-in serves: out_uOutputID is the device id the game chose.
    virtual AKRESULT GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const = 0;
    virtual void GetPluginMedia(AkUInt32 /*in_dataIndex*/, AkUInt8*& out_rpData, AkUInt32& out_rDataSize)
    {
        out_rpData = nullptr;
        out_rDataSize = 0;
    }
    virtual void GetPluginCustomGameData(void*& out_rpData, AkUInt32& out_rDataSize)
    {
        out_rpData = nullptr;
        out_rDataSize = 0;
    }
    virtual AKRESULT PostMonitorData(void* /*in_pData*/, AkUInt32 /*in_uDataSize*/) { return AK_NotImplemented; }
    virtual bool CanPostMonitorData() { return false; }
    virtual AKRESULT PostMonitorMessage(const char* /*in_pszError*/, AK::Monitor::ErrorLevel /*in_eErrorLevel*/)
    {
        return AK_NotImplemented;
    }
    virtual AkReal32 GetDownstreamGain() { return 1.f; }
    virtual AKRESULT GetParentChannelConfig(AkChannelConfig& /*out_channelConfig*/) const { return AK_NotImplemented; }
    virtual IAkProcessorFeatures* GetProcessorFeatures() { return nullptr; }
    virtual AkUniqueID GetAudioNodeID() const { return AK_INVALID_UNIQUE_ID; }
    virtual AKRESULT GetSinkChannelConfig(AkChannelConfig& /*out_sinkConfig*/,
                                          Ak3DAudioSinkCapabilities& /*out_3dAudioCaps*/) const
    {
        return AK_NotImplemented;
    }
};

// What a sink instance can ask of the engine.
class IAkSinkPluginContext : public IAkPluginContextBase {
protected:
    virtual ~IAkSinkPluginContext() {}

public:
    virtual bool IsPrimary() = 0;
    // Wakes the engine's audio thread; safe to call from any thread.
    virtual AKRESULT SignalAudioThread() = 0;
    virtual AkUInt16 GetNumRefillsInVoice() = 0;
    virtual AKRESULT ComputePositioning(const AkPositioningData& /*in_posData*/, AkChannelConfig /*in_inputConfig*/,
                                        AkChannelConfig /*in_outputConfig*/, AkReal32* /*out_mxVolumes*/)
    {
        return AK_NotImplemented;
    }
    virtual AkPanningRule GetPanningRule() const { return AkPanningRule_Speakers; }
};

class IAkRTPCSubscriber {
protected:
    virtual ~IAkRTPCSubscriber() {}

public:
    virtual AKRESULT SetParam(AkPluginParamID in_paramID, const void* in_pValue, AkUInt32 in_uParamSize) = 0;
};

class IAkPluginParam : public IAkRTPCSubscriber {
protected:
    virtual ~IAkPluginParam() {}

public:
    virtual AKRESULT SetParam(AkPluginParamID in_paramID, const void* in_pValue, AkUInt32 in_uParamSize) = 0;
    virtual IAkPluginParam* Clone(IAkPluginMemAlloc* in_pAllocator) = 0;
    virtual AKRESULT Init(IAkPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, AkUInt32 in_uBlockSize) = 0;
    virtual AKRESULT Term(IAkPluginMemAlloc* in_pAllocator) = 0;
    virtual AKRESULT SetParamsBlock(const void* in_pParamsBlock, AkUInt32 in_uBlockSize) = 0;
};

class IAkPlugin {
protected:
    virtual ~IAkPlugin() {}

public:
    virtual AKRESULT Term(IAkPluginMemAlloc* in_pAllocator) = 0;
    virtual AKRESULT Reset() = 0;
    virtual AKRESULT GetPluginInfo(AkPluginInfo& out_rPluginInfo) = 0;
    virtual bool SupportMediaRelocation() const { return false; }
    virtual AKRESULT RelocateMedia(AkUInt8* /*in_pNewMedia*/, AkUInt8* /*in_pOldMedia*/) { return AK_NotImplemented; }
};

class IAkSinkPluginBase : public IAkPlugin {
public:
    virtual AKRESULT Init(IAkPluginMemAlloc* in_pAllocator, IAkSinkPluginContext* in_pSinkPluginContext,
                          IAkPluginParam* in_pParams, AkAudioFormat& io_rFormat) = 0;
    // How many engine buffers the sink wants this tick.
    virtual AKRESULT IsDataNeeded(AkUInt32& out_uNumFramesNeeded) = 0;
    // Called once at the end of every engine tick.
    virtual void OnFrameEnd() = 0;
    virtual bool IsStarved() = 0;
    virtual void ResetStarved() = 0;
    virtual AkSinkPluginType GetSinkPluginType() const = 0;
};

class IAkSinkPlugin : public IAkSinkPluginBase {
protected:
    virtual ~IAkSinkPlugin() {}

public:
    AkSinkPluginType GetSinkPluginType() const final { return AkSinkPluginType_Sink; }
    // One engine buffer of the final mix, with its gain ramp.
    virtual void Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain) = 0;
};

class PluginRegistration;

} // namespace AK

// Head of the library's list of registration records; the engine reads it after loading.
extern "C" AK_DLLEXPORT AK::PluginRegistration* g_pAKPluginList;

#define DEFINE_PLUGIN_REGISTER_HOOK AK_DLLEXPORT AK::PluginRegistration* g_pAKPluginList = nullptr;

namespace AK {

// One plug-in of a library. Constructing a record links it at the head of
// g_pAKPluginList.
class PluginRegistration {
public:
    // A plug-in with a device list (a sink).
    PluginRegistration(AkPluginType in_eType, AkUInt32 in_ulCompanyID, AkUInt32 in_ulPluginID,
                       AkCreatePluginCallback in_pCreateFunc, AkCreateParamCallback in_pCreateParamFunc,
                       AkGetDeviceListCallback in_pGetDeviceListFunc, AkGlobalCallbackFunc in_pRegisterCallback = nullptr,
                       void* in_pRegisterCallbackCookie = nullptr)
        : pNext(g_pAKPluginList), m_eType(in_eType), m_ulCompanyID(in_ulCompanyID), m_ulPluginID(in_ulPluginID),
          m_pCreateFunc(in_pCreateFunc), m_pCreateParamFunc(in_pCreateParamFunc), m_pFileCreateFunc(nullptr),
          m_pBankCreateFunc(nullptr), m_pRegisterCallback(in_pRegisterCallback),
          m_pRegisterCallbackCookie(in_pRegisterCallbackCookie), m_pGetDeviceListFunc(in_pGetDeviceListFunc)
    {
        g_pAKPluginList = this;
    }

    // Any other plug-in.
    PluginRegistration(AkPluginType in_eType, AkUInt32 in_ulCompanyID, AkUInt32 in_ulPluginID,
                       AkCreatePluginCallback in_pCreateFunc, AkCreateParamCallback in_pCreateParamFunc)
        : pNext(g_pAKPluginList), m_eType(in_eType), m_ulCompanyID(in_ulCompanyID), m_ulPluginID(in_ulPluginID),
          m_pCreateFunc(in_pCreateFunc), m_pCreateParamFunc(in_pCreateParamFunc), m_pFileCreateFunc(nullptr),
          m_pBankCreateFunc(nullptr), m_pRegisterCallback(nullptr), m_pRegisterCallbackCookie(nullptr),
          m_pGetDeviceListFunc(nullptr)
    {
        g_pAKPluginList = this;
    }

    PluginRegistration* pNext;
    AkPluginType m_eType;
    AkUInt32 m_ulCompanyID;
    AkUInt32 m_ulPluginID;
    AkCreatePluginCallback m_pCreateFunc;
    AkCreateParamCallback m_pCreateParamFunc;
    AkCreateFileSourceCallback m_pFileCreateFunc;
    AkCreateBankSourceCallback m_pBankCreateFunc;
    AkGlobalCallbackFunc m_pRegisterCallback;
    void* m_pRegisterCallbackCookie;
    AkGetDeviceListCallback m_pGetDeviceListFunc;
    AkCodecDescriptor m_CodecDescriptor;
};

} // namespace AK
