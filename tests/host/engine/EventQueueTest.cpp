// The queue of events waiting for one processor: long values keep their bytes where a
// block's events point at them, and the room of consumed values is taken back even while
// an event due far ahead waits, so a fixed (live) queue goes on taking values and a
// growable (offline) one stops growing.
#include "EventQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using kvxhost::engine::EventQueue;

std::vector<uint8_t> longValue(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    return bytes;
}

// One block: what is due before `end` is taken (its bytes read through the event, as a
// processor reads them), dropped, and its room taken back.
size_t consume(EventQueue& queue, int64_t end, const std::vector<uint8_t>& expected) {
    const size_t due = queue.dueBefore(end);
    for (size_t i = 0; i < due; ++i)
        EXPECT_EQ(std::memcmp(queue[i].bytes(), expected.data(), expected.size()), 0) << "event " << i;
    queue.dropFirst(due);
    queue.recycle();
    return due;
}

TEST(EventQueue, AnEventDueFarAheadKeepsOnlyItsOwnRoom) {
    for (const bool growable : {false, true}) {
        SCOPED_TRACE(growable ? "growable" : "fixed");
        EventQueue queue(64, 4096, growable);
        const std::vector<uint8_t> far = longValue(100, 7);
        ASSERT_TRUE(queue.schedule(1'000'000'000, gmpi::EVENT_PIN_VALUE, 0, far.data(), 100));
        // A thousand blocks of a long value each: forty times the storage in all.
        const std::vector<uint8_t> text = longValue(160, 1);
        for (int64_t block = 0; block < 1000; ++block) {
            ASSERT_TRUE(queue.schedule(block * 16 + 3, gmpi::EVENT_PIN_VALUE, 1, text.data(), 160)) << block;
            ASSERT_EQ(consume(queue, (block + 1) * 16, text), 1u) << block;
        }
        EXPECT_EQ(queue.refused(), 0);
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(std::memcmp(queue[0].bytes(), far.data(), far.size()), 0) << "the far event's bytes moved wrong";
        EXPECT_EQ(queue.storageHeld(), 2 * 4096u) << "an offline queue grew in place of taking room back";
    }
}

// A module feeding itself adds events while the block's events point into the storage:
// what they point at stays put until the block is over, however much is added meanwhile.
TEST(EventQueue, BytesOfTakenEventsStayUntilTheBlockIsOver) {
    EventQueue queue(256, 1024, true);
    const std::vector<uint8_t> first = longValue(200, 3);
    ASSERT_TRUE(queue.schedule(0, gmpi::EVENT_PIN_VALUE, 0, first.data(), 200));
    const uint8_t* pointed = queue[0].bytes();
    queue.dropFirst(1);
    const std::vector<uint8_t> more = longValue(300, 9);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue.schedule(100 + i, gmpi::EVENT_PIN_VALUE, 0, more.data(), 300));
    EXPECT_EQ(std::memcmp(pointed, first.data(), first.size()), 0);
    queue.recycle();
    for (size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(std::memcmp(queue[i].bytes(), more.data(), 300), 0) << i;
}

// A fixed queue refuses what does not fit, whole, and counts it.
TEST(EventQueue, AFixedQueueCountsWhatDoesNotFit) {
    EventQueue queue(4, 1024, false);
    const std::vector<uint8_t> big = longValue(2000, 0);
    EXPECT_FALSE(queue.schedule(0, gmpi::EVENT_PIN_VALUE, 0, big.data(), 2000));
    const uint8_t one = 1;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.schedule(i, gmpi::EVENT_PIN_VALUE, 0, &one, 1));
    EXPECT_FALSE(queue.schedule(9, gmpi::EVENT_PIN_VALUE, 0, &one, 1));
    EXPECT_EQ(queue.refused(), 2);
    EXPECT_EQ(queue.size(), 4u);
}

}  // namespace
