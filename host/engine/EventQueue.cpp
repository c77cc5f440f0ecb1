#include "EventQueue.h"

#include <algorithm>
#include <cstring>

namespace kvxhost::engine {

EventQueue::EventQueue(size_t events, size_t storageBytes, bool growable)
    : chunkBytes_(std::max<size_t>(storageBytes, 1024)), growable_(growable) {
    events_.reserve(events);
    chunks_.push_back(std::make_unique<uint8_t[]>(chunkBytes_));
    chunkSizes_.push_back(chunkBytes_);
}

const uint8_t* EventQueue::store(const void* data, size_t size) noexcept {
    while (chunkSizes_[chunk_] - used_ < size) {
        if (chunk_ + 1 == chunks_.size()) {
            if (!growable_) return nullptr;
            try {
                const size_t bytes = std::max(chunkBytes_, size);
                chunks_.push_back(std::make_unique<uint8_t[]>(bytes));
                chunkSizes_.push_back(bytes);
            } catch (...) {
                return nullptr;
            }
        }
        ++chunk_;
        used_ = 0;
    }
    uint8_t* at = chunks_[chunk_].get() + used_;
    std::memcpy(at, data, size);
    used_ += size;
    return at;
}

bool EventQueue::schedule(int64_t time, int32_t kind, int32_t pin, const void* data, int32_t size,
                          const Endpoint* user) noexcept {
    if (!growable_ && events_.size() == events_.capacity()) {
        ++refused_;
        return false;
    }
    Event event{time, kind, pin, size > 0 ? size : 0, {}, nullptr, user};
    const auto count = static_cast<size_t>(event.size);
    if (count <= sizeof event.inlineData) {
        if (count > 0) std::memcpy(event.inlineData, data, count);
    } else {
        event.data = store(data, count);
        if (event.data == nullptr) {
            ++refused_;
            return false;
        }
    }
    const auto at =
        std::upper_bound(events_.begin(), events_.end(), time, [](int64_t t, const Event& e) { return t < e.time; });
    try {
        events_.insert(at, event);
    } catch (...) {
        ++refused_;
        return false;
    }
    return true;
}

size_t EventQueue::dueBefore(int64_t end) const noexcept {
    size_t due = 0;
    while (due < events_.size() && events_[due].time < end) ++due;
    return due;
}

void EventQueue::dropFirst(size_t n) noexcept {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(std::min(n, events_.size())));
}

void EventQueue::recycle() noexcept {
    if (!events_.empty()) return;
    chunk_ = 0;
    used_ = 0;
}

}  // namespace kvxhost::engine
