// Test helpers for the transmitter: reading tones back out of the output ring.
#pragma once

#include <cstdint>
#include <vector>

#include "transmitter/ToneSynth.h"

namespace corvilux::test {

// Samples [from, from + count) of the output ring, wrapping at its end.
inline std::vector<int16_t> ringSamples(const OutputRing& ring, int32_t from, int32_t count) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out[static_cast<size_t>(i)] = ring.outputRing[(from + i) % kOutputRingSize];
    return out;
}

// Frequency in Hz of samples [begin, end), from the first and last rising zero crossings
// (linearly interpolated) and the number of whole cycles between them. 0 with fewer than
// two crossings.
inline double measureFrequency(const std::vector<int16_t>& s, int32_t begin, int32_t end) {
    double first = -1, last = -1;
    int32_t cycles = -1;
    for (int32_t i = begin + 1; i < end; ++i) {
        const double a = s[static_cast<size_t>(i - 1)], b = s[static_cast<size_t>(i)];
        if (a < 0 && b >= 0) {
            const double t = (i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++cycles;
        }
    }
    if (cycles < 1) return 0;
    return cycles / (last - first) * 44100.0;
}

} // namespace corvilux::test
