// Engine SDK stand-in: basic types, results and the device description record.
#pragma once

#include <cstddef>
#include <cstdint>

#include <AK/Tools/Common/AkAssert.h>

typedef std::uint8_t AkUInt8;
typedef std::uint16_t AkUInt16;
typedef std::uint32_t AkUInt32;
typedef std::uint64_t AkUInt64;
typedef std::int8_t AkInt8;
typedef std::int16_t AkInt16;
typedef std::int32_t AkInt32;
typedef std::int64_t AkInt64;
typedef float AkReal32;
typedef double AkReal64;

typedef AkUInt32 AkPluginID;
typedef AkInt16 AkPluginParamID;
typedef AkUInt32 AkChannelMask;

// AK_WIN marks a Windows build of the plug-in's sources, also where they are
// built on another system against the Windows stand-in.
#if defined(_WIN32) || defined(AK_WIN)
typedef wchar_t AkOSChar;
#else
typedef char AkOSChar;
#endif

#if defined(_WIN32)
#define AK_DLLEXPORT __declspec(dllexport)
#else
#define AK_DLLEXPORT __attribute__((visibility("default")))
#endif

#define AK_MAX_PATH 260
#define AK_INVALID_DEVICE_ID ((AkUInt32)-1)

enum AKRESULT {
    AK_NotImplemented = 0,
    AK_Success = 1,
    AK_Fail = 2,
    AK_PartialSuccess = 3,
    AK_NotCompatible = 4,
    AK_InvalidParameter = 31,
    AK_InsufficientMemory = 52,
    AK_DeviceNotReady = 67,
    AK_DeviceNotCompatible = 90,
    AK_DeviceNotFound = 93,
};

enum AkPluginType {
    AkPluginTypeNone = 0,
    AkPluginTypeCodec = 1,
    AkPluginTypeSource = 2,
    AkPluginTypeEffect = 3,
    AkPluginTypeMixer = 6,
    AkPluginTypeSink = 7,
    AkPluginTypeGlobalExtension = 8,
    AkPluginTypeMetadata = 9,
    AkPluginTypeMask = 0xf
};

enum AkAudioDeviceState {
    AkDeviceState_Unknown = 0,
    AkDeviceState_Active = 1 << 0,
    AkDeviceState_Disabled = 1 << 1,
    AkDeviceState_NotPresent = 1 << 2,
    AkDeviceState_Unplugged = 1 << 3,
    AkDeviceState_All = AkDeviceState_Active | AkDeviceState_Disabled | AkDeviceState_NotPresent | AkDeviceState_Unplugged,
};

struct AkDeviceDescription {
    AkUInt32 idDevice;
    AkOSChar deviceName[AK_MAX_PATH];
    AkAudioDeviceState deviceStateMask;
    bool isDefaultDevice;

    AkDeviceDescription() : idDevice(AK_INVALID_DEVICE_ID), deviceStateMask(AkDeviceState_Unknown), isDefaultDevice(false)
    {
        deviceName[0] = 0;
    }
};
