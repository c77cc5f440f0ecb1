#include "SpscQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "RealTimeGuard.h"

namespace {

using kvxhost::live::audio::SpscQueue;
namespace realtime = kvxhost::realtime;

// Pushes and pops against a plain list, through the boundary of the slot array many times:
// capacities below, at and above a power of two.
TEST(SpscQueue, HoldsExactlyItsCapacityInOrderAcrossWrapAround) {
    for (size_t capacity : {1u, 3u, 4u, 5u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        SpscQueue<int64_t> queue(capacity);
        EXPECT_EQ(queue.capacity(), capacity);
        int64_t out = -1;
        EXPECT_FALSE(queue.tryPop(out));
        EXPECT_EQ(out, -1);  // untouched when empty
        int64_t next = 0, expected = 0;
        for (int round = 0; round < 20; ++round) {
            for (size_t i = 0; i < capacity; ++i) ASSERT_TRUE(queue.tryPush(next++));
            EXPECT_FALSE(queue.tryPush(-7)) << "a full queue must refuse";
            EXPECT_EQ(queue.sizeApprox(), capacity);
            // Take some by one, the rest by drain, so both move the head.
            const size_t popped = static_cast<size_t>(round) % (capacity + 1);
            for (size_t i = 0; i < popped; ++i) {
                ASSERT_TRUE(queue.tryPop(out));
                EXPECT_EQ(out, expected++);
            }
            if (popped > 0) {
                EXPECT_TRUE(queue.tryPush(next++));
            }
            queue.drain([&](const int64_t& value) { EXPECT_EQ(value, expected++); });
            EXPECT_EQ(queue.sizeApprox(), 0u);
            EXPECT_FALSE(queue.tryPop(out));
        }
        EXPECT_EQ(expected, next);
    }
}

TEST(SpscQueue, DrainTakesWhatWasQueuedWhenItStarted) {
    SpscQueue<int32_t> queue(8);
    for (int32_t i = 0; i < 3; ++i) queue.tryPush(i);
    std::vector<int32_t> seen;
    // A producer that keeps pushing while the consumer drains (here the same thread).
    const size_t count = queue.drain([&](const int32_t& value) {
        seen.push_back(value);
        queue.tryPush(100 + value);
    });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(queue.sizeApprox(), 3u);  // what came in during the drain waits for the next
    seen.clear();
    queue.drain([&](const int32_t& value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<int32_t>{100, 101, 102}));
}

TEST(SpscQueue, RefusesNoRoom) { EXPECT_THROW(SpscQueue<int>(0), std::invalid_argument); }

TEST(SpscQueue, NeitherEndAllocatesNorLocks) {
    if (!realtime::available()) GTEST_SKIP() << "the real-time watch is compiled out under sanitizers";
    SpscQueue<int64_t> queue(4);
    realtime::warmUp();
    realtime::arm();
    int64_t out = 0, sum = 0;
    for (int64_t i = 0; i < 100; ++i) {
        queue.tryPush(i);
        queue.tryPush(i);
        queue.tryPop(out);
        queue.drain([&](const int64_t& value) { sum += value; });
    }
    realtime::disarm();
    const auto violation = realtime::lastViolation();
    EXPECT_EQ(violation.count, 0) << violation.function;
    EXPECT_EQ(sum, 4950);
}

// A record wider than one machine word, so a slot read while it is being written would show.
struct Stamp {
    uint64_t sequence;
    uint64_t check;
    uint32_t pad[6];
};

// One producer, one consumer, the queue small enough to be full and empty often: every
// record arrives once, whole, in order.
TEST(SpscQueue, CarriesEveryRecordInOrderBetweenTwoThreads) {
    constexpr uint64_t count = 200000;
    SpscQueue<Stamp> queue(16);
    std::thread producer([&] {
        for (uint64_t i = 0; i < count;) {
            Stamp s{i, ~i * 2654435761u, {}};
            for (auto& p : s.pad) p = static_cast<uint32_t>(i);
            if (queue.tryPush(s))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    uint64_t expected = 0, torn = 0, outOfOrder = 0;
    const auto take = [&](const Stamp& s) {
        if (s.check != (~s.sequence * 2654435761u) || s.pad[5] != static_cast<uint32_t>(s.sequence)) ++torn;
        if (s.sequence != expected) ++outOfOrder;
        expected = s.sequence + 1;
    };
    while (expected < count) {
        Stamp s{};
        // Both ways of consuming, in turn.
        if ((expected / 1000) % 2 == 0) {
            if (queue.tryPop(s))
                take(s);
            else
                std::this_thread::yield();
        } else if (queue.drain(take) == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(expected, count);
    EXPECT_EQ(queue.sizeApprox(), 0u);
}

}  // namespace
