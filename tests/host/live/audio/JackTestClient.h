// JackTestClient: the test's own client on a JackServer. It records what reaches its
// audio inputs, each connected to a port of the client under test, so a test can check
// what was played; and it sends MIDI from its MIDI outputs, queued by the test for the
// next period, so a test can check what the client under test receives.
#pragma once

#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SpscQueue.h"

namespace kvx_test {

struct TestMidi {
    int32_t port = 0;    // MIDI output of the test client
    int32_t offset = 0;  // frame within the period
    uint8_t size = 0;
    uint8_t bytes[3] = {};
};

class JackTestClient {
public:
    // Connects input i to recordFrom[i] (full port names) and keeps up to `capacity`
    // frames of each. Throws std::runtime_error when the server refuses.
    JackTestClient(const std::string& serverName, const std::vector<std::string>& recordFrom, int32_t midiOutputs,
                   int64_t capacity);
    ~JackTestClient();
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    // Waits until `frames` frames were recorded; false on timeout.
    bool waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const;
    // What input i recorded so far, and the server's frame time of its first frame.
    std::vector<float> recorded(size_t input) const;
    int64_t firstFrameTime() const { return firstFrameTime_; }

    // Sends up to four messages in one period, the next one to start (in the order given:
    // offsets must not decrease per output). False when the previous batch is still waiting.
    bool sendMidi(const std::vector<TestMidi>& messages);
    // Full name of MIDI output i.
    std::string midiOutputName(int32_t port) const;
    jack_client_t* handle() const { return client_; }

private:
    struct Batch {
        int32_t count = 0;
        TestMidi messages[4];
    };
    static int onProcess(uint32_t frameCount, void* arg);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> inputs_, midiOutputs_;
    std::vector<std::vector<float>> record_;
    int64_t capacity_;
    int64_t firstFrameTime_ = -1;
    std::atomic<int64_t> recordedFrames_{0};
    kvxhost::live::audio::SpscQueue<Batch> batches_{1};
};

}  // namespace kvx_test
