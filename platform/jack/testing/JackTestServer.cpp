#include "JackTestServer.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace jack_test {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> g_serverCount{0};

// The jackd found on PATH, or Debian's.
std::string FindJackd()
{
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/jackd";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return "/usr/bin/jackd";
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

} // namespace

JackTestServer::JackTestServer(ServerSettings settings) : m_settings(settings)
{
    m_name = "vantrel-test-" + std::to_string(getpid()) + "-" + std::to_string(g_serverCount.fetch_add(1));
    m_logPath = TempDir() + "/" + m_name + ".log";
}

JackTestServer::~JackTestServer()
{
    Stop();
    std::remove(m_logPath.c_str());
}

bool JackTestServer::Start()
{
    if (Running())
        return true;
    // Every client of this process, the plug-in's included, goes to this
    // server and never starts one.
    setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (Launch(true) && WaitUntilUp())
        return true;
    Stop();
    // Realtime scheduling may be refused here: the same server without it.
    return Launch(false) && WaitUntilUp();
}

bool JackTestServer::Launch(bool realtime)
{
    const std::string jackd = FindJackd();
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
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's environment: ours, and no request to a desktop session's
    // device reservation service (there is no sound card to reserve).
    std::string noReservation = "JACK_NO_AUDIO_RESERVATION=1";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "JACK_NO_AUDIO_RESERVATION=", 26) != 0)
            envp.push_back(*e);
    envp.push_back(noReservation.data());
    envp.push_back(nullptr);

    const int log = open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent has threads.
        // The server dies with the thread that started it, so a test that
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
    if (pid < 0)
        return false;
    m_pid = pid;
    m_realtime = realtime;
    return true;
}

bool JackTestServer::WaitUntilUp()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    auto lastTry = Clock::now() - std::chrono::seconds(1);
    const std::string socket = ServerSocket(m_name);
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
                jack_client_close(probe);
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void JackTestServer::Stop()
{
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
    jack_status_t status{};
    jack_client_t* control = jack_client_open("vantrel-test-control", JackNoStartServer, &status);
    if (control == nullptr)
        return false;
    const bool done = jack_set_buffer_size(control, frames) == 0;
    jack_client_close(control);
    return done;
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

} // namespace jack_test
