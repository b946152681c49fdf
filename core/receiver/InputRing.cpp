// The input ring's two ends: the capture callback appends, the worker takes blocks.
#include "receiver/InputRing.h"

#include <algorithm>
#include <cstring>

namespace corvilux {

// Passes samples between two threads without a lock: each side stores only its own index, and only
// after its copying is finished. An acquire load of that index by the other side therefore also
// shows it the new samples or the freed space. Both sides work out the fill from the index
// difference, equal indices meaning empty.
int32_t waitingSamples(const InputRing& ring) {
    const int32_t waiting = ring.inputWriteIndex.load(std::memory_order_acquire) -
                            ring.inputReadIndex.load(std::memory_order_acquire);
    return waiting < 0 ? waiting + kInputRingSize : waiting;
}

int32_t inputRoom(const InputRing& ring, int32_t write) {
    int32_t waiting = write - ring.inputReadIndex.load(std::memory_order_acquire);
    if (waiting < 0) waiting += kInputRingSize;
    // With write 5 and read 299990, the difference -299985 wraps to 15 waiting, leaving room for
    // 299984.
    return kInputRingSize - 1 - waiting;
}

float soundInputCallback(InputRing& ring, const int16_t* samples, int32_t n) {
    if (n < 1) return 0.0f;
    int32_t write = ring.inputWriteIndex.load(std::memory_order_relaxed);
    // A stale read index only understates the room, so the copy below cannot reach unread samples.
    const int32_t kept = std::min(n, inputRoom(ring, write));
    // The largest signed sample, not the largest magnitude: all-negative buffers give 0.
    // The level bar shows every sample, kept or not.
    float peak = 0.0f;
    for (int32_t i = 0; i < kept; ++i) {
        ring.inputRing[write] = samples[i];
        if (++write >= kInputRingSize) write = 0;
    }
    for (int32_t i = 0; i < n; ++i)
        if (samples[i] > peak) peak = samples[i];
    ring.inputWriteIndex.store(write, std::memory_order_release);
    if (kept < n) ring.droppedInputSamples.fetch_add(n - kept, std::memory_order_relaxed);
    return peak * 3.0517578125e-05f; // 2^-15
}

bool takeInputBlock(InputRing& ring, int16_t* inputBlock) {
    if (waitingSamples(ring) < kInputBlockSize) return false;
    const int32_t read = ring.inputReadIndex.load(std::memory_order_relaxed);
    // With read at 295000, the first copy takes 5000 samples and the second the remaining 4912
    // from the ring's start; without a wrap the second copies nothing.
    const int32_t first = std::min(kInputBlockSize, kInputRingSize - read);
    std::memcpy(inputBlock, ring.inputRing + read, sizeof(int16_t) * static_cast<size_t>(first));
    std::memcpy(inputBlock + first, ring.inputRing, sizeof(int16_t) * static_cast<size_t>(kInputBlockSize - first));
    const int32_t advanced = read + kInputBlockSize;
    ring.inputReadIndex.store(advanced >= kInputRingSize ? advanced - kInputRingSize : advanced,
                              std::memory_order_release);
    return true;
}

} // namespace corvilux
