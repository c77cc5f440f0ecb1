#include "EventQueue.h"

#include <algorithm>
#include <cstring>

namespace kvxhost::engine {

namespace {

// How far a growable queue grows: a patch that sends more to one processor than this (a
// loop that doubles what goes round it each block) is refused past it, and told, rather
// than taking the machine's memory.
constexpr size_t mostGrowableEvents = size_t{1} << 20;
constexpr size_t mostGrowableBytes = size_t{256} << 20;

}  // namespace

size_t EventQueue::Storage::capacity() const noexcept {
    size_t bytes = 0;
    for (const size_t size : sizes) bytes += size;
    return bytes;
}

size_t EventQueue::Storage::taken() const noexcept {
    size_t bytes = used;
    for (size_t c = 0; c < chunk; ++c) bytes += sizes[c];
    return bytes;
}

EventQueue::EventQueue(size_t events, size_t storageBytes, bool growable)
    : chunkBytes_(std::max<size_t>(storageBytes, 1024)), growable_(growable) {
    events_.reserve(events);
    for (Storage& storage : storage_) {
        storage.chunks.push_back(std::make_unique<uint8_t[]>(chunkBytes_));
        storage.sizes.push_back(chunkBytes_);
    }
}

const uint8_t* EventQueue::store(Storage& storage, const void* data, size_t size) noexcept {
    while (storage.sizes[storage.chunk] - storage.used < size) {
        if (storage.chunk + 1 == storage.chunks.size()) {
            if (!growable_ || storage.capacity() >= mostGrowableBytes) return nullptr;
            try {
                const size_t bytes = std::max(chunkBytes_, size);
                storage.chunks.push_back(std::make_unique<uint8_t[]>(bytes));
                storage.sizes.push_back(bytes);
            } catch (...) {
                return nullptr;
            }
        }
        ++storage.chunk;
        storage.used = 0;
    }
    uint8_t* at = storage.chunks[storage.chunk].get() + storage.used;
    std::memcpy(at, data, size);
    storage.used += size;
    return at;
}

bool EventQueue::schedule(int64_t time, int32_t kind, int32_t pin, const void* data, int32_t size,
                          const Endpoint* user) noexcept {
    if (events_.size() == (growable_ ? mostGrowableEvents : events_.capacity())) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Event event{time, kind, pin, size > 0 ? size : 0, {}, nullptr, user};
    const auto count = static_cast<size_t>(event.size);
    if (count <= sizeof event.inlineData) {
        if (count > 0) std::memcpy(event.inlineData, data, count);
    } else {
        event.data = store(storage_[active_], data, count);
        if (event.data == nullptr) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    }
    const auto at =
        std::upper_bound(events_.begin(), events_.end(), time, [](int64_t t, const Event& e) { return t < e.time; });
    try {
        events_.insert(at, event);
    } catch (...) {
        refused_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (event.data != nullptr) waitingBytes_ += count;
    return true;
}

void EventQueue::drop(size_t n) noexcept {
    n = std::min(n, events_.size());
    for (size_t i = 0; i < n; ++i)
        if (events_[i].data != nullptr) waitingBytes_ -= static_cast<size_t>(events_[i].size);
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
}

void EventQueue::takeBack() noexcept {
    Storage& active = storage_[active_];
    if (events_.empty()) {
        active.chunk = 0;
        active.used = 0;
        return;
    }
    const size_t taken = active.taken();
    if (taken > active.capacity() / 2 && waitingBytes_ <= taken / 2) compact();
}

// The bytes of the events still waiting, packed into the other storage's first chunk (made
// large enough, offline), which then takes over. Nothing points into that storage: what it
// held was consumed or moved at the last compaction, and the block that used the active
// storage is over.
void EventQueue::compact() noexcept {
    Storage& target = storage_[1 - active_];
    if (target.sizes[0] < waitingBytes_) {
        if (!growable_) return;
        try {
            target.chunks[0] = std::make_unique<uint8_t[]>(waitingBytes_);
            target.sizes[0] = waitingBytes_;
        } catch (...) {
            return;
        }
    }
    target.chunk = 0;
    target.used = 0;
    for (Event& event : events_)
        if (event.data != nullptr) event.data = store(target, event.data, static_cast<size_t>(event.size));
    active_ = 1 - active_;
}

}  // namespace kvxhost::engine
