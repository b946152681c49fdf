// The receive input ring: captured (or played) samples waiting for the worker thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace corvilux {

inline constexpr int32_t kInputRingSize = 300000; // about 6.8 s at 44100 Hz
inline constexpr int32_t kInputBlockSize = 9912;  // one demodulator block, about 0.225 s

// Single producer (capture callback, or playback callback while transmitting),
// single consumer (the worker thread). Indices are published with release and read
// with acquire. The producer never laps the reader: a worker held up for the whole
// ring's length would otherwise lose 6.8 s of sound at once and could copy out a block
// being overwritten. One slot stays free; samples that find no room are dropped and
// counted for the worker to log.
struct InputRing {
    int16_t inputRing[kInputRingSize]{};
    std::atomic<int32_t> inputWriteIndex{0};
    std::atomic<int32_t> inputReadIndex{0};
    std::atomic<int64_t> droppedInputSamples{0};
};

// inputWriteIndex - inputReadIndex, plus the ring size when negative.
int32_t waitingSamples(const InputRing& ring);

// How many samples the producer at write index `write` may still append.
int32_t inputRoom(const InputRing& ring, int32_t write);

// The capture callback's work: appends n samples (nothing when n < 1; those beyond the
// ring's room are dropped), publishes the write index once, and returns the level for the level bar: the largest signed sample
// times 2^-15 (0 for a buffer of only negative samples, or for n < 1).
float soundInputCallback(InputRing& ring, const int16_t* samples, int32_t n);

// The worker's hand-off: when at least one block is waiting, copies kInputBlockSize
// samples (wrapping) into inputBlock, publishes the advanced read index and returns true.
bool takeInputBlock(InputRing& ring, int16_t* inputBlock);

} // namespace corvilux
