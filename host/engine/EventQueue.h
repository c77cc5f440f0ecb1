// EventQueue: the events waiting for one processor, in time order (equal times in the
// order they came), each with its bytes. Bytes that fit a TimedEvent stay in the event;
// longer ones (SysEx, texts) go to storage of the queue's own in chunks that never move,
// so that a TimedEvent may point at them while the block that holds them runs, even when
// events are added meanwhile (a module feeding itself).
//
// Storage is taken back as events are consumed, not only once the queue is empty: after a
// block (recycle), when the storage in use is half full and most of it held events already
// consumed, the bytes of the events still waiting move to a second storage of the same
// size, which takes over. So one event due far ahead keeps its own bytes, not the room of
// every event that came after it.
//
// Sized at construction. A growable queue (offline) takes more room when full and keeps
// it, up to a million events and 256 MiB; a fixed one (live) refuses what does not fit and
// counts it, and so does a growable one past that. Either way nothing is allocated once the
// sizes a patch needs have been reached.
//
// [audio thread] Every function but the constructor; refused() from any thread.
#pragma once

#include <atomic>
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
    // [set-up] Room for at least this many events, kept from now on.
    void reserve(size_t events) { events_.reserve(events); }

    // Adds an event after every event of its time or earlier. False when it does not fit
    // a fixed queue (counted in refused()).
    bool schedule(int64_t time, int32_t kind, int32_t pin, const void* data, int32_t size,
                  const Endpoint* user = nullptr) noexcept;

    size_t size() const noexcept { return events_.size(); }
    size_t capacity() const noexcept { return events_.capacity(); }
    // Bytes of storage held for long values, both storages together.
    size_t storageHeld() const noexcept { return storage_[0].capacity() + storage_[1].capacity(); }
    const Event& operator[](size_t i) const noexcept { return events_[i]; }
    // How many events come before `end` (they are the first ones). Inline, with the two
    // below: every processor asks every block, and mostly nothing is queued.
    size_t dueBefore(int64_t end) const noexcept {
        size_t due = 0;
        while (due < events_.size() && events_[due].time < end) ++due;
        return due;
    }
    // Drops the first n events; their long bytes stay readable until recycle().
    void dropFirst(size_t n) noexcept {
        if (n > 0) drop(n);
    }
    // After the block that used the dropped events: their storage is taken back.
    void recycle() noexcept {
        const Storage& active = storage_[active_];
        if (!events_.empty() || active.chunk != 0 || active.used != 0) takeBack();
    }

    int64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    // Chunks of bytes, filled one after the other.
    struct Storage {
        std::vector<std::unique_ptr<uint8_t[]>> chunks;
        std::vector<size_t> sizes;
        size_t chunk = 0;  // the chunk being filled
        size_t used = 0;   // bytes of it taken
        size_t capacity() const noexcept;
        size_t taken() const noexcept;  // bytes taken in every chunk so far
    };
    const uint8_t* store(Storage& storage, const void* data, size_t size) noexcept;
    void drop(size_t n) noexcept;
    void takeBack() noexcept;
    void compact() noexcept;

    std::vector<Event> events_;
    size_t chunkBytes_;
    Storage storage_[2];
    int active_ = 0;           // the storage events are stored in
    size_t waitingBytes_ = 0;  // long bytes of the events still queued
    bool growable_;
    std::atomic<int64_t> refused_{0};
};

}  // namespace kvxhost::engine
