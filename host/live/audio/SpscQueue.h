// SpscQueue: a fixed-capacity, lock-free queue between exactly one producing thread and
// one consuming thread, for the records that cross between the audio thread and the
// others. Its storage is allocated once, at construction; after that no call allocates,
// locks, waits or enters the kernel, so either end may be the audio thread. Records are
// copied in and out, which is why they must be trivially copyable: nothing to destroy,
// nothing whose copy could allocate.
//
// Each end owns one position and only reads the other's. The producer writes a slot and
// then publishes it by storing its position with release; the consumer reads a slot and
// then frees it the same way. Each end also keeps a copy of the other's position and
// loads the real one only when its copy says full (or empty), so a busy queue does not
// move a cache line between the cores on every call. Positions only grow (a 64-bit count
// does not wrap in any run); the slot is the position modulo a power of two.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace kvxhost::live::audio {

template <class T>
class SpscQueue {
    static_assert(std::is_trivially_copyable_v<T>, "records cross threads by copy: they must be trivially copyable");

public:
    // Holds up to `capacity` records (at least 1; throws std::invalid_argument for 0).
    explicit SpscQueue(size_t capacity);
    ~SpscQueue();
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    size_t capacity() const noexcept { return capacity_; }

    // [producer] Queues a copy of the record; false, and nothing queued, when full.
    bool tryPush(const T& record) noexcept;

    // [consumer] Takes the oldest record into `out`; false, `out` untouched, when empty.
    bool tryPop(T& out) noexcept;

    // [consumer] Hands each record queued when the call starts to f(const T&), oldest
    // first, and frees its slot once f returns. Records pushed meanwhile wait for the next
    // call, so a producer that keeps pushing cannot hold the consumer. Returns how many
    // were handed over. f must not throw (on the audio thread nothing does): a record whose
    // f threw stays queued.
    template <class F>
    size_t drain(F&& f);
    // [consumer] drain(), stopping after the first record for which f answers false: the
    // rest wait, in order, for a later call.
    template <class F>
    size_t drainWhile(F&& f);

    // [any thread] How many records are queued; already stale when it returns unless
    // called from one end with the other idle.
    size_t sizeApprox() const noexcept;

private:
    static size_t slotCountFor(size_t capacity);

    const size_t capacity_;
    const size_t mask_;
    T* slots_;

    // Written by the producer: its position, and its copy of the consumer's.
    alignas(64) std::atomic<size_t> tail_{0};
    size_t headSeen_ = 0;
    // Written by the consumer.
    alignas(64) std::atomic<size_t> head_{0};
    size_t tailSeen_ = 0;
};

template <class T>
size_t SpscQueue<T>::slotCountFor(size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("a queue needs room for at least one record");
    if (capacity > (size_t{1} << (sizeof(size_t) * 8 - 2)) / sizeof(T))
        throw std::invalid_argument("queue capacity too large");
    size_t slots = 1;
    while (slots < capacity) slots <<= 1;
    return slots;
}

template <class T>
SpscQueue<T>::SpscQueue(size_t capacity)
    : capacity_(capacity), mask_(slotCountFor(capacity) - 1),
      slots_(static_cast<T*>(::operator new ((mask_ + 1) * sizeof(T), std::align_val_t{alignof(T)}))) {}

template <class T>
SpscQueue<T>::~SpscQueue() {
    ::operator delete (slots_, std::align_val_t{alignof(T)});
}

template <class T>
bool SpscQueue<T>::tryPush(const T& record) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - headSeen_ == capacity_) {
        headSeen_ = head_.load(std::memory_order_acquire);
        if (tail - headSeen_ == capacity_) return false;
    }
    ::new (static_cast<void*>(slots_ + (tail & mask_))) T(record);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

template <class T>
bool SpscQueue<T>::tryPop(T& out) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tailSeen_) {
        tailSeen_ = tail_.load(std::memory_order_acquire);
        if (head == tailSeen_) return false;
    }
    out = slots_[head & mask_];
    head_.store(head + 1, std::memory_order_release);
    return true;
}

template <class T>
template <class F>
size_t SpscQueue<T>::drain(F&& f) {
    const size_t head = head_.load(std::memory_order_relaxed);
    tailSeen_ = tail_.load(std::memory_order_acquire);
    for (size_t at = head; at != tailSeen_; ++at) {
        f(static_cast<const T&>(slots_[at & mask_]));
        head_.store(at + 1, std::memory_order_release);
    }
    return tailSeen_ - head;
}

template <class T>
template <class F>
size_t SpscQueue<T>::drainWhile(F&& f) {
    const size_t head = head_.load(std::memory_order_relaxed);
    tailSeen_ = tail_.load(std::memory_order_acquire);
    size_t at = head;
    while (at != tailSeen_) {
        const bool more = f(static_cast<const T&>(slots_[at & mask_]));
        head_.store(++at, std::memory_order_release);
        if (!more) break;
    }
    return at - head;
}

template <class T>
size_t SpscQueue<T>::sizeApprox() const noexcept {
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t tail = tail_.load(std::memory_order_acquire);
    return tail >= head ? tail - head : 0;
}

}  // namespace kvxhost::live::audio
