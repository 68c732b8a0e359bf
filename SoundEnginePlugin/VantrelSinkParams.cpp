#include "VantrelSinkParams.h"

#include <cstring>

namespace {

// Reads a boolean payload: one to three bytes as a byte flag, four or more as a
// 32-bit float (true when unequal to 0.0, so NaN is true and -0.0 false).
bool ReadBoolParam(const void* data, AkUInt32 size)
{
    if (data == nullptr || size == 0)
        return false;
    if (size < sizeof(float))
        return *static_cast<const unsigned char*>(data) != 0;
    float value;
    std::memcpy(&value, data, sizeof value);
    return value != 0.0f;
}

} // namespace

AKRESULT VantrelSinkParams::SetParam(AkPluginParamID in_paramID, const void* in_pValue, AkUInt32 in_uParamSize)
{
    if (in_paramID != kAutoDetectParamId || in_pValue == nullptr)
        return AK_InvalidParameter;
    m_autoDetect = ReadBoolParam(in_pValue, in_uParamSize);
    return AK_Success;
}

AK::IAkPluginParam* VantrelSinkParams::Clone(AK::IAkPluginMemAlloc* in_pAllocator)
{
    return AK_PLUGIN_NEW(in_pAllocator, VantrelSinkParams(*this));
}

AKRESULT VantrelSinkParams::Init(AK::IAkPluginMemAlloc*, const void* in_pParamsBlock, AkUInt32 in_uBlockSize)
{
    // An empty block asks for the default; the block pointer is not looked at.
    if (in_uBlockSize == 0) {
        m_autoDetect = true;
        return AK_Success;
    }
    return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

AKRESULT VantrelSinkParams::Term(AK::IAkPluginMemAlloc* in_pAllocator)
{
    AK_PLUGIN_DELETE(in_pAllocator, this);
    return AK_Success;
}

AKRESULT VantrelSinkParams::SetParamsBlock(const void* in_pParamsBlock, AkUInt32 in_uBlockSize)
{
    if (in_uBlockSize == 0) {
        m_autoDetect = true;
        return AK_Success;
    }
    if (in_pParamsBlock == nullptr)
        return AK_InvalidParameter;
    m_autoDetect = ReadBoolParam(in_pParamsBlock, in_uBlockSize);
    return AK_Success;
}
