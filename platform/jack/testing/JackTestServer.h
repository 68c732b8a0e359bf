// A private JACK server for tests, of one of two kinds:
// - jackd with the dummy back end (it keeps real time without a sound card),
//   under a name unique to this process, so that test programs run side by
//   side never share a server;
// - a headless PipeWire daemon, reached through PipeWire's own libjack: its
//   own runtime folder (a fresh temporary one, where its socket lives), its
//   own configuration (no session manager, a timer as the graph's driver, and
//   a null sink "system" whose ports JACK clients see as the physical
//   playback ports system:playback_1 ...).
// Start points libjack's clients in this process (the plug-in's too) at it
// through the environment and forbids them to start a server of their own.
// Which libjack a process loads is settled before main: a PipeWire server is
// only reachable from a process started with PipeWire's libjack first on the
// library path (LD_LIBRARY_PATH, as pw-jack sets it; the tests' CTest
// registrations do), and Start says so when it is not.
//
// Both kinds report xruns whenever the machine is too busy to keep their
// pace; tests must not fail on xruns alone.
#pragma once

#include <sys/types.h>

#include <jack/jack.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace jack_test {

enum class ServerKind { Jackd, PipeWire };

// The kind the environment asks for: VANTREL_TEST_JACK_SERVER=pipewire, else
// jackd.
ServerKind ServerKindFromEnvironment();
// "jackd" or "pipewire".
const char* ServerKindName(ServerKind kind);
// Whether the libjack this process loaded is PipeWire's.
bool LibjackIsPipeWires();

struct ServerSettings {
    unsigned rate = 48000;
    // jackd's period; PipeWire's quantum when no client asks for another.
    unsigned period = 256;
    // The "system" client's physical playback ports (system:playback_1 ...):
    // jackd's dummy card, or PipeWire's null sink (none when 0).
    unsigned playbackPorts = 8;
};

class JackTestServer {
public:
    explicit JackTestServer(ServerSettings settings = {}, ServerKind kind = ServerKindFromEnvironment());
    ~JackTestServer(); // stops the server and removes its files
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // Starts the server, points this process's clients at it and waits up to
    // 10 s until a client connects (and, under PipeWire, sees the sink's
    // ports). jackd: realtime first, without realtime scheduling when that
    // does not come up; JACK_DEFAULT_SERVER names it, JACK_NO_START_SERVER=1.
    // PipeWire: XDG_RUNTIME_DIR names its folder (PIPEWIRE_REMOTE and
    // PIPEWIRE_RUNTIME_DIR unset). False when no server came up (Log() tells
    // why).
    bool Start();
    // SIGTERM, then SIGKILL if the server has not ended within 5 s. Does
    // nothing when no server runs. The environment keeps naming the stopped
    // server, so clients opened later fail instead of reaching another one.
    void Stop();

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    ServerKind Kind() const { return m_kind; }
    // A name unique to this server: jackd's server name.
    const std::string& Name() const { return m_name; }
    // PipeWire: the daemon's runtime folder (its socket is pipewire-0 there).
    const std::string& RuntimeDir() const { return m_dir; }
    const ServerSettings& Settings() const { return m_settings; }
    // Whether the running server schedules its clients in realtime.
    bool Realtime() const { return m_realtime; }
    // Changes the period of the running server: jackd through
    // jack_set_buffer_size on a client of its own (true when the server took
    // it; every client is told first); PipeWire by forcing the graph's
    // quantum (the settings metadata's clock.force-quantum, as
    // `pw-metadata -n settings 0 clock.force-quantum N` does; 0 lets the
    // clients' requests decide again), true once a client of the graph has
    // run a cycle of that many frames (within 5 s).
    bool SetBufferSize(unsigned frames);
    // What the server wrote to stdout and stderr (and, under PipeWire, what
    // pw-metadata did).
    std::string Log() const;

    // Whether a client can connect to the server the environment names,
    // never starting one.
    static bool ServerAnswers();

private:
    bool Launch(bool realtime);
    bool LaunchPipeWire();
    bool WaitUntilUp();
    bool RunPipeWireTool(const std::vector<std::string>& args);
    bool OpenControlClient();
    void CloseControlClient();
    bool WaitForPeriod(unsigned frames);
    static int ControlProcess(jack_nframes_t frames, void* arg);

    ServerKind m_kind;
    ServerSettings m_settings;
    std::string m_name;
    std::string m_logPath;
    std::string m_dir; // PipeWire: its runtime folder, with its configuration and log
    pid_t m_pid = -1;
    bool m_realtime = false;
    // PipeWire: a client of the tests' own, active from Start to Stop, that
    // notes the frames of each cycle it runs (the graph's period).
    jack_client_t* m_control = nullptr;
    std::atomic<unsigned> m_lastPeriod{0};
};

// The latency the JACK clients this process opens while it lives ask
// PipeWire for ("frames/rate" in PIPEWIRE_LATENCY, their node.latency), as a
// user's environment may; jackd's libjack ignores it. Restores what was there
// before when it goes.
class ClientLatencyRequest {
public:
    ClientLatencyRequest(unsigned frames, unsigned rate);
    ~ClientLatencyRequest();
    ClientLatencyRequest(const ClientLatencyRequest&) = delete;
    ClientLatencyRequest& operator=(const ClientLatencyRequest&) = delete;

private:
    std::optional<std::string> m_previous;
};

} // namespace jack_test
