// MidiSink: where the live window's typing keyboard sends the MIDI 1.0 messages it makes;
// the live engine routes them to the patch's MIDI inputs. [UI thread]
#pragma once

#include <cstdint>

namespace kvxhost::live {

class MidiSink {
public:
    virtual ~MidiSink() = default;
    // One whole message (three bytes for a note).
    virtual void midi(const uint8_t* bytes, int32_t size) = 0;
};

}  // namespace kvxhost::live
