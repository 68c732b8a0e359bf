// Engine SDK stand-in: speaker bits and the channel configuration record.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

// Represents a speaker layout as a bit mask and packs it with a channel count and a layout kind
// into one record. The setup masks build on one another from the single speaker bits, and the two
// AK functions convert between masks and counts. AkChannelConfig uses the mask-to-count direction,
// so a standard layout's count follows from its mask, while an anonymous layout has a count and a
// zero mask.
#define AK_SPEAKER_FRONT_LEFT 0x1
#define AK_SPEAKER_FRONT_RIGHT 0x2
#define AK_SPEAKER_FRONT_CENTER 0x4
#define AK_SPEAKER_LOW_FREQUENCY 0x8
#define AK_SPEAKER_BACK_LEFT 0x10
#define AK_SPEAKER_BACK_RIGHT 0x20
#define AK_SPEAKER_BACK_CENTER 0x100
#define AK_SPEAKER_SIDE_LEFT 0x200
#define AK_SPEAKER_SIDE_RIGHT 0x400

#define AK_SPEAKER_SETUP_MONO AK_SPEAKER_FRONT_CENTER
#define AK_SPEAKER_SETUP_STEREO (AK_SPEAKER_FRONT_LEFT | AK_SPEAKER_FRONT_RIGHT)
#define AK_SPEAKER_SETUP_2POINT1 (AK_SPEAKER_SETUP_STEREO | AK_SPEAKER_LOW_FREQUENCY)
// The surround pair here is the side pair, giving 0x603; the back pair joins only from
// AK_SPEAKER_SETUP_7 upward.
#define AK_SPEAKER_SETUP_4 (AK_SPEAKER_SETUP_STEREO | AK_SPEAKER_SIDE_LEFT | AK_SPEAKER_SIDE_RIGHT)
#define AK_SPEAKER_SETUP_5 (AK_SPEAKER_SETUP_4 | AK_SPEAKER_FRONT_CENTER)
#define AK_SPEAKER_SETUP_5POINT1 (AK_SPEAKER_SETUP_5 | AK_SPEAKER_LOW_FREQUENCY)
#define AK_SPEAKER_SETUP_7 (AK_SPEAKER_SETUP_5 | AK_SPEAKER_BACK_LEFT | AK_SPEAKER_BACK_RIGHT)
#define AK_SPEAKER_SETUP_7POINT1 (AK_SPEAKER_SETUP_7 | AK_SPEAKER_LOW_FREQUENCY)

enum AkChannelConfigType {
    AK_ChannelConfigType_Anonymous = 0x0,
    AK_ChannelConfigType_Standard = 0x1,
    AK_ChannelConfigType_Ambisonic = 0x2,
    AK_ChannelConfigType_Objects = 0x3,
    AK_ChannelConfigType_UseDeviceMain = 0xE,
    AK_ChannelConfigType_UseDevicePassthrough = 0xF,
};

namespace AK {

inline AkUInt8 ChannelMaskToNumChannels(AkChannelMask in_uChannelMask)
{
    AkUInt8 num = 0;
    while (in_uChannelMask) {
        ++num;
        // Clears the lowest set bit, so the loop runs once per speaker: 0x603, 0x602, 0x600,
        // 0x400, 0 counts four. A zero mask gives 0.
        in_uChannelMask &= in_uChannelMask - 1;
    }
    return num;
}

// The standard layout for a channel count, or 0 where the SDK knows none.
inline AkChannelMask ChannelMaskFromNumChannels(unsigned int in_uNumChannels)
{
    switch (in_uNumChannels) {
    case 1: return AK_SPEAKER_SETUP_MONO;
    case 2: return AK_SPEAKER_SETUP_STEREO;
    // Three channels mean stereo plus low frequency (0xB), not a front centre.
    case 3: return AK_SPEAKER_SETUP_2POINT1;
    case 4: return AK_SPEAKER_SETUP_4;
    case 5: return AK_SPEAKER_SETUP_5;
    case 6: return AK_SPEAKER_SETUP_5POINT1;
    case 7: return AK_SPEAKER_SETUP_7;
    case 8: return AK_SPEAKER_SETUP_7POINT1;
    default: return 0;
    }
}

namespace SpeakerVolumes {
typedef AkReal32* MatrixPtr;
} // namespace SpeakerVolumes

} // namespace AK

struct AkChannelConfig {
    // The three fields share 32 bits, which limits the count to 255 and the mask to its low 20
    // bits; the highest speaker bit defined above, 0x400, fits.
    AkUInt32 uNumChannels : 8;
    AkUInt32 eConfigType : 4;
    AkUInt32 uChannelMask : 20;

    AkChannelConfig() : uNumChannels(0), eConfigType(0), uChannelMask(0) {}
    AkChannelConfig(AkUInt32 in_uNumChannels, AkChannelMask in_uChannelMask)
    {
        SetStandardOrAnonymous(in_uNumChannels, in_uChannelMask);
    }

    void Clear()
    {
        uNumChannels = 0;
        eConfigType = 0;
        uChannelMask = 0;
    }

    void SetAnonymous(AkUInt32 in_uNumChannels)
    {
        uNumChannels = in_uNumChannels;
        eConfigType = AK_ChannelConfigType_Anonymous;
        uChannelMask = 0;
    }

    void SetStandard(AkChannelMask in_uChannelMask)
    {
        uNumChannels = AK::ChannelMaskToNumChannels(in_uChannelMask);
        eConfigType = AK_ChannelConfigType_Standard;
        uChannelMask = in_uChannelMask;
    }

    void SetStandardOrAnonymous(AkUInt32 in_uNumChannels, AkChannelMask in_uChannelMask)
    {
        // Checks the count only where asserts are enabled. Otherwise a non-zero mask silently
        // wins: SetStandard ignores in_uNumChannels and counts the bits, so mask 0x60F gives six
        // channels.
        AKASSERT(in_uChannelMask == 0 || in_uNumChannels == AK::ChannelMaskToNumChannels(in_uChannelMask));
        if (in_uChannelMask)
            SetStandard(in_uChannelMask);
        else
            SetAnonymous(in_uNumChannels);
    }

    bool IsValid() const
    {
        // Object layouts may have zero channels, the other accepted kinds may not. The two
        // UseDevice kinds, 0xE and 0xF, lie above the limit and are rejected whatever their count,
        // as is a default-constructed record.
        return eConfigType <= AK_ChannelConfigType_Objects &&
               (uNumChannels != 0 || eConfigType == AK_ChannelConfigType_Objects);
    }
};
