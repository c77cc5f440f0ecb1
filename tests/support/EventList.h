// Builds the linked TimedEvent list of one block. Events keep their addresses
// until the list is cleared, so first() can be handed to runBlock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "TimedEvent.h"

namespace kvx_test {

class EventList {
public:
    // Data up to 8 bytes goes inline unless forcePointer; larger data is pointed at.
    EventList& add(int32_t time, int32_t kind, int32_t pin, const void* data = nullptr, int32_t size = 0,
                   bool forcePointer = false);
    // An event whose declared size need not match its inline bytes (hostile hosts).
    EventList& inlineWithSize(int32_t time, int32_t kind, int32_t pin, const void* bytes8, int32_t declaredSize);
    EventList& value(int32_t time, int32_t pin, int32_t v) { return add(time, gmpi::EVENT_PIN_VALUE, pin, &v, 4); }
    EventList& value(int32_t time, int32_t pin, float v) { return add(time, gmpi::EVENT_PIN_VALUE, pin, &v, 4); }
    EventList& value(int32_t time, int32_t pin, bool v) {
        const uint8_t b = v ? 1 : 0;
        return add(time, gmpi::EVENT_PIN_VALUE, pin, &b, 1);
    }
    EventList& streaming(int32_t time, int32_t pin, bool on) {
        return add(time, on ? gmpi::EVENT_STREAMING_START : gmpi::EVENT_STREAMING_STOP, pin);
    }
    EventList& midi(int32_t time, int32_t pin, std::vector<uint8_t> bytes);
    EventList& startup(int32_t time = 0) { return add(time, gmpi::EVENT_STARTUP, -1); }

    // Puts the events in time order, as a host must send them (stable for equal times).
    EventList& sortByTime();
    // Null when empty. Links the events in the order they were added.
    const gmpi::TimedEvent* first();
    void clear() {
        events_.clear();
        payloads_.clear();
    }
    bool empty() const { return events_.empty(); }

private:
    std::deque<gmpi::TimedEvent> events_;
    std::deque<std::vector<uint8_t>> payloads_;
};

}  // namespace kvx_test
