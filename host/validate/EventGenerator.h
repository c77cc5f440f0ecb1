// Random but valid events for one block of a processor, as a host would send them:
// sorted by time, every time within the block, values of exactly the pin's size,
// complete MIDI 1.0 messages and some MIDI 2.0 packets, streaming changes for audio
// inputs and Startup in the first block. Events live until the next clear().
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "Library.h"
#include "Random.h"
#include "TimedEvent.h"

namespace kvxhost::validate {

class BlockEvents {
public:
    void clear();
    // Data of up to 8 bytes goes inline unless asked otherwise; longer data is pointed at.
    void add(int32_t time, int32_t kind, int32_t pin, const uint8_t* data, int32_t size, bool pointed);
    // Sorts by time (stable) and links; null when there are none.
    const gmpi::TimedEvent* link();
    bool empty() const { return events_.empty(); }
    size_t size() const { return events_.size(); }
    const std::vector<gmpi::TimedEvent>& events() const { return events_; }

private:
    std::vector<gmpi::TimedEvent> events_;
    std::deque<std::vector<uint8_t>> payloads_;
};

// Adds one random value event for a control or MIDI input (not audio).
void addRandomValue(BlockEvents& events, Random& random, const PinDescription& pin, int32_t time, int strictness);
// A complete random MIDI 1.0 message, or (sometimes) a MIDI 2.0 packet.
std::vector<uint8_t> randomMidi(Random& random);
// Random UTF-16 text as bytes, with list-like punctuation and the odd surrogate pair.
std::vector<uint8_t> randomTextBytes(Random& random, int maxUnits);

}  // namespace kvxhost::validate
