// RecordQueue: records of a fixed shape, each with bytes of its own, kept in the order they
// were pushed until the reader drains them. The two halves of the engine talk through two
// of them: what the user-interface side tells the audio side (values for processor inputs,
// messages for guiMessage), and what the audio side tells the rest (values sent, streaming
// changes, sleep, messages), so that the audio side never calls back into anything that
// logs, allocates or waits.
//
// Capacity is set at construction. A growable queue (offline, where reader and writer
// take turns on one thread) grows when full and then keeps its size, so that a run in
// steady state allocates nothing; a fixed one refuses what does not fit (tryPush answers
// false) and counts it. Not thread-safe: a live host moves the records between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvxhost::engine {

template <class Record>
class RecordQueue {
public:
    RecordQueue(size_t records, size_t bytes, bool growable) : growable_(growable) {
        records_.reserve(records);
        bytes_.reserve(bytes);
    }

    // [audio thread when fixed] No allocation unless growable and full.
    bool tryPush(const Record& record, const void* data, int32_t size) noexcept {
        const auto count = static_cast<size_t>(size > 0 ? size : 0);
        if (!growable_ && (records_.size() == records_.capacity() || bytes_.capacity() - bytes_.size() < count)) {
            ++refused_;
            return false;
        }
        try {
            const size_t offset = bytes_.size();
            if (count > 0) {
                bytes_.resize(offset + count);
                std::memcpy(bytes_.data() + offset, data, count);
            }
            records_.push_back({record, offset, count});
        } catch (...) {
            ++refused_;
            return false;
        }
        return true;
    }

    // Calls f(record, bytes, size) for each record in order, then empties the queue.
    template <class F>
    void drain(F&& f) {
        for (const Entry& e : records_) f(e.record, bytes_.data() + e.offset, static_cast<int32_t>(e.size));
        records_.clear();
        bytes_.clear();
    }

    bool empty() const noexcept { return records_.empty(); }
    int64_t refused() const noexcept { return refused_; }  // records a full fixed queue turned away

private:
    struct Entry {
        Record record;
        size_t offset;
        size_t size;
    };
    std::vector<Entry> records_;
    std::vector<uint8_t> bytes_;
    bool growable_;
    int64_t refused_ = 0;
};

}  // namespace kvxhost::engine
