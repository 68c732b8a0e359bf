// Engine SDK stand-in: audio format, audio buffer and gain ramp.
#pragma once

#include <AK/SoundEngine/Common/AkSpeakerConfig.h>
#include <AK/SoundEngine/Common/AkTypes.h>

// Describes sample data and gives access to the float channels inside one contiguous block.
// AkAudioFormat packs a stream's layout into a small record filled by SetAll. AkAudioBuffer has to
// be given its block through AttachContiguousDeinterleavedData before GetChannel can compute
// channel addresses, since it starts with a null pointer and zero channels. AkRamp is a separate
// pair of gains that defaults to unity.
typedef AkReal32 AkSampleType;

#define AK_INT 0
#define AK_FLOAT 1
#define AK_INTERLEAVED 0
#define AK_NONINTERLEAVED 1

struct AkAudioFormat {
    AkUInt32 uSampleRate;
    AkChannelConfig channelConfig;
    AkUInt32 uBitsPerSample : 6;
    // Ten bits hold at most 1023, and a larger value is cut to its low bits. Eight interleaved
    // 32-bit channels need 8 * 4 = 32.
    AkUInt32 uBlockAlign : 10;
    AkUInt32 uTypeID : 2;
    AkUInt32 uInterleaveID : 1;

    AkAudioFormat() : uSampleRate(0), uBitsPerSample(0), uBlockAlign(0), uTypeID(0), uInterleaveID(0) {}

    AkUInt32 GetNumChannels() const { return channelConfig.uNumChannels; }
    AkUInt32 GetBitsPerSample() const { return uBitsPerSample; }
    AkUInt32 GetBlockAlign() const { return uBlockAlign; }
    AkUInt32 GetTypeID() const { return uTypeID; }
    AkUInt32 GetInterleaveID() const { return uInterleaveID; }

    void SetAll(AkUInt32 in_uSampleRate, AkChannelConfig in_channelConfig, AkUInt32 in_uBitsPerSample,
                AkUInt32 in_uBlockAlign, AkUInt32 in_uTypeID, AkUInt32 in_uInterleaveID)
    {
        uSampleRate = in_uSampleRate;
        channelConfig = in_channelConfig;
        uBitsPerSample = in_uBitsPerSample;
        uBlockAlign = in_uBlockAlign;
        uTypeID = in_uTypeID;
        uInterleaveID = in_uInterleaveID;
    }
};

// Gains at the first frame of a buffer and at the frame after its last.
struct AkRamp {
    AkRamp() : fPrev(1.f), fNext(1.f) {}
    AkRamp(AkReal32 in_fPrev, AkReal32 in_fNext) : fPrev(in_fPrev), fNext(in_fNext) {}
    AkReal32 fPrev;
    AkReal32 fNext;
};

// One engine buffer: planar float channels of uMaxFrames samples each, uValidFrames of them valid.
class AkAudioBuffer {
public:
    AkAudioBuffer() : pData(nullptr), eState(AK_DataNeeded), uMaxFrames(0), uValidFrames(0) {}

    void AttachContiguousDeinterleavedData(void* in_pData, AkUInt16 in_uMaxFrames, AkUInt16 in_uValidFrames,
                                           AkChannelConfig in_channelConfig)
    {
        // Only the pointer is kept: nothing is copied or freed here, so the block must outlive its
        // use through this buffer. eState stays as it was.
        pData = in_pData;
        uMaxFrames = in_uMaxFrames;
        uValidFrames = in_uValidFrames;
        channelConfig = in_channelConfig;
    }

    AkUInt32 NumChannels() const { return channelConfig.uNumChannels; }
    AkUInt16 MaxFrames() const { return uMaxFrames; }
    AkChannelConfig GetChannelConfig() const { return channelConfig; }

    AkSampleType* GetChannel(AkUInt32 in_uIndex)
    {
        AKASSERT(in_uIndex < NumChannels());
        // The stride is the capacity, not uValidFrames: with 512 maximum frames, channel 2 starts
        // at sample 1024 even when fewer frames are valid.
        return static_cast<AkSampleType*>(pData) + in_uIndex * MaxFrames();
    }

protected:
    void* pData;
    AkChannelConfig channelConfig;

public:
    AKRESULT eState;

protected:
    AkUInt16 uMaxFrames;

public:
    AkUInt16 uValidFrames;
};
