// Arithmetic of the phase and skew controls and of drags on the canvas.
#pragma once

#include <cstdint>

namespace corvilux {

struct SliderRange {
    float minimum;
    float maximum;
};

inline constexpr SliderRange kPhaseSliderRange{-1100.0f, 1100.0f};
inline constexpr SliderRange kPhoneSkewSliderRange{-200.0f, 200.0f};
inline constexpr SliderRange kPadSkewSliderRange{-100.0f, 100.0f};

// (10000 - slider) in single precision, divided by 10000 in double precision.
double skewFromSlider(float skewSliderValue);

// (slider / 500 in single precision) x lineTime in double, rounded to single, truncated.
int32_t offsetFromPhaseSlider(float phaseSliderValue, double lineTime);

float clampToRange(float value, SliderRange range);

struct SliderValues {
    float phase;
    float skew;
};

// touchDragX:Y: - phase += dx * -2 (single), skew += dy * 0.05 (double, then single),
// each kept within its range.
SliderValues touchDrag(SliderValues current, float dx, float dy, SliderRange phaseRange, SliderRange skewRange);

// touchesMoved: dx counts only for exactly one touch, dy only for exactly two.
struct TouchDelta {
    float dx;
    float dy;
};
TouchDelta touchDelta(double x, double y, double lastTouchX, double lastTouchY, int touchCount);

} // namespace corvilux
