#include "JackTestServer.h"

#include <jack/jack.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace jack_test {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> g_serverCount{0};

// The program `name` found on PATH, or Debian's /usr/bin/`name`.
std::string FindProgram(const std::string& name)
{
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return "/usr/bin/" + name;
}

std::string TempDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// The socket jackd listens on once it accepts clients (in libjack's
// directory for shared objects).
std::string ServerSocket(const std::string& name)
{
    return "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
}

// The environment for a child: ours, without the variables named in `drop`,
// with `add` ("NAME=value" each) on top.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& drop, const std::vector<std::string>& add)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || name == d;
        for (const std::string& a : add)
            dropped = dropped || name == a.substr(0, a.find('='));
        if (!dropped)
            env.push_back(entry);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Forks and runs `args` with `env`, its stdout and stderr appended to
// `logPath`, killed when the thread that started it ends. The child's id, or
// -1.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, const std::string& logPath)
{
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        // The child dies with the thread that started it, so a test that
        // crashes leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = log >= 0 ? log : open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (log >= 0)
        close(log);
    return pid;
}

// The configuration of a headless PipeWire daemon for tests: the protocol,
// the node and link factories, and the metadata objects (the settings through
// which a test forces the quantum come with the daemon); no session manager,
// so nothing links or moves a client's ports but the clients themselves. A
// timer drives the graph, as jackd's dummy back end does. With ports, a null
// sink "system" whose input ports, in DSP mode with channels of no position,
// JACK clients see as system:playback_1 ... flagged physical and terminal,
// like a sound card's on jackd.
std::string PipeWireConfig(const ServerSettings& settings)
{
    const unsigned rate = settings.rate;
    const unsigned quantum = settings.period;
    // PipeWire's own limits, widened to hold the quantum asked for.
    const unsigned minQuantum = std::min(32u, quantum);
    const unsigned maxQuantum = std::max(2048u, quantum);
    std::ostringstream text;
    text << "context.properties = {\n"
         // A daemon: it listens on pipewire-0 in its runtime folder.
         << "    core.daemon = true\n"
         << "    core.name = pipewire-0\n"
         << "    default.clock.rate = " << rate << "\n"
         << "    default.clock.allowed-rates = [ " << rate << " ]\n"
         << "    default.clock.quantum = " << quantum << "\n"
         << "    default.clock.min-quantum = " << minQuantum << "\n"
         << "    default.clock.max-quantum = " << maxQuantum << "\n"
         << "    support.dbus = false\n"
         << "    log.level = 2\n"
         << "}\n"
         << "context.spa-libs = {\n"
         << "    audio.convert.* = audioconvert/libspa-audioconvert\n"
         << "    support.* = support/libspa-support\n"
         << "}\n"
         << "context.modules = [\n"
         // Realtime scheduling where the system allows it; without it elsewhere.
         << "    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }\n"
         << "    { name = libpipewire-module-protocol-native }\n"
         << "    { name = libpipewire-module-metadata }\n"
         << "    { name = libpipewire-module-spa-node-factory }\n"
         << "    { name = libpipewire-module-client-node }\n"
         << "    { name = libpipewire-module-access args = { } }\n"
         << "    { name = libpipewire-module-adapter }\n"
         << "    { name = libpipewire-module-link-factory }\n"
         << "]\n"
         << "context.objects = [\n"
         << "    { factory = metadata args = { metadata.name = default } }\n"
         << "    { factory = spa-node-factory\n"
         << "      args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }\n";
    if (settings.playbackPorts > 0) {
        text << "    { factory = adapter\n"
             << "      args = {\n"
             << "        factory.name = support.null-audio-sink\n"
             << "        node.name = system\n"
             << "        node.description = system\n"
             << "        media.class = Audio/Sink\n"
             << "        audio.position = [";
        for (unsigned c = 0; c < settings.playbackPorts; ++c)
            text << " AUX" << c;
        text << " ]\n"
             << "        adapter.auto-port-config = { mode = dsp monitor = false control = false position = unknown }\n"
             << "      }\n"
             << "    }\n";
    }
    text << "]\n";
    return text.str();
}

} // namespace

ServerKind ServerKindFromEnvironment()
{
    const char* kind = std::getenv("VANTREL_TEST_JACK_SERVER");
    return kind != nullptr && std::strcmp(kind, "pipewire") == 0 ? ServerKind::PipeWire : ServerKind::Jackd;
}

