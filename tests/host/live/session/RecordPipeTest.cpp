#include "RecordPipe.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using kvxhost::live::RecordPipe;

struct Numbered {
    int64_t number;
};

std::vector<uint8_t> bytesOf(int64_t number, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(number * 7 + static_cast<int64_t>(i));
    return bytes;
}

TEST(RecordPipe, CarriesRecordsOfEverySizeInOrderBetweenTwoThreads) {
    RecordPipe<Numbered> pipe(8, 300, 200);  // small, so that the producer often finds it full
    constexpr int64_t count = 20000;
    std::thread producer([&] {
        for (int64_t n = 0; n < count;) {
            const auto bytes = bytesOf(n, static_cast<size_t>(n % 201));
            if (pipe.tryPush({n}, bytes.data(), static_cast<int32_t>(bytes.size())))
                ++n;
            else
                std::this_thread::yield();
        }
    });
    int64_t expected = 0;
    bool intact = true;
    while (expected < count) {
        const size_t taken = pipe.drain([&](const Numbered& record, const uint8_t* data, int32_t size) {
            const auto bytes = bytesOf(expected, static_cast<size_t>(expected % 201));
            intact = intact && record.number == expected && size == static_cast<int32_t>(bytes.size()) &&
                     std::equal(bytes.begin(), bytes.end(), data);
            ++expected;
        });
        // An empty pipe gives the core to the producer: spinning on it starved the producer
        // for tens of seconds on a busy machine.
        if (taken == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(intact) << "a record came out of order or with other bytes";
    EXPECT_EQ(expected, count);
}

// A recording session holds what follows a mark until its block: drainWhile stops after the
// record it is told to, and the rest, bytes and all, come out whole at the next call.
TEST(RecordPipe, StopsWhereItIsToldAndGoesOnFromThereLater) {
    RecordPipe<Numbered> pipe(16, 4096, 256);
    for (int64_t i = 0; i < 6; ++i) {
        const auto bytes = bytesOf(i, static_cast<size_t>(i * 40));
        ASSERT_TRUE(pipe.tryPush({i}, bytes.data(), static_cast<int32_t>(bytes.size())));
    }
    std::vector<int64_t> seen;
    bool intact = true;
    const auto take = [&](int64_t stopAt) {
        return pipe.drainWhile([&](const Numbered& n, const uint8_t* data, int32_t size) {
            const auto bytes = bytesOf(n.number, static_cast<size_t>(n.number * 40));
            intact =
                intact && size == static_cast<int32_t>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), data);
            seen.push_back(n.number);
            return n.number != stopAt;
        });
    };
    EXPECT_EQ(take(2), 3u);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(take(-1), 3u);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(intact) << "a record's bytes were not its own after a stop";
}

TEST(RecordPipe, TakesARecordWholeOrNotAtAll) {
    struct Case {
        size_t records, bytes, largest;
        std::vector<int32_t> sizes;  // pushed in turn
        std::vector<bool> taken;
    };
    const Case cases[] = {
        {4,
         128,
         128,
         {0, 1, 64, 65},
         {true, true, true, false}},                        // 0, 1 and 1 chunks of 2; then 2 chunks find none left
        {2, 1024, 512, {10, 10, 10}, {true, true, false}},  // no header left
        {4, 1024, 100, {100, 101}, {true, false}},          // longer than the largest
    };
    for (const Case& c : cases) {
        RecordPipe<Numbered> pipe(c.records, c.bytes, c.largest);
        std::vector<int32_t> taken;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const auto bytes = bytesOf(static_cast<int64_t>(i), static_cast<size_t>(c.sizes[i]));
            EXPECT_EQ(pipe.tryPush({static_cast<int64_t>(i)}, bytes.data(), c.sizes[i]), c.taken[i])
                << "record " << i << " of " << c.sizes[i] << " bytes";
            if (c.taken[i]) taken.push_back(c.sizes[i]);
        }
        std::vector<int32_t> drained;
        pipe.drain([&](const Numbered&, const uint8_t*, int32_t size) { drained.push_back(size); });
        EXPECT_EQ(drained, taken);
        EXPECT_EQ(pipe.refused(), static_cast<int64_t>(c.sizes.size() - taken.size()));
    }
}

}  // namespace
