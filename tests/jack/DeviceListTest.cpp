// The JACK server's devices as the engine and the sink see them: the device
// list callback, the catalogue, the device Init chooses, and what happens
// when no server runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "../../SoundEnginePlugin/JackPortCatalogue.h"
#include "JackFixtures.h"

using jack_test::ExpectedId;
using jack_test::JackServerTest;
using jack_test::JackTestServer;
using jack_test::PortsMatching;
using jack_test::ProbeSink;

namespace {

// Also the channel count Init must announce when the capture client is the chosen device.
constexpr unsigned kCapturePorts = 3;

// Holds no identifier: ExpectRecords derives it from the name through ExpectedId, so name and
// identifier can't disagree in a test's table.
struct ExpectedDevice {
    std::string name;
    bool isDefault;
};

using JackDeviceList = JackServerTest;

// The records of the first `count` devices: "system" (the server's sound
// card, listed first and the default) and the capture client.
void ExpectRecords(const AkDeviceDescription* records, const std::vector<ExpectedDevice>& devices)
{
    // Bounded by the expected list, so `records` must hold at least that many; records after it
    // are left to the caller to check.
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].name);
        EXPECT_EQ(records[i].idDevice, ExpectedId(devices[i].name));
        EXPECT_STREQ(records[i].deviceName, devices[i].name.c_str());
        // The caller fills the names with 'x' first, so even for a short name like "system" this
        // last cell is zero only if the callback wrote it.
        EXPECT_EQ(records[i].deviceName[AK_MAX_PATH - 1], '\0');
        EXPECT_EQ(records[i].deviceStateMask, AkDeviceState_Active);
        EXPECT_EQ(records[i].isDefaultDevice, devices[i].isDefault);
    }
}

TEST_F(JackDeviceList, OneRecordPerClientWithPhysicalPlaybackPortsInTheServersOrder)
{
    OpenCapture(kCapturePorts);
    const std::vector<ExpectedDevice> expected = {{"system", true}, {"vantrel-capture", false}};

    // 99 is no possible answer here, so the 2 below shows that the call with null records sets the
    // count itself.
    AkUInt32 count = 99;
    ASSERT_EQ(GetVantrelJackDeviceList(count, nullptr), AK_Success);
    EXPECT_EQ(count, 2u);

    AkDeviceDescription records[4];
    // A recognisable pattern in all four records: with two devices, records 2 and 3 should come
    // back unchanged.
    for (AkDeviceDescription& r : records) {
        std::memset(r.deviceName, 'x', sizeof r.deviceName);
        r.idDevice = 77;
    }
    // On the way in the count is the room in `records`, on the way out the number written: 4
    // becomes 2.
    count = 4;
    ASSERT_EQ(GetVantrelJackDeviceList(count, records), AK_Success);
    EXPECT_EQ(count, 2u);
    ExpectRecords(records, expected);
    EXPECT_EQ(records[2].idDevice, 77u) << "records past the list are not touched";

    // Less room than devices: the first ones.
    records[0] = records[3];
    // Record 3 should still hold the pattern, so copying it over both used records wipes the last
    // call's output; otherwise stale data could pass for a fresh write.
    records[1] = records[3];
    count = 1;
    ASSERT_EQ(GetVantrelJackDeviceList(count, records), AK_Success);
    EXPECT_EQ(count, 1u);
    ExpectRecords(records, {expected[0]});
    EXPECT_EQ(records[1].idDevice, 77u);
}