const char* ServerKindName(ServerKind kind)
{
    return kind == ServerKind::PipeWire ? "pipewire" : "jackd";
}

bool LibjackIsPipeWires()
{
    // The libjack the dynamic linker chose for this process, by its file.
    void* handle = dlopen("libjack.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    link_map* map = nullptr;
    const bool known = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr;
    const bool pipewire = known && std::strstr(map->l_name, "/pipewire-") != nullptr;
    dlclose(handle);
    return pipewire;
}

JackTestServer::JackTestServer(ServerSettings settings, ServerKind kind) : m_kind(kind), m_settings(settings)
{
    m_name = "vantrel-test-" + std::to_string(getpid()) + "-" + std::to_string(g_serverCount.fetch_add(1));
    if (m_kind == ServerKind::PipeWire) {
        // A fresh folder: the daemon's socket, its configuration and its log.
        std::string dir = TempDir() + "/" + m_name + "-XXXXXX";
        if (mkdtemp(dir.data()) != nullptr)
            m_dir = dir;
    }
    m_logPath = m_dir.empty() ? TempDir() + "/" + m_name + ".log" : m_dir + "/server.log";
}

JackTestServer::~JackTestServer()
{
    Stop();
    std::remove(m_logPath.c_str());
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool JackTestServer::Start()
{
    if (Running())
        return true;
    // Every client of this process, the plug-in's included, goes to this
    // server and never starts one.
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (m_kind == ServerKind::PipeWire) {
        if (m_dir.empty())
            return false;
        // PipeWire's libjack finds the daemon's socket in the runtime folder.
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        unsetenv("PIPEWIRE_REMOTE");
        if (!LibjackIsPipeWires()) {
            std::ofstream(m_logPath, std::ios::app)
                << "this process loaded jackd's libjack, which cannot reach PipeWire: start it with PipeWire's "
                   "libjack first on the library path (pw-jack, or LD_LIBRARY_PATH=/usr/lib/<arch>/pipewire-0.3/jack)\n";
            return false;
        }
        if (LaunchPipeWire() && WaitUntilUp() && OpenControlClient())
            return true;
        Stop();
        return false;
    }
    if (Launch(true) && WaitUntilUp())
        return true;
    Stop();
    // Realtime scheduling may be refused here: the same server without it.
    return Launch(false) && WaitUntilUp();
}

bool JackTestServer::Launch(bool realtime)
{
    const std::string jackd = FindProgram("jackd");
    const std::string rate = std::to_string(m_settings.rate);
    const std::string period = std::to_string(m_settings.period);
    const std::string ports = std::to_string(m_settings.playbackPorts);
    // Server options come before -d; the dummy driver's after it.
    std::vector<std::string> args = {jackd, "-n", m_name};
    if (!realtime)
        args.push_back("-r");
    for (const std::string& a : {std::string("-d"), std::string("dummy"), std::string("-r"), rate, std::string("-p"),
                                 period, std::string("-P"), ports, std::string("-C"), std::string("0")})
        args.push_back(a);
    // The child's environment: ours, and no request to a desktop session's
    // device reservation service (there is no sound card to reserve).
    const pid_t pid = Spawn(args, ChildEnvironment({}, {"JACK_NO_AUDIO_RESERVATION=1"}), m_logPath);
    if (pid < 0)
        return false;
    m_pid = pid;
    m_realtime = realtime;
    return true;
}

bool JackTestServer::LaunchPipeWire()
{
    const std::string configPath = m_dir + "/pipewire.conf";
    {
        std::ofstream config(configPath);
        config << PipeWireConfig(m_settings);
        if (!config)
            return false;
    }
    // The daemon's runtime folder is ours; nothing points it elsewhere.
    const pid_t pid = Spawn({FindProgram("pipewire"), "-c", configPath},
                            ChildEnvironment({"PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "PIPEWIRE_CONFIG_DIR"},
                                             {"XDG_RUNTIME_DIR=" + m_dir}),
                            m_logPath);
    if (pid < 0)
        return false;
    m_pid = pid;
    return true;
}

bool JackTestServer::WaitUntilUp()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto lastTry = Clock::now() - std::chrono::seconds(1);
    const std::string socket = m_kind == ServerKind::PipeWire ? m_dir + "/pipewire-0" : ServerSocket(m_name);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        // libjack complains on stderr about every refused connection: try
        // once the socket exists, or once a second should it live elsewhere.
        struct stat st;
        if (stat(socket.c_str(), &st) == 0 || Clock::now() - lastTry >= std::chrono::seconds(1)) {
            lastTry = Clock::now();
            jack_status_t openStatus{};
            jack_client_t* probe = jack_client_open("vantrel-test-probe", JackNoStartServer, &openStatus);
            if (probe != nullptr) {
                m_realtime = jack_is_realtime(probe) != 0;
                // PipeWire makes the sink's ports once the daemon runs:
                // up means they are there too.
                bool portsThere = true;
                if (m_kind == ServerKind::PipeWire && m_settings.playbackPorts > 0) {
                    const char** ports = jack_get_ports(probe, "^system:playback_", JACK_DEFAULT_AUDIO_TYPE,
                                                        JackPortIsInput | JackPortIsPhysical);
                    size_t count = 0;
                    for (const char** p = ports; p != nullptr && *p != nullptr; ++p)
                        ++count;
                    jack_free(ports);
                    portsThere = count == m_settings.playbackPorts;
                }
                jack_client_close(probe);
                if (portsThere)
                    return true;
                lastTry = Clock::now() - std::chrono::seconds(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void JackTestServer::Stop()
{
    // The tests' own client leaves while the server can still see it go.
    CloseControlClient();
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

bool JackTestServer::SetBufferSize(unsigned frames)
{
    if (!Running())
        return false;
    if (m_kind == ServerKind::PipeWire)
        return RunPipeWireTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)}) &&
               (frames == 0 || WaitForPeriod(frames));
    jack_status_t status{};
    jack_client_t* control = jack_client_open("vantrel-test-control", JackNoStartServer, &status);
    if (control == nullptr)
        return false;
    const bool done = jack_set_buffer_size(control, frames) == 0;
    jack_client_close(control);
    return done;
}

bool JackTestServer::RunPipeWireTool(const std::vector<std::string>& args)
{
    std::vector<std::string> command = args;
    command[0] = FindProgram(args[0]);
    {
        std::ofstream log(m_logPath, std::ios::app);
        log << "$";
        for (const std::string& a : args)
            log << " " << a;
        log << "\n";
    }
    const pid_t pid = Spawn(command, ChildEnvironment({"PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"}, {"XDG_RUNTIME_DIR=" + m_dir}),
                            m_logPath);
    if (pid < 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int JackTestServer::ControlProcess(jack_nframes_t frames, void* arg)
{
    static_cast<JackTestServer*>(arg)->m_lastPeriod.store(frames, std::memory_order_release);
    return 0;
}

bool JackTestServer::OpenControlClient()
{
    // Opened before any test asks for a latency of its own: this client asks
    // for none, so it never sways the graph's quantum.
    jack_status_t status{};
    m_control = jack_client_open("vantrel-test-control", JackNoStartServer, &status);
    if (m_control == nullptr)
        return false;
    if (jack_set_process_callback(m_control, &JackTestServer::ControlProcess, this) == 0 &&
        jack_activate(m_control) == 0)
        return true;
    CloseControlClient();
    return false;
}

void JackTestServer::CloseControlClient()
{
    if (m_control == nullptr)
        return;
    jack_deactivate(m_control);
    jack_client_close(m_control);
    m_control = nullptr;
}

bool JackTestServer::WaitForPeriod(unsigned frames)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (m_lastPeriod.load(std::memory_order_acquire) != frames) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string JackTestServer::Log() const
{
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool JackTestServer::ServerAnswers()
{
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("vantrel-test-probe", JackNoStartServer, &status);
    if (probe == nullptr)
        return false;
    jack_client_close(probe);
    return true;
}

ClientLatencyRequest::ClientLatencyRequest(unsigned frames, unsigned rate)
{
    if (const char* previous = std::getenv("PIPEWIRE_LATENCY"))
        m_previous = previous;
    setenv("PIPEWIRE_LATENCY", (std::to_string(frames) + "/" + std::to_string(rate)).c_str(), 1);
}

ClientLatencyRequest::~ClientLatencyRequest()
{
    if (m_previous)
        setenv("PIPEWIRE_LATENCY", m_previous->c_str(), 1);
    else
        unsetenv("PIPEWIRE_LATENCY");
}

} // namespace jack_test
