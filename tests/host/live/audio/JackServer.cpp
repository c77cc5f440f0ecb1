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

std::string uniqueName() {
    static std::atomic<int> count{0};
    return "kvxtest-" + std::to_string(getpid()) + "-" + std::to_string(count++);
}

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
    try {
        const int sweeper = launch();
        waitReady(sweeper);
        ::kill(sweeper, SIGTERM);
        if (!endWithin(sweeper, 5000)) {
            ::kill(sweeper, SIGKILL);
            waitpid(sweeper, nullptr, 0);
        }
    } catch (...) {
    }
}

int JackServer::launch() {
    const std::string program = findProgram("jackd");
    if (program.empty()) throw std::runtime_error("no jackd on the PATH; scripts/install-deps installs it");
    const std::vector<std::string> args = {program, "--no-realtime", "--silent",
                                           // A busy machine can hold a client up for more than
                                           // the default half second; it is not dropped for it.
                                           "--timeout", "10000", "-n", name_, "-d", "dummy", "-r",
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
void JackServer::sweepFiles() const {
    const std::string own = "jack_" + name_ + "_", semaphore = "_" + name_ + "_";
    for (const std::string& entry : ScratchFolder::entriesOf("/dev/shm")) {
        const bool ours = entry.rfind(own, 0) == 0 ||
                          (entry.rfind("jack_sem.", 0) == 0 && entry.find(semaphore) != std::string::npos);
        if (ours) unlink(("/dev/shm/" + entry).c_str());
    }
}

void JackServer::waitReady(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (pid == pid_) pid_ = -1;
            throw std::runtime_error("jackd ended before it was ready:\n" + log());
        }
        if (jack_client_t* probe = openTestClient(name_, "kvxtest-probe")) {
            jack_client_close(probe);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("jackd did not accept clients within 10 s:\n" + log());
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
