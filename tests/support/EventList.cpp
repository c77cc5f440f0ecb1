/*
 * Builds a list of gmpi::TimedEvent for tests. add puts payloads of up to 8 bytes into the event's
 * inline buffer, and puts larger or forced payloads into byte copies the list keeps. midi goes
 * through add, and sortByTime orders events stably by time. first links the events through next,
 * so call it after the last add or sort, since growing or reordering the vector moves the events.
 */
#include "EventList.h"

namespace kvx_test {

EventList& EventList::add(int32_t time, int32_t kind, int32_t pin, const void* data, int32_t size, bool forcePointer) {
    gmpi::TimedEvent e{};
    e.time = time;
    e.kind = kind;
    e.pin = pin;
    e.size = size;
    // A null or non-positive-size payload leaves both the inline bytes and the data pointer
    // zeroed, while size keeps the given value.
    if (data != nullptr && size > 0) {
        if (size <= 8 && !forcePointer) {
            std::memcpy(e.inlineData, data, static_cast<size_t>(size));
        } else {
            const auto* p = static_cast<const uint8_t*>(data);
            payloads_.emplace_back(p, p + size);
            e.data = reinterpret_cast<const char*>(payloads_.back().data());
        }
    }
    events_.push_back(e);
    return *this;
}

EventList& EventList::inlineWithSize(int32_t time, int32_t kind, int32_t pin, const void* bytes8,
                                     int32_t declaredSize) {
    gmpi::TimedEvent e{};
    e.time = time;
    e.kind = kind;
    e.pin = pin;
    e.size = declaredSize;
    // The whole inline buffer is copied from bytes8 whatever declaredSize says, so a test can give
    // an event a size that disagrees with its inline bytes.
    std::memcpy(e.inlineData, bytes8, sizeof(e.inlineData));
    events_.push_back(e);
    return *this;
}

EventList& EventList::midi(int32_t time, int32_t pin, std::vector<uint8_t> bytes) {
    return add(time, gmpi::EVENT_MIDI, pin, bytes.data(), static_cast<int32_t>(bytes.size()));
}

EventList& EventList::sortByTime() {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const gmpi::TimedEvent& a, const gmpi::TimedEvent& b) { return a.time < b.time; });
    return *this;
}

const gmpi::TimedEvent* EventList::first() {
    if (events_.empty()) return nullptr;
    // Each event points to the next by address in events_, and the last one ends the chain with
    // null.
    for (size_t i = 0; i + 1 < events_.size(); ++i) events_[i].next = &events_[i + 1];
    events_.back().next = nullptr;
    return &events_.front();
}

}  // namespace kvx_test
