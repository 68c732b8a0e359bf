// The catalogue's rules where a server cannot show them: clients whose ports
// interleave in the server's order, and the identifiers whose hash would
// mean "no device chosen".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../SoundEnginePlugin/JackPortCatalogue.h"

using jackaudio::GroupPlaybackPorts;
using jackaudio::JackDevice;
using jackaudio::PlaybackPort;
using jackaudio::StableId;

namespace {

// 32-bit FNV-1a from its definition, without the remap.
AkUInt32 Fnv1a(const std::string& text)
{
    AkUInt32 hash = 0x811C9DC5u;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x01000193u;
    }
    return hash;
}

TEST(JackPortCatalogue, GroupsInterleavedPortsByClientInTheOrderOfEachClientsFirstPort)
{
    const std::vector<PlaybackPort> ports = {
        {"b:playback_1", "b"}, {"a:playback_1", "a"}, {"b:playback_2", "b"},
        {"c:out", "c"},        {"a:playback_2", "a"}, {"b:playback_3", "b"},
    };
    const std::vector<JackDevice> devices = GroupPlaybackPorts(ports);
    struct Expected {
        const char* name;
        bool isDefault;
        std::vector<std::string> ports;
    } expected[] = {
        {"b", true, {"b:playback_1", "b:playback_2", "b:playback_3"}},
        {"a", false, {"a:playback_1", "a:playback_2"}},
        {"c", false, {"c:out"}},
    };
    ASSERT_EQ(devices.size(), std::size(expected));
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(devices[i].clientName, expected[i].name);
        EXPECT_EQ(devices[i].stableId, Fnv1a(expected[i].name));
        EXPECT_EQ(devices[i].isDefault, expected[i].isDefault);
        EXPECT_EQ(devices[i].ports, expected[i].ports);
    }
    EXPECT_TRUE(GroupPlaybackPorts({}).empty());
}

TEST(JackPortCatalogue, StableIdIsFnv1aOfTheUtf8BytesNeverZeroOrAllOnes)
{
    // The two names were found by searching "vantrel-" followed by seven
    // lowercase letters or digits for these hashes.
    ASSERT_EQ(Fnv1a("vantrel-e9y7e7r"), 0u);
    ASSERT_EQ(Fnv1a("vantrel-ak5qtdc"), 0xFFFFFFFFu);
    const struct {
        const char* text;
        AkUInt32 id;
    } cases[] = {
        {"", 0x811C9DC5u},
        {"system", Fnv1a("system")},
        // Bytes above 0x7F count as themselves, not as negative chars.
        {"Haut-parleurs \xC3\xA9lev\xC3\xA9s", Fnv1a("Haut-parleurs \xC3\xA9lev\xC3\xA9s")},
        {"vantrel-e9y7e7r", 1u},
        {"vantrel-ak5qtdc", 1u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StableId(c.text), c.id) << '"' << c.text << '"';
}

} // namespace
