// The JACK server's devices as the Linux library sees them: each client that
// owns physical playback ports (a sound card's "system", a PipeWire sink, ...)
// is one device, under the FNV-1a hash of its client name. Read afresh from
// the server on every use. Private to the Linux sink; a file of its own so
// that tests can reach it.
#pragma once

#include <AK/SoundEngine/Common/AkTypes.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "VantrelJack.h"

namespace jackaudio {

struct JackDevice {
    std::string clientName;
    AkUInt32 stableId = 0;
    bool isDefault = false;
    // Full names of the device's playback ports, in the server's order.
    std::vector<std::string> ports;
};

// One physical playback port: its full name and the name of the client owning it.
struct PlaybackPort {
    std::string fullName;
    std::string clientName;
};

// 32-bit FNV-1a over the bytes of `text` up to its terminator; 0 and
// 0xFFFFFFFF, which mean "no device chosen", become 1.
AkUInt32 StableId(const char* text);

// The client part of a port's full name "client:port", given the port's short
// name: client names may hold a colon of their own, so the short name is taken
// off the end. Without a short name that ends the full name, the text before
// the first colon.
std::string ClientName(const char* fullName, const char* shortName);

// Groups ports by client, clients in the order of their first port, each
// client's ports in the given order; the first client is the default.
std::vector<JackDevice> GroupPlaybackPorts(const std::vector<PlaybackPort>& ports);

// The lock every opening and closing of the plug-in's clients holds, and
// every call the engine's side makes on a sink's client. jackd's libjack
// frees every client of a server that has gone the next time anything in the
// process opens a client, so a client whose server has gone must be closed
// before the plug-in opens another one, and never closed after that.
std::mutex& ClientsLock();

// A sink's client, known to every opening: `client` is read and written
// under ClientsLock; `serverGone` is set by the client's shutdown notice.
struct ClientSlot {
    jack_client_t* client = nullptr;
    std::atomic<bool> serverGone{false};
    ClientSlot* prev = nullptr;
    ClientSlot* next = nullptr;
    bool listed = false;
};
// Under ClientsLock: the slot joins or leaves the list OpenClient looks at.
void ListSlot(ClientSlot& slot);
void UnlistSlot(ClientSlot& slot);
// Under ClientsLock: closes the slot's client if it is still open.
void CloseSlotClient(ClientSlot& slot);

// Under ClientsLock: closes every listed client whose server has gone, then
// opens a client on the running server, never starting one: null when no
// server answers.
jack_client_t* OpenClient(const char* name);

// The devices of the server `client` is connected to.
std::vector<JackDevice> GetJackDevices(jack_client_t* client);

// The device the game chose: the one with that identifier, or for 0 and
// 0xFFFFFFFF the default. False when there is none.
bool ResolveDevice(const std::vector<JackDevice>& devices, AkUInt32 deviceId, JackDevice& out);

// The device-list callback's answer for `devices`: with a null array the
// count (AK_Fail when there is none); otherwise at most io_count records,
// the count written back (AK_Fail when none was written).
AKRESULT FillDeviceList(const std::vector<JackDevice>& devices, AkUInt32& io_count, AkDeviceDescription* out);

} // namespace jackaudio