TEST_F(JackDeviceList, CatalogueGroupsEachClientsPhysicalAudioPlaybackPorts)
{
    OpenCapture(kCapturePorts);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("vantrel-test-list", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr);
    // Ports that are not a sound card's playback: a plain input, a physical
    // output (a capture channel) and a physical MIDI input.
    ASSERT_NE(jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);
    ASSERT_NE(jack_port_register(client, "capture", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical, 0),
              nullptr);
    ASSERT_NE(jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsPhysical, 0),
              nullptr);

    const std::vector<jackaudio::JackDevice> devices = jackaudio::GetJackDevices(client);
    // Closed before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the client open on the server.
    jack_client_close(client);
    // Had one of the three ports above been accepted, "vantrel-test-list" would appear here as a
    // third device.
    ASSERT_EQ(devices.size(), 2u);
    std::vector<std::string> systemPorts;
    // The port names count from 1: with two playback ports the list is system:playback_1,
    // system:playback_2.
    for (unsigned i = 1; i <= server.Settings().playbackPorts; ++i)
        systemPorts.push_back("system:playback_" + std::to_string(i));
    EXPECT_EQ(devices[0].clientName, "system");
    EXPECT_EQ(devices[0].stableId, ExpectedId("system"));
    EXPECT_TRUE(devices[0].isDefault);
    EXPECT_EQ(devices[0].ports, systemPorts);
    EXPECT_EQ(devices[1].clientName, capture->ClientName());
    EXPECT_EQ(devices[1].stableId, ExpectedId(capture->ClientName()));
    EXPECT_FALSE(devices[1].isDefault);
    EXPECT_EQ(devices[1].ports, capture->PortNames());
}

using JackSinkInit = JackServerTest;

// The game's device identifier: the default for 0 and 0xFFFFFFFF, else the
// device with that hash, else none.
TEST_F(JackSinkInit, OpensTheChosenDeviceOrNothing)
{
    // The announced channel count tells which device was opened, as long as the server's own
    // playback port count is not also 3.
    OpenCapture(kCapturePorts);
    const unsigned systemPorts = server.Settings().playbackPorts;
    struct Case {
        AkUInt32 outputId;
        AKRESULT result;
        AkUInt32 channels;
    } cases[] = {
        {0, AK_Success, systemPorts},
        {0xFFFFFFFFu, AK_Success, systemPorts},
        {ExpectedId("vantrel-capture"), AK_Success, kCapturePorts},
        {ExpectedId("system"), AK_Success, systemPorts},
        {ExpectedId("no-such-client"), AK_DeviceNotFound, 0},
    };
    // Each case builds a new sink and ends with no ports and no live blocks, so the port count of
    // one case can't include leftovers of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputId);
        context.outputId = c.outputId;
        ProbeSink* sink = NewSink();
        AkAudioFormat announced;
        ASSERT_EQ(sink->Init(&allocator, &context, nullptr, announced), c.result);
        if (c.result == AK_Success) {
            EXPECT_EQ(announced.GetNumChannels(), c.channels);
            EXPECT_EQ(announced.uSampleRate, server.Settings().rate);
            // One port is registered per channel. The capital V keeps the test's own "vantrel-"
            // clients out of the match.
            EXPECT_EQ(PortsMatching("^Vantrel").size(), c.channels);
        } else {
            EXPECT_TRUE(PortsMatching("^Vantrel").empty());
            EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";
            // No client of the sink's name stays open either.
            jack_status_t status{};
            // A client that registered no ports would not show in a port search, so a second
            // client asks the server for the sink's name directly.
            jack_client_t* probe = jack_client_open("vantrel-test-probe", JackNoStartServer, &status);
            ASSERT_NE(probe, nullptr);
            char* uuid = jack_get_uuid_for_client_name(probe, VantrelSink::kClientName);
            EXPECT_EQ(uuid, nullptr);
            jack_free(uuid);
            jack_client_close(probe);
        }
        // Term is due after a failed Init too: it frees the sink itself, taking the live blocks
        // from 1 to 0, and the pointer is dead afterwards.
        EXPECT_EQ(sink->Term(&allocator), AK_Success);
        EXPECT_TRUE(PortsMatching("^Vantrel").empty());
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
}

