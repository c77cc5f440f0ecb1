// EventQueue: the events waiting for one processor, in time order (equal times in the
// order they came), each with its bytes. Bytes that fit a TimedEvent stay in the event;
// longer ones (SysEx, texts) go to storage of the queue's own in chunks that never move,
// so that a TimedEvent may point at them while the block that holds them runs, even when
// events are added meanwhile (a module feeding itself). The storage starts again from its
// first chunk when recycle() finds the queue empty, after the block.
//
// Sized at construction. A growable queue (offline) takes more room when full and keeps
// it; a fixed one (live) refuses what does not fit and counts it. Either way nothing is
// allocated once the sizes a patch needs have been reached.
//
// [audio thread] Every function but the constructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "TimedEvent.h"

namespace kvxhost::engine {

struct Endpoint;

class EventQueue {
public:
    struct Event {
        int64_t time;
        int32_t kind;  // EventKind
        int32_t pin;
        int32_t size;
        uint8_t inlineData[sizeof(gmpi::TimedEvent::inlineData)];
        const uint8_t* data;   // longer bytes, in the queue's storage; null when inline
        const Endpoint* user;  // a value the user set, logged as it takes effect; else null
        const uint8_t* bytes() const noexcept { return data != nullptr ? data : inlineData; }
    };

    EventQueue(size_t events, size_t storageBytes, bool growable);

    // Adds an event after every event of its time or earlier. False when it does not fit
    // a fixed queue (counted in refused()).
    bool schedule(int64_t time, int32_t kind, int32_t pin, const void* data, int32_t size,
                  const Endpoint* user = nullptr) noexcept;

    size_t size() const noexcept { return events_.size(); }
    const Event& operator[](size_t i) const noexcept { return events_[i]; }
    // How many events come before `end` (they are the first ones).
    size_t dueBefore(int64_t end) const noexcept;
    // Drops the first n events; their long bytes stay readable until recycle().
    void dropFirst(size_t n) noexcept;
    // After the block that used the dropped events: storage is taken from the start again
    // when no event is left.
    void recycle() noexcept;

    int64_t refused() const noexcept { return refused_; }

private:
    const uint8_t* store(const void* data, size_t size) noexcept;

    std::vector<Event> events_;
    size_t chunkBytes_;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    std::vector<size_t> chunkSizes_;
    size_t chunk_ = 0;  // the chunk being filled
    size_t used_ = 0;   // bytes of it taken
    bool growable_;
    int64_t refused_ = 0;
};

}  // namespace kvxhost::engine
