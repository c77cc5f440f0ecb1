// AudioDriver: how the live host gets its periods, behind one small interface so that the
// engine knows no audio server. JackDriver plays through a JACK server; DummyDriver runs
// the same callback on a clock of its own, for machines without sound and for tests.
//
// Life of a driver, all calls from the host's main thread (never from the callback):
// open (ports made, rate and period known), start (periods flow to the callback on the
// driver's audio thread), pollEvents as often as the host likes, stop, close. stop and
// close may be called at any point, twice, and after the server went away; the destructor
// calls both.
#pragma once

#include <cstdint>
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

    // Starts calling callback.process once per period, from the driver's audio thread.
    // The callback must outlive stop(). Throws AudioDriverError.
    virtual void start(AudioCallback& callback) = 0;
    // Returns once the callback is no longer running and will not be called again.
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

}  // namespace kvxhost::live::audio
