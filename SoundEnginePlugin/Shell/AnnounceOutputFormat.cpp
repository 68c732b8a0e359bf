/*
 * Describes non-interleaved float samples, yet the block size spans all channels: 6 channels give
 * 6 * 4 = 24 bytes.
 */
#include "AnnounceOutputFormat.h"

void AnnounceOutputFormat(AkAudioFormat& format, AkUInt32 sampleRate, AkUInt32 numChannels, bool anonymous)
{
    AkChannelConfig config;
    if (anonymous)
        config.SetAnonymous(numChannels);
    else
        config.SetStandardOrAnonymous(numChannels, AK::ChannelMaskFromNumChannels(numChannels));
    format.SetAll(sampleRate, config, 32, numChannels * sizeof(float), AK_FLOAT, AK_NONINTERLEAVED);
}
