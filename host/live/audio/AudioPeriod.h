// AudioPeriod and AudioCallback: what an audio driver hands the live host once per
// period, and the one call it makes with it. Everything in a period is owned by the
// driver and valid only during the call: the callback copies what it keeps.
#pragma once

#include <cstdint>

namespace kvxhost::live::audio {

// One MIDI message received in the period.
struct MidiInputEvent {
    int32_t frameOffset = 0;         // from the period's first frame: 0 .. frameCount - 1
    int32_t port = 0;                // index into AudioDriverConfig::midiInputs
    const uint8_t* bytes = nullptr;  // the whole message (status byte first)
    int32_t size = 0;
};

struct AudioPeriod {
    int32_t frameCount = 0;  // never more than the driver's periodFrames() at start()
    int32_t sampleRate = 0;  // Hz
    // The driver clock's frame at the period's first frame: JACK's frame time (widened to
    // 64 bits), the dummy clock's frames since start(). Consecutive periods of one run
    // differ by the earlier one's frameCount unless frames were lost (an xrun); never less.
    int64_t frameTime = 0;
    const float* const* inputs = nullptr;  // inputCount buffers of frameCount samples
    int32_t inputCount = 0;
    float* const* outputs = nullptr;       // outputCount buffers of frameCount samples, silent
    int32_t outputCount = 0;               // on entry: what the callback leaves is silence
    const MidiInputEvent* midi = nullptr;  // midiCount events over every MIDI input,
    int32_t midiCount = 0;                 // in frame order
};

// The live host's side of a driver.
class AudioCallback {
public:
    // [audio thread] Once per period, one call at a time. No allocation, lock, blocking
    // system call, I/O or exception: everything it needs is sized before start().
    virtual void process(const AudioPeriod& period) noexcept = 0;

protected:
    ~AudioCallback() = default;  // owned through shared_ptr, which deletes the derived object
};

}  // namespace kvxhost::live::audio
