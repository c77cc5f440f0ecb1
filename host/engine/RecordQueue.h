// RecordQueue: records of a fixed shape, each with bytes of its own, kept in the order they
// were pushed until the reader drains them. The two halves of the engine talk through two
// of them: what the user-interface side tells the audio side (values for processor inputs,
// messages for guiMessage), and what the audio side tells the rest (values sent, streaming
// changes, sleep, messages), so that the audio side never calls back into anything that
// logs, allocates or waits.
//
// Capacity is set at construction. A growable queue (offline, where reader and writer
// take turns on one thread) grows when full and then keeps its size, so that a run in
// steady state allocates nothing, up to four million records and 512 MiB; a fixed one
// refuses what does not fit (tryPush answers false) and counts it, and so does a growable
// one past that. Not thread-safe: a live host moves the records between threads.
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
        const bool full = growable_
                              ? records_.size() >= mostGrowableRecords || bytes_.size() + count > mostGrowableBytes
                              : records_.size() == records_.capacity() || bytes_.capacity() - bytes_.size() < count;
        if (full) {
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

    // [set-up] At least this much room, kept from now on.
    void reserve(size_t records, size_t bytes) {
        records_.reserve(records);
        bytes_.reserve(bytes);
    }
    size_t capacity() const noexcept { return records_.capacity(); }
    size_t byteCapacity() const noexcept { return bytes_.capacity(); }

    bool empty() const noexcept { return records_.empty(); }
    int64_t refused() const noexcept { return refused_; }  // records a full fixed queue turned away

private:
    static constexpr size_t mostGrowableRecords = size_t{1} << 22;
    static constexpr size_t mostGrowableBytes = size_t{512} << 20;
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
