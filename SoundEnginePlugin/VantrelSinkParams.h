// The sink's parameter object: one boolean, AutoDetect (parameter id 0), which
// decides whether the output is announced with a standard speaker layout.
#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

class VantrelSinkParams : public AK::IAkPluginParam {
public:
    VantrelSinkParams() = default;
    VantrelSinkParams(const VantrelSinkParams& other) = default;
    ~VantrelSinkParams() override = default;

    AKRESULT SetParam(AkPluginParamID in_paramID, const void* in_pValue, AkUInt32 in_uParamSize) override;
    AK::IAkPluginParam* Clone(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT Init(AK::IAkPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, AkUInt32 in_uBlockSize) override;
    AKRESULT Term(AK::IAkPluginMemAlloc* in_pAllocator) override;
    AKRESULT SetParamsBlock(const void* in_pParamsBlock, AkUInt32 in_uBlockSize) override;

    bool GetAutoDetect() const { return m_autoDetect; }

    static constexpr AkPluginParamID kAutoDetectParamId = 0;

private:
    bool m_autoDetect = true;
};
