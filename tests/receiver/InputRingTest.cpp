// The input ring: waiting counts, the worker's block hand-off, and the capture callback's level.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "receiver/InputRing.h"

namespace corvilux {
namespace {

// Sets both indexes directly, so a test can start at any fill level or wrap position without first
// pushing samples through the ring. Equal indexes give an empty ring.
std::unique_ptr<InputRing> ringAt(int32_t write, int32_t read) {
    auto ring = std::make_unique<InputRing>();
    // The remainder stays within 0 to 30010, which fits int16_t and is never negative, so the
    // tests can use -1 and -7 as marks no slot holds. The pattern repeats after 30011 slots, more
    // than a block, so a block read from the wrong offset shows.
    for (int32_t i = 0; i < kInputRingSize; ++i) ring->inputRing[i] = static_cast<int16_t>(i % 30011);
    ring->inputWriteIndex.store(write);
    ring->inputReadIndex.store(read);
    return ring;
}

TEST(InputRing, WaitingSamplesWrapAround) {
    struct Case {
        // With the write index behind the read index the count goes through the end: 100 - 299000
        // + 300000 = 1100.
        int32_t write, read, waiting;
    } cases[] = {{0, 0, 0}, {9911, 0, 9911}, {100, 299000, 1100}, {299999, 0, 299999}, {0, 1, 299999}};
    for (const Case& c : cases) {
        auto ring = ringAt(c.write, c.read);
        EXPECT_EQ(waitingSamples(*ring), c.waiting) << c.write << " " << c.read;
    }
}

TEST(InputRing, TakesOneBlockOnlyWhenAWholeBlockWaits) {
    struct Case {
        int32_t waiting;
        bool taken;
        int32_t waitingAfter;
    } cases[] = {{9911, false, 9911}, {9912, true, 0}, {30000, true, 30000 - 9912}};
    for (const Case& c : cases) {
        auto ring = ringAt(1000 + c.waiting, 1000);
        // The -1 fill shows whether a refused call left the caller's buffer alone.
        std::vector<int16_t> block(kInputBlockSize, -1);
        EXPECT_EQ(takeInputBlock(*ring, block.data()), c.taken) << c.waiting;
        EXPECT_EQ(waitingSamples(*ring), c.waitingAfter) << c.waiting;
        if (c.taken) {
            EXPECT_EQ(block.front(), ring->inputRing[1000]);
            EXPECT_EQ(block.back(), ring->inputRing[1000 + kInputBlockSize - 1]);
        } else {
            EXPECT_EQ(block.front(), -1);
        }
    }
}

TEST(InputRing, BlockStraddlingTheEndWrapsToTheStart) {
    // 10012 samples wait, 100 more than a block, so the read index must stop at 4912 and not run
    // on to the write index at 5012.
    auto ring = ringAt(4912 + 100, 295000);
    std::vector<int16_t> block(kInputBlockSize);
    ASSERT_TRUE(takeInputBlock(*ring, block.data()));
    EXPECT_EQ(ring->inputReadIndex.load(), 4912);
    for (int32_t i = 0; i < kInputBlockSize; ++i) {
        const int32_t slot = i < 5000 ? 295000 + i : i - 5000;
        ASSERT_EQ(block[i], ring->inputRing[slot]) << i;
    }
}

TEST(InputRing, CallbackAppendsAndReportsTheLargestSignedSample) {
    struct Case {
        std::vector<int16_t> samples;
        float level;
    } cases[] = {
        {{-5, -32768, -1}, 0.0f},       // the peak is signed: only negatives give 0
        {{-32768, 16384, 100}, 0.5f},
        {{32767}, 32767.0f / 32768.0f},
        {{}, 0.0f},
    };
    for (const Case& c : cases) {
        // Two slots before the end, so the third sample of a three-sample case lands in slot 0.
        auto ring = ringAt(299998, 299998);
        const float level = soundInputCallback(*ring, c.samples.data(), static_cast<int32_t>(c.samples.size()));
        // Exact comparison holds because each level is a 16-bit sample over 32768, which a float
        // represents exactly.
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(waitingSamples(*ring), static_cast<int32_t>(c.samples.size()));
        for (size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(ring->inputRing[(299998 + i) % kInputRingSize], c.samples[i]);
    }
}

// A worker held up for a whole ring: what waits stays as it was, and what finds no room is
// dropped and counted (from capture and from the transmitter's copy alike).
TEST(InputRing, AFullRingKeepsWhatWaitsAndCountsWhatItDrops) {
    struct Case {
        // Room is the ring size less one less what waits: 990 against 1001 leaves 299989 waiting
        // and room for 10.
        int32_t write, read;
        int32_t offered, kept;
    } cases[] = {
        {1000, 1001, 5, 0},                 // full: one slot always stays free
        {990, 1001, 20, 10},                // room for ten
        {kInputRingSize - 3, 2, 9, 4},      // room across the wrap
        {5, 5, 3000, 3000},                 // empty: everything fits
    };
    for (const Case& c : cases) {
        auto ring = ringAt(c.write, c.read);
        const auto before = std::vector<int16_t>(ring->inputRing, ring->inputRing + kInputRingSize);
        const std::vector<int16_t> samples(static_cast<size_t>(c.offered), -7);
        const int32_t waitingBefore = waitingSamples(*ring);
        soundInputCallback(*ring, samples.data(), c.offered);
        EXPECT_EQ(waitingSamples(*ring), waitingBefore + c.kept) << c.write;
        EXPECT_EQ(ring->droppedInputSamples.load(), c.offered - c.kept) << c.write;
        for (int32_t i = 0; i < kInputRingSize; ++i) {
            // Distance forward from the old write index, through the end: writing from slot
            // 299997, slot 0 is at distance 3 and is the last of the four kept. All other slots,
            // waiting or free, must be unchanged.
            const int32_t fromWrite = (i - c.write + kInputRingSize) % kInputRingSize;
            ASSERT_EQ(ring->inputRing[i], fromWrite < c.kept ? -7 : before[i]) << c.write << " slot " << i;
        }
    }
}

} // namespace
} // namespace corvilux
