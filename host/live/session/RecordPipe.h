// RecordPipe: records of a fixed shape, each with bytes of its own (a value, a message,
// MIDI), from one thread to one other, without a lock or an allocation at either end. The
// live host's two threads talk through a pair of them: what the user-interface side sends
// the processors, and what the processors tell back.
//
// A record's header goes through one SpscQueue and its bytes, cut into chunks, through
// another; the producer queues the chunks before the header, so the consumer that sees a
// header finds its bytes there. Room for both is checked before anything is queued, so a
// record is queued whole or not at all (refused, counted). The consumer copies each
// record's bytes into storage of its own, sized for the largest record at construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "SpscQueue.h"

namespace kvxhost::live {

template <class Record>
class RecordPipe {
    static_assert(std::is_trivially_copyable_v<Record>, "records cross threads by copy");

public:
    static constexpr size_t chunkBytes = 64;

    // Room for `records` records and `bytes` bytes in all; none longer than `largest`.
    RecordPipe(size_t records, size_t bytes, size_t largest)
        : headers_(records), chunks_(std::max<size_t>(1, (bytes + chunkBytes - 1) / chunkBytes)), data_(largest) {}

    size_t largest() const noexcept { return data_.size(); }

    // [producer] Queues the record and a copy of its bytes; false, and nothing queued, when
    // there is no room or the bytes are longer than `largest`.
    bool tryPush(const Record& record, const void* data, int32_t size) noexcept {
        const auto count = static_cast<size_t>(std::max(size, 0));
        const size_t needed = (count + chunkBytes - 1) / chunkBytes;
        // Seen from the producer, what is queued can only shrink meanwhile: the room is there.
        if (count > data_.size() || headers_.sizeApprox() >= headers_.capacity() ||
            chunks_.capacity() - chunks_.sizeApprox() < needed) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < needed; ++k) {
            Chunk chunk;
            const size_t n = std::min(chunkBytes, count - k * chunkBytes);
            std::memcpy(chunk.bytes, bytes + k * chunkBytes, n);
            chunks_.tryPush(chunk);
        }
        headers_.tryPush(Header{record, static_cast<int32_t>(count)});
        return true;
    }

    // [consumer] Hands each record queued when the call starts to f(record, bytes, size),
    // oldest first; answers how many.
    template <class F>
    size_t drain(F&& f) noexcept {
        return headers_.drain([&](const Header& header) { f(header.record, take(header), header.size); });
    }

    // [consumer] drain(), stopping after the first record for which f answers false: the
    // rest wait, in order, for a later call.
    template <class F>
    size_t drainWhile(F&& f) noexcept {
        return headers_.drainWhile([&](const Header& header) { return f(header.record, take(header), header.size); });
    }

    // [any thread] Records turned away for want of room.
    int64_t refused() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    struct Header {
        Record record;
        int32_t size;
    };
    struct Chunk {
        uint8_t bytes[chunkBytes];
    };

    // The record's bytes, out of their chunks into the consumer's copy.
    const uint8_t* take(const Header& header) noexcept {
        const auto count = static_cast<size_t>(header.size);
        const size_t needed = (count + chunkBytes - 1) / chunkBytes;
        Chunk chunk;
        for (size_t k = 0; k < needed; ++k) {
            chunks_.tryPop(chunk);
            std::memcpy(data_.data() + k * chunkBytes, chunk.bytes, std::min(chunkBytes, count - k * chunkBytes));
        }
        return data_.data();
    }

    audio::SpscQueue<Header> headers_;
    audio::SpscQueue<Chunk> chunks_;
    std::vector<uint8_t> data_;  // the consumer's copy of the record being handed over
    std::atomic<int64_t> refused_{0};
};

}  // namespace kvxhost::live
