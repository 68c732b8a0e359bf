// A private JACK server for tests: jackd with the dummy back end (it keeps
// real time without a sound card), under a name unique to this process, so
// that test programs run side by side never share a server. Start points
// libjack's clients in this process (the plug-in's too) at it through the
// environment and forbids them to start a server of their own.
//
// The dummy back end reports xruns whenever the machine is too busy to keep
// its pace; tests must not fail on xruns alone.
#pragma once

#include <sys/types.h>

#include <string>

namespace jack_test {

struct ServerSettings {
    unsigned rate = 48000;
    unsigned period = 256;
    // The "system" client's physical playback ports (system:playback_1 ...).
    unsigned playbackPorts = 8;
};

class JackTestServer {
public:
    explicit JackTestServer(ServerSettings settings = {});
    ~JackTestServer(); // stops the server
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    // Starts jackd (realtime first; without realtime scheduling when that
    // does not come up), sets JACK_DEFAULT_SERVER to its name and
    // JACK_NO_START_SERVER=1, and waits up to 10 s until a client connects.
    // False when no server came up (Log() tells why).
    bool Start();
    // SIGTERM, then SIGKILL if the server has not ended within 5 s. Does
    // nothing when no server runs. The environment keeps naming the stopped
    // server, so clients opened later fail instead of reaching another one.
    void Stop();

    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    const std::string& Name() const { return m_name; }
    const ServerSettings& Settings() const { return m_settings; }
    // Whether the running server schedules its clients in realtime.
    bool Realtime() const { return m_realtime; }
    // Asks the running server for another period size through a client of
    // its own; true when the server took it (every client is told first).
    bool SetBufferSize(unsigned frames);
    // What jackd wrote to stdout and stderr.
    std::string Log() const;

    // Whether a client can connect to the server the environment names,
    // never starting one.
    static bool ServerAnswers();

private:
    bool Launch(bool realtime);
    bool WaitUntilUp();

    ServerSettings m_settings;
    std::string m_name;
    std::string m_logPath;
    pid_t m_pid = -1;
    bool m_realtime = false;
};

} // namespace jack_test
