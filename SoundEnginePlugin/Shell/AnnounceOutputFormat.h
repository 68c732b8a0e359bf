#pragma once

#include <AK/SoundEngine/Common/IAkPlugin.h>

// Tells the engine the format of the mix the sink wants: the device's rate and
// channel count, 32-bit float, one plane per channel. The layout is the standard
// one for the channel count (where the SDK knows one) unless `anonymous`.
void AnnounceOutputFormat(AkAudioFormat& format, AkUInt32 sampleRate, AkUInt32 numChannels, bool anonymous);
