// JackServer: a JACK server of a test's own, `jackd --no-realtime` on the dummy back end
// under a name no other test uses, so that tests need no sound card and never meet a
// server the machine runs. The constructor returns once a client can connect; the
// destructor stops the server whatever the test did, and clears what a killed server
// leaves in shared memory. Should the test program itself end abruptly, the server gets
// SIGTERM from the kernel.
//
// JACK keeps a registry of at most eight servers in /dev/shm and frees an entry only when
// a server of the same name starts again or ends in order; a test program killed with its
// server (a time-out, a machine stopped) leaves its entry for good, and on a machine kept
// between runs eight of them make every later server fail ("Too many servers already
// active"). So before starting, each test server first restarts, briefly, every dead
// test server the registry still names.
#pragma once

#include <jack/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Subprocess.h"

namespace kvx_test {

class JackServer {
public:
    // Throws std::runtime_error, with the server's output, when it does not come up.
    explicit JackServer(int32_t sampleRate = 48000, int32_t periodFrames = 256);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // The server's name, for JackDriver or jack_client_open.
    const std::string& name() const { return name_; }
    // For programs the test starts: JACK clients find the server through it.
    std::string environment() const { return "JACK_DEFAULT_SERVER=" + name_; }

    // Sends the signal and waits until the server has ended (SIGTERM: it tells its
    // clients; SIGKILL: they find out for themselves).
    void kill(int signal);
    // What the server has printed so far.
    std::string log() const;

    // The program's path on the PATH, or empty.
    static std::string findProgram(const std::string& name);

private:
    int launch() const { return launch(name_); }  // the pid
    int launch(const std::string& name) const;
    void reclaimDeadTestServers();
    void restartAndStop(const std::string& name);
    std::string whyNotReady() const;

    void sweepFiles() const { sweepFiles(name_); }
    static void sweepFiles(const std::string& name);
    void waitReady(int pid) { waitReady(pid, name_); }
    void waitReady(int pid, const std::string& name);
    static bool endWithin(int pid, int milliseconds);

    std::string name_;
    ScratchFolder folder_;
    int32_t sampleRate_, periodFrames_;
    int pid_ = -1;
    bool leftShared_ = false;  // ended without clearing its shared memory
};

// The servers JACK's registry names for this user (another user's by their whole entry),
// running or not.
std::vector<std::string> registeredServerNames();

// Opens a client on the named server (never starting one), or null. JACK's own error
// lines are kept off the test's output.
jack_client_t* openTestClient(const std::string& serverName, const std::string& clientName);

}  // namespace kvx_test
