// JackDriver: the live host's periods from a JACK server (jackd2, or PipeWire's JACK
// layer, which serves the same library). The host's audio inputs and outputs and its MIDI
// inputs become ports of one client; the server's process callback becomes the host's
// callback, at the server's rate and period. The server's notifications (rate or period
// changed, xrun, shutdown) only set atomics that pollEvents reads.
//
// The client is closed on every path: when opening fails half way, on close, in the
// destructor, and also after the server went away. A server is never started for us: an
// absent server is an error that says how to start one or to use the dummy driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioDriver.h"
#include "DriverEventBoard.h"

namespace kvxhost::live::audio {

class JackDriver final : public AudioDriver {
public:
    // serverName: the JACK server to use; empty: JACK's choice (JACK_DEFAULT_SERVER, or "default").
    explicit JackDriver(std::string serverName = {});
    ~JackDriver() override;
    JackDriver(const JackDriver&) = delete;
    JackDriver& operator=(const JackDriver&) = delete;

    const char* name() const override { return "JACK"; }
    void open(const AudioDriverConfig& config) override;
    int32_t sampleRate() const override { return sampleRate_; }
    int32_t periodFrames() const override { return periodFrames_; }
    // Activates the client and, when asked, connects the outputs to the system's playback
    // ports: output i to playback port i, a single output to the first two (both speakers).
    void start(std::shared_ptr<AudioCallback> callback) override;
    void stop() noexcept override;
    void close() noexcept override;
    std::vector<DriverEvent> pollEvents() override;

    // The name the server gave the client (it may add a suffix when the name is taken).
    const std::string& clientName() const { return clientName_; }
    // Full names of the client's ports, in the configuration's order.
    const std::vector<std::string>& portNames() const { return portNames_; }
    // What start() connected ("kvxhost:out -> system:playback_1"), and what it could not.
    const std::vector<std::string>& connections() const { return connections_; }
    const std::vector<std::string>& warnings() const { return warnings_; }
    // [any thread] Periods the callback has been given since start.
    int64_t periodsRun() const noexcept { return periodsRun_.load(std::memory_order_acquire); }

private:
    struct Jack;  // what is typed by the JACK headers

    int process(uint32_t frameCount) noexcept;
    void connectOutputs();

    std::string serverName_;
    std::unique_ptr<Jack> jack_;
    DriverEventBoard events_{"the JACK server"};
    std::string clientName_;
    std::vector<std::string> portNames_, connections_, warnings_;
    int32_t sampleRate_ = 0, periodFrames_ = 0;
    bool connectOutputs_ = true;
    bool active_ = false;
    std::function<void(const std::string&)> say_;
    std::shared_ptr<AudioCallback> owned_;  // from start until stop, whatever the audio thread does
    std::atomic<AudioCallback*> callback_{nullptr};
    std::atomic<int64_t> periodsRun_{0};
};

}  // namespace kvxhost::live::audio
