// Phase and skew control arithmetic, and drags on the canvas turned into slider moves.
#include "receiver/Adjustments.h"

#include <algorithm>

namespace corvilux {

double skewFromSlider(float skewSliderValue) {
    const float stretched = 10000.0f - skewSliderValue;
    return static_cast<double>(stretched) / 10000.0;
}

int32_t offsetFromPhaseSlider(float phaseSliderValue, double lineTime) {
    const float lineFraction = phaseSliderValue / 500.0f;
    const float offset = static_cast<float>(static_cast<double>(lineFraction) * lineTime);
    // Store positions are half-milliseconds: one line time in ms is half a line of positions,
    // so the full slider range shifts the picture by 1.1 lines either way.
    if (!(offset > -2147483648.0f)) return offset != offset ? 0 : INT32_MIN;
    if (offset >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(offset);
}

float clampToRange(float value, SliderRange range) {
    return std::min(std::max(value, range.minimum), range.maximum);
}

SliderValues touchDrag(SliderValues current, float dx, float dy, SliderRange phaseRange, SliderRange skewRange) {
    // One point of drag: 2 phase units against the finger's x; 0.05 skew units along y.
    const float phase = current.phase + dx * -2.0f;
    const float skew = static_cast<float>(static_cast<double>(current.skew) + static_cast<double>(dy) * 0.05);
    return {clampToRange(phase, phaseRange), clampToRange(skew, skewRange)};
}

TouchDelta touchDelta(double x, double y, double lastTouchX, double lastTouchY, int touchCount) {
    TouchDelta delta{0.0f, 0.0f};
    if (touchCount == 1) delta.dx = static_cast<float>(x - lastTouchX);
    if (touchCount == 2) delta.dy = static_cast<float>(y - lastTouchY);
    return delta;
}

} // namespace corvilux
