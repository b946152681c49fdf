// The one sample rate of every signal inside Corvilux: 16-bit mono at 44100 Hz. Audio in
// any other rate is resampled at the edge (files, devices) before the core sees it.
#pragma once

#include <cstdint>

namespace corvilux {

inline constexpr int32_t kSampleRateHz = 44100;
// Exactly the doubles 44.1 and 22.05: dividing the exact 44100 rounds to the same value as
// the literal, so code written with either gives identical results.
inline constexpr double kSamplesPerMs = kSampleRateHz / 1000.0;
inline constexpr double kSamplesPerLevel = kSampleRateHz / 2000.0; // one stored level per 0.5 ms
static_assert(kSamplesPerMs == 44.1 && kSamplesPerLevel == 22.05);

} // namespace corvilux
