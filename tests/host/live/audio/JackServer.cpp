#include "JackServer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kvx_test {

namespace {

void quiet(const char*) {}

const char kTestPrefix[] = "kvxtest-";

std::string uniqueName() {
    static std::atomic<int> count{0};
    return kTestPrefix + std::to_string(getpid()) + "-" + std::to_string(count++);
}

struct Registration {
    int pid;
    std::string server;  // for another user's server, its whole entry
    bool mine;
};

// The servers JACK's registry holds. Its layout: six 32-bit header fields
// (magic "JACK", protocol, type, size, header length, entry length), then eight entries
// of a pid and the name "jack-<uid>:<server>:". Anything else is left alone.
std::vector<Registration> registeredServers() {
    std::vector<Registration> found;
    const std::string bytes = readFile("/dev/shm/jack-shm-registry");
    constexpr size_t kFields = 6, kServers = 8;
    if (bytes.size() < kFields * 4) return found;
    uint32_t header[kFields];
    std::memcpy(header, bytes.data(), sizeof header);
    if (header[0] != 0x4a41434bu || header[4] <= sizeof header || header[4] > bytes.size()) return found;
    const size_t entry = (header[4] - sizeof header) / kServers;
    if (entry <= sizeof(int32_t)) return found;
    const std::string owner = "jack-" + std::to_string(getuid()) + ":";
    for (size_t i = 0; i < kServers; ++i) {
        const char* at = bytes.data() + sizeof header + i * entry;
        int32_t pid = 0;
        std::memcpy(&pid, at, sizeof pid);
        const std::string name(at + sizeof pid, strnlen(at + sizeof pid, entry - sizeof pid));
        if (pid <= 0 || name.empty()) continue;
        if (name.rfind(owner, 0) == 0 && name.back() == ':')
            found.push_back({pid, name.substr(owner.size(), name.size() - owner.size() - 1), true});
        else
            found.push_back({pid, name, false});
    }
    return found;
}

bool processLives(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

jack_client_t* openTestClient(const std::string& serverName, const std::string& clientName) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    return jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, serverName.c_str());
}

JackServer::JackServer(int32_t sampleRate, int32_t periodFrames)
    : name_(uniqueName()), sampleRate_(sampleRate), periodFrames_(periodFrames) {
    reclaimDeadTestServers();
    pid_ = launch();
    try {
        waitReady(pid_);
    } catch (...) {
        kill(SIGKILL);
        throw;
    }
}

JackServer::~JackServer() {
    if (pid_ > 0) kill(SIGTERM);
    sweepFiles();
    if (!leftShared_) return;
    // A server that was killed leaves its shared memory segments (about 100 MB) behind;
    // the next server to start frees those of dead servers. Start one briefly, so that a
    // killed server of ours costs the machine nothing.
    restartAndStop(name_);
}

// Starting a server under a dead server's name takes over its registry entry and frees
// its shared memory; ending it in order then gives the entry back.
void JackServer::restartAndStop(const std::string& name) {
    try {
        const int sweeper = launch(name);
        try {
            waitReady(sweeper, name);
        } catch (...) {
            ::kill(sweeper, SIGKILL);
            waitpid(sweeper, nullptr, 0);
            throw;
        }
        ::kill(sweeper, SIGTERM);
        if (!endWithin(sweeper, 5000)) {
            ::kill(sweeper, SIGKILL);
            waitpid(sweeper, nullptr, 0);
        }
    } catch (...) {
    }
    sweepFiles(name);
}

// Only servers of our tests, and only dead ones: a live server, or another program's,
// is never touched.
void JackServer::reclaimDeadTestServers() {
    // The files first, then the registry: a server that has files by now is registered.
    std::vector<std::string> named;
    const std::string socketStart = "jack_", semaphoreStart = "jack_sem." + std::to_string(getuid()) + "_";
    for (const std::string& entry : ScratchFolder::entriesOf("/dev/shm")) {
        for (const std::string& start : {semaphoreStart, socketStart}) {
            if (entry.rfind(start + kTestPrefix, 0) != 0) continue;
            const size_t end = entry.find('_', start.size());
            if (end != std::string::npos) named.push_back(entry.substr(start.size(), end - start.size()));
            break;
        }
    }
    std::vector<std::string> live;
    for (const Registration& r : registeredServers()) {
        if (!r.mine || r.server.rfind(kTestPrefix, 0) != 0) continue;
        if (processLives(r.pid))
            live.push_back(r.server);
        else
            restartAndStop(r.server);
    }
    // Files of a test server no longer registered at all: nothing else will clear them.
    for (const std::string& name : named)
        if (std::find(live.begin(), live.end(), name) == live.end()) sweepFiles(name);
}

std::vector<std::string> registeredServerNames() {
    std::vector<std::string> names;
    for (const Registration& r : registeredServers()) names.push_back(r.server);
    return names;
}

int JackServer::launch(const std::string& name) const {
    const std::string program = findProgram("jackd");
    if (program.empty()) throw std::runtime_error("no jackd on the PATH; scripts/install-deps installs it");
    const std::vector<std::string> args = {program, "--no-realtime", "--silent",
                                           // A busy machine can hold a client up for more than
                                           // the default half second; it is not dropped for it.
                                           "--timeout", "10000", "-n", name, "-d", "dummy", "-r",
                                           std::to_string(sampleRate_), "-p", std::to_string(periodFrames_)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string logPath = folder_.file("jackd.log");
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("could not write " + logPath);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server ends with the test program, even one that crashed or was killed, so
        // that no server of a test outlives it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(log);
    if (pid < 0) throw std::runtime_error("could not start jackd: fork failed");
    return pid;
}

std::string JackServer::findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/" + name;
        if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}

// The files a server and its clients keep in /dev/shm carry the server's name; a server
// that did not end in order, or ended under a connected client, leaves some behind.
void JackServer::sweepFiles(const std::string& name) {
    const std::string own = "jack_" + name + "_", semaphore = "_" + name + "_";
    for (const std::string& entry : ScratchFolder::entriesOf("/dev/shm")) {
        const bool ours = entry.rfind(own, 0) == 0 ||
                          (entry.rfind("jack_sem.", 0) == 0 && entry.find(semaphore) != std::string::npos);
        if (ours) unlink(("/dev/shm/" + entry).c_str());
    }
}

void JackServer::waitReady(int pid, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (pid == pid_) pid_ = -1;
            throw std::runtime_error("jackd ended before it was ready:\n" + log() + whyNotReady());
        }
        if (jack_client_t* probe = openTestClient(name, "kvxtest-probe")) {
            jack_client_close(probe);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("jackd did not accept clients within 10 s:\n" + log() + whyNotReady());
}

// jackd --silent does not say that its registry is full; the registry does.
std::string JackServer::whyNotReady() const {
    const std::vector<Registration> servers = registeredServers();
    if (servers.size() < 8) return {};
    std::string says = "JACK's registry of servers is full:";
    for (const Registration& r : servers)
        says += "\n  " + r.server + " (pid " + std::to_string(r.pid) + (processLives(r.pid) ? ", running)" : ", gone)");
    return says + "\n";
}

bool JackServer::endWithin(int pid, int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += 5) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void JackServer::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    if (!endWithin(pid_, 5000)) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        leftShared_ = true;
    }
    if (signal == SIGKILL) leftShared_ = true;
    pid_ = -1;
}

std::string JackServer::log() const { return readFile(folder_.file("jackd.log")); }

}  // namespace kvx_test
