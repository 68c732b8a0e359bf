/*
 * Turns the JACK server's physical playback ports into a device list and keeps the plug-in's open
 * clients in a linked list. A client from OpenClient goes to GetJackDevices, which splits each
 * port name with ClientName and passes the pairs to GroupPlaybackPorts; ResolveDevice and
 * FillDeviceList then work on that result alone. The slot list is shared by all sinks, and nothing
 * here takes ClientsLock itself, so callers must hold it around the slot functions and OpenClient.
 */
#include "JackPortCatalogue.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Shell/DeviceListFill.h"
#include "Shell/StableId.h"

namespace jackaudio {

AkUInt32 StableId(const char* text)
{
    Fnv1a hash;
    hash.Add(text);
    return ListedId(hash.Value());
}

std::vector<JackDevice> GroupPlaybackPorts(const std::vector<PlaybackPort>& ports)
{
    std::vector<JackDevice> devices;
    for (const PlaybackPort& port : ports) {
        JackDevice* device = nullptr;
        for (JackDevice& known : devices)
            if (known.clientName == port.clientName)
                device = &known;
        if (device == nullptr) {
            devices.emplace_back();
            // Taken after the vector has grown and dropped before the next port, so a reallocation
            // can't leave it dangling.
            device = &devices.back();
            device->clientName = port.clientName;
            device->stableId = StableId(port.clientName.c_str());
            // The new entry is already counted, so this holds for the first client alone.
            device->isDefault = devices.size() == 1;
        }
        device->ports.push_back(port.fullName);
    }
    return devices;
}

namespace {

ClientSlot* g_slots = nullptr;

} // namespace

std::mutex& ClientsLock()
{
    static std::mutex lock;
    return lock;
}

void ListSlot(ClientSlot& slot)
{
    // Linking the head slot a second time would make it its own successor, and OpenClient's walk
    // would never end.
    if (slot.listed)
        return;
    slot.prev = nullptr;
    slot.next = g_slots;
    if (g_slots != nullptr)
        g_slots->prev = &slot;
    g_slots = &slot;
    slot.listed = true;
}

void UnlistSlot(ClientSlot& slot)
{
    if (!slot.listed)
        return;
    // No predecessor means the slot is the head, so the head itself must move on.
    if (slot.prev != nullptr)
        slot.prev->next = slot.next;
    else
        g_slots = slot.next;
    if (slot.next != nullptr)
        slot.next->prev = slot.prev;
    slot.prev = slot.next = nullptr;
    slot.listed = false;
}

void CloseSlotClient(ClientSlot& slot)
{
    if (slot.client == nullptr)
        return;
    // Closing an active client deactivates it first, ends its threads and
    // unregisters its ports; after its server's end it frees what is left.
    jack_client_close(slot.client);
    // Cleared so that a later close, by the sink or by another OpenClient sweep, does nothing.
    slot.client = nullptr;
}

jack_client_t* OpenClient(const char* name)
{
    // A closed slot stays listed with its flag set; later sweeps pass over it because its client
    // is null.
    for (ClientSlot* slot = g_slots; slot != nullptr; slot = slot->next)
        if (slot->serverGone.load())
            CloseSlotClient(*slot);
    jack_status_t status{};
    return jack_client_open(name, JackNoStartServer, &status);
}

std::string ClientName(const char* fullName, const char* shortName)
{
    const std::string full = fullName != nullptr ? fullName : "";
    if (shortName != nullptr) {
        const size_t shortLength = std::strlen(shortName);
        // For "a:b:out_1" with short name "out_1", the colon is expected at index 9 - 5 - 1 = 3,
        // which leaves "a:b"; cutting at the first colon would give "a".
        if (shortLength > 0 && full.size() > shortLength &&
            full.compare(full.size() - shortLength, shortLength, shortName) == 0 &&
            full[full.size() - shortLength - 1] == ':')
            return full.substr(0, full.size() - shortLength - 1);
    }
    // With no colon, find returns npos and the whole name is kept.
    return full.substr(0, full.find(':'));
}

namespace {

struct PortListFree {
    void operator()(const char** names) const { jack_free(names); }
};

} // namespace

std::vector<JackDevice> GetJackDevices(jack_client_t* client)
{
    // Audio ports that take sound to the outside world: a sound card's
    // playback channels.
    std::unique_ptr<const char*, PortListFree> names(
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput));
    std::vector<PlaybackPort> ports;
    // The array ends with a null entry, and is itself null when no port matches.
    for (const char** name = names.get(); name != nullptr && *name != nullptr; ++name) {
        const jack_port_t* port = jack_port_by_name(client, *name);
        // A port can vanish between the listing and this lookup; its null then sends ClientName to
        // the first-colon rule.
        ports.push_back(PlaybackPort{*name, ClientName(*name, port != nullptr ? jack_port_short_name(port) : nullptr)});
    }
    return GroupPlaybackPorts(ports);
}

bool ResolveDevice(const std::vector<JackDevice>& devices, AkUInt32 deviceId, JackDevice& out)
{
    const bool anyDevice = IsNoDeviceId(deviceId);
    for (const JackDevice& device : devices) {
        if (anyDevice ? device.isDefault : device.stableId == deviceId) {
            out = device;
            return true;
        }
    }
    // An identifier that matches nothing leaves `out` untouched and does not fall back to the
    // default.
    return false;
}

AKRESULT FillDeviceList(const std::vector<JackDevice>& devices, AkUInt32& io_count, AkDeviceDescription* out)
{
    return ::FillDeviceList(devices, io_count, out, [](const JackDevice& device, AkDeviceDescription& record) {
        record.idDevice = device.stableId;
        SetDeviceName(record, device.clientName.c_str());
        record.deviceStateMask = AkDeviceState_Active;
        record.isDefaultDevice = device.isDefault;
    });
}

} // namespace jackaudio
