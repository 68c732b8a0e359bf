// The JACK device catalogue over any ports a server can list: client and port
// names of any bytes and length (colons inside either, empty names, names
// longer than a device record holds), clients whose ports interleave, and the
// device list filled at any capacity. Each port's client is found again from
// its full and short names; the devices are the clients in the order of their
// first port, each with its ports in order, the first the only default, no
// identifier 0 or 0xFFFFFFFF; the device list writes nothing past its
// capacity and every name it writes is terminated.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "JackPortCatalogue.h"

using jackaudio::JackDevice;
using jackaudio::PlaybackPort;
using vantrel_fuzz::FuzzReader;
using vantrel_fuzz::RecordBlock;

namespace {

constexpr AkUInt32 kNone = 0xFFFFFFFFu;

// 32-bit FNV-1a over the name's bytes, 0 and 0xFFFFFFFF moved to 1.
AkUInt32 ExpectedId(const std::string& name)
{
    AkUInt32 hash = 0x811C9DC5u;
    for (unsigned char byte : name) {
        hash ^= byte;
        hash *= 0x01000193u;
    }
    return hash == 0 || hash == kNone ? 1u : hash;
}

// A name as the server keeps it: a C string (the input's bytes up to a NUL).
std::string Name(FuzzReader& in, size_t most)
{
    const std::vector<std::uint8_t> bytes = in.Bytes(in.Below(unsigned(most) + 1));
    std::string name(bytes.begin(), bytes.end());
    return name.substr(0, name.find('\0'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    FuzzReader in(data, size);
    // A few client names, reused so that ports of one client interleave with
    // another's.
    std::vector<std::string> clients(1 + in.Below(4));
    for (std::string& client : clients)
        client = Name(in, 300);

    std::vector<PlaybackPort> ports;
    std::vector<std::string> expectedClients; // in the order of their first port
    const unsigned portCount = in.Below(40);
    for (unsigned i = 0; i < portCount && !in.Empty(); ++i) {
        const std::string& client = clients[in.Below(unsigned(clients.size()))];
        const std::string shortName = Name(in, 40);
        const std::string fullName = client + ":" + shortName;
        // A port whose short name is known gives back its client whatever the
        // names hold.
        const std::string found = jackaudio::ClientName(fullName.c_str(), shortName.c_str());
        if (!shortName.empty())
            FUZZ_CHECK(found == client);
        ports.push_back(PlaybackPort{fullName, found});
        bool seen = false;
        for (const std::string& known : expectedClients)
            seen = seen || known == found;
        if (!seen)
            expectedClients.push_back(found);
    }

    const std::vector<JackDevice> devices = jackaudio::GroupPlaybackPorts(ports);
    FUZZ_CHECK(devices.size() == expectedClients.size());
    size_t portsListed = 0;
    for (size_t d = 0; d < devices.size(); ++d) {
        const JackDevice& device = devices[d];
        FUZZ_CHECK(device.clientName == expectedClients[d]);
        FUZZ_CHECK(device.isDefault == (d == 0));
        FUZZ_CHECK(device.stableId == ExpectedId(device.clientName));
        // The device's ports, in the order listed.
        size_t next = 0;
        for (const PlaybackPort& port : ports)
            if (port.clientName == device.clientName) {
                FUZZ_CHECK(next < device.ports.size() && device.ports[next] == port.fullName);
                ++next;
            }
        FUZZ_CHECK(next == device.ports.size());
        portsListed += device.ports.size();
    }
    FUZZ_CHECK(portsListed == ports.size());

    AkUInt32 count = 12345;
    const AKRESULT counted = jackaudio::FillDeviceList(devices, count, nullptr);
    FUZZ_CHECK(count == devices.size());
    FUZZ_CHECK(counted == (devices.empty() ? AK_Fail : AK_Success));
    for (AkUInt32 capacity : vantrel_fuzz::Capacities(in, count)) {
        RecordBlock block(capacity);
        AkUInt32 written = capacity;
        const AKRESULT filled = jackaudio::FillDeviceList(devices, written, block.Records());
        FUZZ_CHECK(written == std::min<size_t>(capacity, devices.size()));
        FUZZ_CHECK(filled == (written > 0 ? AK_Success : AK_Fail));
        FUZZ_CHECK(block.UntouchedFrom(written));
        for (AkUInt32 i = 0; i < written; ++i) {
            const AkDeviceDescription& record = block[i];
            FUZZ_CHECK(record.idDevice == devices[i].stableId);
            FUZZ_CHECK(record.deviceName[AK_MAX_PATH - 1] == '\0');
            FUZZ_CHECK(devices[i].clientName.compare(0, AK_MAX_PATH - 1, record.deviceName) == 0);
            FUZZ_CHECK(record.deviceStateMask == AkDeviceState_Active);
            FUZZ_CHECK(record.isDefaultDevice == (i == 0));
        }
    }
    return 0;
}
