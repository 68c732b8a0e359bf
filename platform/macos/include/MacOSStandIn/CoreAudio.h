// macOS stand-in: the Core Audio types (CoreAudioTypes.h) and the HAL property
// interface (AudioHardware.h, AudioHardwareBase.h) that the plug-in uses.
#pragma once

#include <stddef.h>

#include "CoreFoundation.h"

// CoreAudioTypes.h
struct AudioBuffer {
    UInt32 mNumberChannels;
    // Bytes for the whole buffer, across its channels: 512 frames of 32-bit float take 2048 bytes
    // for one channel and 4096 for two interleaved ones.
    UInt32 mDataByteSize;
    void* mData;
};

// A variable-length record: mNumberBuffers entries follow in place of mBuffers[1].
struct AudioBufferList {
    UInt32 mNumberBuffers;
    // Compute a list's size from the offset of this member plus one AudioBuffer per entry, not
    // from sizeof the list. With 8-byte pointers, two buffers need 8 + 2 * 16 = 40 bytes while
    // sizeof gives 24, and an empty list needs only 8.
    AudioBuffer mBuffers[1];
};

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // For non-interleaved data this covers one channel only: stereo 32-bit float has 4 bytes per
    // frame, against 8 when interleaved. mChannelsPerFrame is 2 in both cases.
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

enum : AudioFormatID { kAudioFormatLinearPCM = 'lpcm' };

// Bits to be combined: packed, non-interleaved float is 1 + 8 + 32 = 41.
enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = (1U << 0),
    kAudioFormatFlagIsBigEndian = (1U << 1),
    kAudioFormatFlagIsSignedInteger = (1U << 2),
    kAudioFormatFlagIsPacked = (1U << 3),
    kAudioFormatFlagIsAlignedHigh = (1U << 4),
    kAudioFormatFlagIsNonInterleaved = (1U << 5),
};

typedef UInt32 SMPTETimeType;
typedef UInt32 SMPTETimeFlags;

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    SMPTETimeType mType;
    SMPTETimeFlags mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};

typedef UInt32 AudioTimeStampFlags;

enum : AudioTimeStampFlags {
    kAudioTimeStampSampleTimeValid = (1U << 0),
    kAudioTimeStampHostTimeValid = (1U << 1),
};

// mFlags tells which of the time fields hold a value, so test the matching bit before reading one.
struct AudioTimeStamp {
    // Counted in frames. After a 512-frame cycle at 0 the next is due at 512; a stamp of 1024
    // instead means 512 frames were skipped.
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    AudioTimeStampFlags mFlags;
    UInt32 mReserved;
};

// AudioHardwareBase.h
typedef UInt32 AudioObjectID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

// These two values are reserved, which is why the fake world's device ids must be above 1.
enum : AudioObjectID { kAudioObjectUnknown = 0, kAudioObjectSystemObject = 1 };

enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = 'glob',
    kAudioObjectPropertyScopeInput = 'inpt',
    kAudioObjectPropertyScopeOutput = 'outp',
};

enum : AudioObjectPropertyElement { kAudioObjectPropertyElementMain = 0 };

enum : AudioObjectPropertySelector {
    kAudioObjectPropertyName = 'lnam',
    kAudioHardwarePropertyDevices = 'dev#',
    kAudioHardwarePropertyDefaultOutputDevice = 'dOut',
    // The trailing space fills the code up to four characters and is part of its value.
    kAudioDevicePropertyDeviceUID = 'uid ',
    kAudioDevicePropertyDeviceIsAlive = 'livn',
    kAudioDevicePropertyNominalSampleRate = 'nsrt',
    // The data is an AudioBufferList with one entry per stream, so a device's channel count is the
    // sum of mNumberChannels over the entries.
    kAudioDevicePropertyStreamConfiguration = 'slay',
    kAudioDevicePropertyBufferFrameSize = 'fsiz',
};

// The codes here are positive numbers, unlike the AudioUnit errors, so a failure must be tested as
// a status other than zero, not as a negative one.
enum : OSStatus {
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = 'stop',
    kAudioHardwareUnspecifiedError = 'what',
    kAudioHardwareUnknownPropertyError = 'who?',
    kAudioHardwareBadPropertySizeError = '!siz',
    kAudioHardwareIllegalOperationError = 'nope',
    kAudioHardwareBadObjectError = '!obj',
    kAudioHardwareBadDeviceError = '!dev',
};

// AudioHardware.h
extern "C" {
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
// ioDataSize carries the buffer's capacity in and the bytes delivered out. Count the entries from
// the returned size, since the list may have shrunk after the size query: 8 bytes returned into
// room for 12 means two device ids, not three.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize,
                                    void* outData);
}
