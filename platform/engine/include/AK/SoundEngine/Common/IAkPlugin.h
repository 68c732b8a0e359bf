// Engine SDK stand-in: the plug-in interfaces a sink implements, in the SDK's
// virtual slot orders; the engine services it calls, of which the context
// interfaces declare only the methods the plug-in uses (so a library built
// against this stand-in is for tests and the host program, not a real engine);
// and the registration record that links a library's plug-ins into
// g_pAKPluginList.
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

enum AkSinkPluginType {
    AkSinkPluginType_Sink = 0,
    AkSinkPluginType_MultiSink = 1,
};

enum AkGlobalCallbackLocation {
    AkGlobalCallbackLocation_Register = (1 << 0),
    AkGlobalCallbackLocation_Begin = (1 << 1),
    AkGlobalCallbackLocation_End = (1 << 17),
    AkGlobalCallbackLocation_Term = (1 << 18),
};

namespace AK {

class IAkPluginParam;

class IAkGlobalPluginContext {
protected:
    virtual ~IAkGlobalPluginContext() {}

public:
    // Frames per engine buffer.
    virtual AkUInt16 GetMaxBufferLength() const = 0;
};

class IAkPluginContextBase {
protected:
    virtual ~IAkPluginContextBase() {}

public:
    virtual IAkGlobalPluginContext* GlobalContext() const = 0;
    // The output the plug-in serves: out_uOutputID is the device id the game chose.
    virtual AKRESULT GetOutputID(AkUInt32& out_uOutputID, AkPluginID& out_uDevicePlugin) const = 0;
};

class IAkSinkPluginContext : public IAkPluginContextBase {
protected:
    virtual ~IAkSinkPluginContext() {}

public:
    virtual bool IsPrimary() = 0;
    // Wakes the engine's audio thread; safe to call from any thread.
    virtual AKRESULT SignalAudioThread() = 0;
    virtual AkUInt16 GetNumRefillsInVoice() = 0;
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
    virtual AkSinkPluginType GetSinkPluginType() const { return AkSinkPluginType_Sink; }
};

class IAkSinkPlugin : public IAkSinkPluginBase {
public:
    // One engine buffer of the final mix, with its gain ramp.
    virtual void Consume(AkAudioBuffer* in_pInputBuffer, AkRamp in_gain) = 0;
};

} // namespace AK

typedef AK::IAkPlugin* (*AkCreatePluginCallback)(AK::IAkPluginMemAlloc* in_pAllocator);
typedef AK::IAkPluginParam* (*AkCreateParamCallback)(AK::IAkPluginMemAlloc* in_pAllocator);
// A null out_deviceDescriptions asks only for the count.
typedef AKRESULT (*AkGetDeviceListCallback)(AkUInt32& io_maxNumDevices, AkDeviceDescription* out_deviceDescriptions);
typedef void (*AkGlobalCallbackFunc)(AK::IAkGlobalPluginContext* in_pContext, AkGlobalCallbackLocation in_eLocation,
                                     void* in_pCookie);

namespace AK {
class PluginRegistration;
}

// Head of the library's list of registration records; the engine reads it after loading.
extern "C" AK_DLLEXPORT AK::PluginRegistration* g_pAKPluginList;

#define DEFINE_PLUGIN_REGISTER_HOOK AK_DLLEXPORT AK::PluginRegistration* g_pAKPluginList = nullptr;

namespace AK {

class PluginRegistration {
public:
    PluginRegistration(AkPluginType in_eType, AkUInt32 in_ulCompanyID, AkUInt32 in_ulPluginID,
                       AkCreatePluginCallback in_pCreateFunc, AkCreateParamCallback in_pCreateParamFunc,
                       AkGetDeviceListCallback in_pGetDeviceListFunc, AkGlobalCallbackFunc in_pRegisterCallback = nullptr,
                       void* in_pRegisterCallbackCookie = nullptr)
        : pNext(g_pAKPluginList), m_eType(in_eType), m_ulCompanyID(in_ulCompanyID), m_ulPluginID(in_ulPluginID),
          m_pCreateFunc(in_pCreateFunc), m_pCreateParamFunc(in_pCreateParamFunc),
          m_pGetDeviceListFunc(in_pGetDeviceListFunc), m_pRegisterCallback(in_pRegisterCallback),
          m_pRegisterCallbackCookie(in_pRegisterCallbackCookie)
    {
        g_pAKPluginList = this;
    }

    PluginRegistration* pNext;
    AkPluginType m_eType;
    AkUInt32 m_ulCompanyID;
    AkUInt32 m_ulPluginID;
    AkCreatePluginCallback m_pCreateFunc;
    AkCreateParamCallback m_pCreateParamFunc;
    AkGetDeviceListCallback m_pGetDeviceListFunc;
    AkGlobalCallbackFunc m_pRegisterCallback;
    void* m_pRegisterCallbackCookie;
};

} // namespace AK