// No server runs. jackd's libjack would start one (the command in
// $HOME/.jackdrc) for a client opened without JackNoStartServer: here that
// command is a script that only leaves a mark, so a test sees whether
// anything tried. PipeWire's libjack looks for its daemon in the runtime
// folder, here an empty one, so that a desktop's own daemon is not found.
class NoJackServer : public testing::Test {
protected:
    // Every variable is saved before any is changed: TearDown runs even when an ASSERT here fails,
    // and an unsaved slot would make it unset a variable the user had.
    void SetUp() override
    {
        Save("HOME", m_home);
        Save("JACK_DEFAULT_SERVER", m_server);
        Save("JACK_NO_START_SERVER", m_noStart);
        Save("XDG_RUNTIME_DIR", m_runtime);
        Save("PIPEWIRE_RUNTIME_DIR", m_pipewireRuntime);
        Save("PIPEWIRE_REMOTE", m_pipewireRemote);
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char dir[] = "/tmp/vantrel-noserver-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const std::string script = m_dir + "/jackd";
        // The temporary stream closes at the end of the statement, so the script is complete
        // before it is made executable. It appends its arguments to the marker file and exits with
        // 1.
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> " << Marker() << "\nexit 1\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        std::ofstream(m_dir + "/.jackdrc") << script << " -d dummy\n";
        setenv("HOME", m_dir.c_str(), 1);
        // The process id keeps the name from matching a running server or another run of these
        // tests.
        setenv("JACK_DEFAULT_SERVER", ("vantrel-absent-" + std::to_string(getpid())).c_str(), 1);
        // If this stayed set, libjack would refuse to start a server by itself and the marker
        // check would prove nothing.
        unsetenv("JACK_NO_START_SERVER");
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        // Both would take PipeWire's search away from the empty folder set above.
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        unsetenv("PIPEWIRE_REMOTE");
    }
    void TearDown() override
    {
        Restore("HOME", m_home);
        Restore("JACK_DEFAULT_SERVER", m_server);
        Restore("JACK_NO_START_SERVER", m_noStart);
        Restore("XDG_RUNTIME_DIR", m_runtime);
        Restore("PIPEWIRE_RUNTIME_DIR", m_pipewireRuntime);
        Restore("PIPEWIRE_REMOTE", m_pipewireRemote);
        // rmdir removes only an empty folder, so the files go first; "/started" is normally absent
        // and its failed removal is ignored.
        for (const char* file : {"/jackd", "/.jackdrc", "/started"})
            std::remove((m_dir + file).c_str());
        rmdir(m_dir.c_str());
    }

    std::string Marker() const { return m_dir + "/started"; }
    bool SomethingStartedAServer() const { return access(Marker().c_str(), F_OK) == 0; }

    vantrel_test::TestAllocator allocator;
    vantrel_test::TestSinkContext context;
    AkAudioFormat format;

private:
    static void Save(const char* name, std::optional<std::string>& slot)
    {
        // The value is copied into the slot at once, since a later setenv may invalidate getenv's
        // pointer. An unset variable is kept apart from an empty one, so each is restored as it
        // was.
        const char* value = std::getenv(name);
        slot = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }

    std::string m_dir;
    std::optional<std::string> m_home, m_server, m_noStart, m_runtime, m_pipewireRuntime, m_pipewireRemote;
};

TEST_F(NoJackServer, DeviceListIsEmptyAndStartsNothing)
{
    // Even on failure the count must be written: 99 becomes 0 here, and the room of 2 becomes 0
    // below.
    AkUInt32 count = 99;
    EXPECT_EQ(GetVantrelJackDeviceList(count, nullptr), AK_Fail);
    EXPECT_EQ(count, 0u);
    AkDeviceDescription records[2];
    records[0].idDevice = 77;
    count = 2;
    EXPECT_EQ(GetVantrelJackDeviceList(count, records), AK_Fail);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records[0].idDevice, 77u);
    EXPECT_FALSE(SomethingStartedAServer());
    EXPECT_FALSE(JackTestServer::ServerAnswers());
}

TEST_F(NoJackServer, InitFailsAsNotReadyAndStartsNothing)
{
    ProbeSink* sink = AK_PLUGIN_NEW(&allocator, ProbeSink());
    // Not AK_DeviceNotFound, which is the answer when a server runs but no device has the
    // identifier.
    EXPECT_EQ(sink->Init(&allocator, &context, nullptr, format), AK_DeviceNotReady);
    EXPECT_EQ(allocator.LiveBlocks(), 1u) << "only the sink itself";
    EXPECT_EQ(sink->Term(&allocator), AK_Success);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_FALSE(SomethingStartedAServer());
    // Asked last, so the question itself can't be what the marker check above sees.
    EXPECT_FALSE(JackTestServer::ServerAnswers());
}

} // namespace
