#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../SoundEnginePlugin/Shell/AnnounceOutputFormat.h"
#include "../../SoundEnginePlugin/Shell/VantrelPluginIdentity.h"

#if defined(AK_ENABLE_ASSERTS)
// Defined by the library, as the SDK's DEFINEDUMMYASSERTHOOK does; the SDK declares only the hook pointer.
void AkAssertHookFunc(const char* in_pszExpression, const char* in_pszFileName, int in_lineNumber);
#endif

namespace {

struct FormatCase {
    AkUInt32 channels;
    bool anonymous;
    AkUInt32 expectedType;
    AkUInt32 expectedMask;
};

TEST(OutputFormat, LayoutFollowsChannelCountAndAutoDetect)
{
    const std::vector<FormatCase> cases = {
        {1, false, AK_ChannelConfigType_Standard, 0x4},   {2, false, AK_ChannelConfigType_Standard, 0x3},
        {3, false, AK_ChannelConfigType_Standard, 0xB},   {4, false, AK_ChannelConfigType_Standard, 0x603},
        {5, false, AK_ChannelConfigType_Standard, 0x607}, {6, false, AK_ChannelConfigType_Standard, 0x60F},
        {7, false, AK_ChannelConfigType_Standard, 0x637}, {8, false, AK_ChannelConfigType_Standard, 0x63F},
        {6, true, AK_ChannelConfigType_Anonymous, 0},     {12, false, AK_ChannelConfigType_Anonymous, 0},
        {2, true, AK_ChannelConfigType_Anonymous, 0},     {255, false, AK_ChannelConfigType_Anonymous, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + (c.anonymous ? " anonymous" : " auto-detect"));
        AkAudioFormat format;
        AnnounceOutputFormat(format, 44100, c.channels, c.anonymous);
        EXPECT_EQ(format.uSampleRate, 44100u);
        EXPECT_EQ(format.channelConfig.uNumChannels, c.channels);
        EXPECT_EQ(format.channelConfig.eConfigType, c.expectedType);
        EXPECT_EQ(format.channelConfig.uChannelMask, c.expectedMask);
        EXPECT_EQ(format.uBitsPerSample, 32u);
        EXPECT_EQ(format.uBlockAlign, c.channels * 4);
        EXPECT_EQ(format.uTypeID, unsigned(AK_FLOAT));
        EXPECT_EQ(format.uInterleaveID, unsigned(AK_NONINTERLEAVED));
    }
}

TEST(OutputFormat, StereoAt48kIsTheCommonCase)
{
    AkAudioFormat format;
    AnnounceOutputFormat(format, 48000, 2, false);
    EXPECT_EQ(format.uSampleRate, 48000u);
    EXPECT_EQ(format.channelConfig.uChannelMask, 3u);
    EXPECT_EQ(format.uBlockAlign, 8u);
}

// In configurations with asserts the SDK's inline functions report failed
// assertions through g_pAssertHook; ours is installed at load time and does
// not stop the program. Without asserts nothing is reported at all.
TEST(AssertHook, FailedSdkAssertionNeverStopsTheProgram)
{
#if defined(AK_ENABLE_ASSERTS)
    EXPECT_EQ(g_pAssertHook, &AkAssertHookFunc);
    g_pAssertHook("expression", "file", 1);
#endif
    AkChannelConfig config;
    config.SetStandardOrAnonymous(3, 0x3); // inconsistent: the SDK asserts, the hook ignores it
    EXPECT_EQ(config.uChannelMask, 0x3u);
}

} // namespace
