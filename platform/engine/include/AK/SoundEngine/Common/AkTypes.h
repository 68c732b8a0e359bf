// Engine SDK stand-in: basic types, calling conventions, results, plug-in
// types and the device description record, at the SDK's widths and values.
// Like the SDK's own headers it brings in only the C headers it needs, so a
// source that uses std:: integer names must include <cstdint> itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The SDK's Windows platform header brings in the compiler's intrinsics, so a
// source that includes the SDK on Windows sees them without including them.
#if defined(_WIN32)
#include <intrin.h>
#endif

#include <AK/Tools/Common/AkAssert.h>

typedef uint8_t AkUInt8;
typedef uint16_t AkUInt16;
typedef uint32_t AkUInt32;
typedef uint64_t AkUInt64;
typedef int8_t AkInt8;
typedef int16_t AkInt16;
typedef int32_t AkInt32;
typedef int64_t AkInt64;
typedef float AkReal32;
typedef double AkReal64;

typedef AkUInt32 AkUniqueID;
typedef AkUInt32 AkPluginID;
typedef AkInt16 AkPluginParamID;
typedef AkUInt32 AkChannelMask;
typedef AkUInt32 AkPlayingID;
typedef AkUInt64 AkGameObjectID;
typedef AkUInt32 AkRtpcID;
typedef AkReal32 AkRtpcValue;
typedef AkInt32 AkTimeMs;
typedef AkUInt32 AkAcousticTextureID;

// AK_WIN marks a Windows build of the plug-in's sources, also where they are
// built on another system against the Windows stand-in.
#if defined(_WIN32) || defined(AK_WIN)
typedef wchar_t AkOSChar;
#else
typedef char AkOSChar;
#endif

#if defined(_WIN32)
#define AK_DLLEXPORT __declspec(dllexport)
#define AKSOUNDENGINE_CALL __cdecl
#else
#define AK_DLLEXPORT __attribute__((visibility("default")))
#define AKSOUNDENGINE_CALL
#endif

// A pointer to a function the engine calls, in the engine's calling convention.
#define AK_CALLBACK(_type, _name) typedef _type(AKSOUNDENGINE_CALL* _name)

#define AK_MAX_PATH 260
#define AK_INVALID_DEVICE_ID ((AkUInt32)-1)
#define AK_INVALID_UNIQUE_ID 0
#define AK_INVALID_PLAYING_ID AK_INVALID_UNIQUE_ID
#define AK_INVALID_GAME_OBJECT ((AkGameObjectID)-1)

enum AKRESULT {
    AK_NotImplemented = 0,
    AK_Success = 1,
    AK_Fail = 2,
    AK_PartialSuccess = 3,
    AK_NotCompatible = 4,
    AK_InvalidParameter = 31,
    AK_DataNeeded = 43,
    AK_InsufficientMemory = 52,
    AK_DeviceNotReady = 67,
    AK_DeviceNotCompatible = 90,
    AK_DeviceNotFound = 93,
};

// One byte wide, as the engine reads it in the registration record and AkPluginInfo.
enum AkPluginType : AkUInt8 {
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

enum AkCurveInterpolation {
    AkCurveInterpolation_Linear = 4,
};

// One byte wide.
enum AkPanningRule : AkUInt8 {
    AkPanningRule_Speakers = 0,
    AkPanningRule_Headphones = 1,
};

namespace AK {
namespace Monitor {
enum ErrorLevel {
    ErrorLevel_Message = 1 << 0,
    ErrorLevel_Error = 1 << 1,
    ErrorLevel_All = ErrorLevel_Message | ErrorLevel_Error,
};
} // namespace Monitor
} // namespace AK

// Filled by a device-list callback. No constructor: the identifier and the
// name hold whatever the caller's memory held until the callback writes them.
struct AkDeviceDescription {
    AkUInt32 idDevice;
    AkOSChar deviceName[AK_MAX_PATH];
    AkAudioDeviceState deviceStateMask = AkDeviceState_Unknown;
    bool isDefaultDevice = false;
};
