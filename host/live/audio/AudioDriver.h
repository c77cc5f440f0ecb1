// AudioDriver: how the live host gets its periods, behind one small interface so that the
// engine knows no audio server. JackDriver plays through a JACK server; DummyDriver runs
// the same callback on a clock of its own, for machines without sound and for tests.
//
// Life of a driver, all calls from the host's main thread (never from the callback):
// open (ports made, rate and period known), start (periods flow to the callback on the
// driver's audio thread), pollEvents as often as the host likes, stop, close. stop and
// close may be called at any point, twice, and after the server went away; the destructor
// calls both.
//
// The callback's life is the driver's business, so that no order of declarations or of
// destruction can leave the audio thread calling into a dead object: start() takes a share
// of the callback, and the driver lets go of it only in stop(), once no period is inside
// it and none will start. stop() has no time-out that returns anyway: a period that does
// not end (a server or a module that hangs) keeps stop() waiting, and the driver says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AudioPeriod.h"
#include "DriverEvent.h"

namespace kvxhost::live::audio {

struct AudioDriverConfig {
    std::string clientName = "kvxhost";  // how the server lists the host
    // Port names, in the order of the period's buffers and of MidiInputEvent::port. Names
    // must be non-empty and unique among all of the client's ports.
    std::vector<std::string> audioInputs, audioOutputs, midiInputs;
    // Connect the audio outputs to the system's playback ports, when there are any.
    bool connectOutputs = true;
    // The clock of a driver that runs its own (DummyDriver); a server's driver takes the
    // server's and reports it through sampleRate() and periodFrames().
    int32_t sampleRate = 48000;
    int32_t periodFrames = 256;
    // The most MIDI messages one period carries, all inputs together; more are dropped
    // and reported (DriverEventKind::midiDropped).
    int32_t midiEventCapacity = 1024;
    // [main thread] What a stop() kept waiting for a period says, every few seconds while
    // it waits. Empty: the standard error stream.
    std::function<void(const std::string&)> say;
};

// A driver that cannot open or start; the message is meant for the user as it stands.
class AudioDriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioDriver {
public:
    virtual ~AudioDriver() = default;

    // What the status line calls it: "JACK", "dummy".
    virtual const char* name() const = 0;

    // Makes the ports. Throws AudioDriverError saying what is wrong and what to do.
    virtual void open(const AudioDriverConfig& config) = 0;
    // The clock, known once open: Hz, and frames per period.
    virtual int32_t sampleRate() const = 0;
    virtual int32_t periodFrames() const = 0;

    // Starts calling callback->process once per period, from the driver's audio thread, and
    // keeps the callback alive until stop(). Throws AudioDriverError (and keeps nothing).
    virtual void start(std::shared_ptr<AudioCallback> callback) = 0;
    // Returns once the callback is no longer running and will not be called again, however
    // long that takes; then lets go of the callback.
    virtual void stop() noexcept = 0;
    // Stops, removes the ports and lets go of the server.
    virtual void close() noexcept = 0;

    // What happened since the last poll (never blocks; the audio thread takes no lock to
    // report it).
    virtual std::vector<DriverEvent> pollEvents() = 0;
};

// Throws AudioDriverError when the configuration cannot be opened by any driver: a port
// without a name, two ports of one name, a client without a name, a rate, period or MIDI
// capacity out of range.
void checkConfig(const AudioDriverConfig& config);

// [main thread] For a driver's stop(): returns once done() holds, looking every
// millisecond. After two seconds, and every five after that, tells `say` (or stderr) that
// it still waits for `what`. Never gives up: returning early would let the caller destroy
// what a running period uses.
void waitUntilDone(const std::function<bool()>& done, const std::string& what,
                   const std::function<void(const std::string&)>& say) noexcept;

}  // namespace kvxhost::live::audio
