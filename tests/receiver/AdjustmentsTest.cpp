// Phase and skew control arithmetic and drags on the canvas.
#include <gtest/gtest.h>

#include "receiver/Adjustments.h"

namespace corvilux {
namespace {

// The table fits 1 - slider / 10000, so 200 gives 0.98: a positive slider makes the skew smaller.
// The comparison is exact, so rounding in another order could fail it.
TEST(Adjustments, SkewFromSlider) {
    struct Case {
        float slider;
        double skew;
    } cases[] = {{200.0f, 0.98}, {-200.0f, 1.02}, {-100.0f, 1.01}, {100.0f, 0.99}, {0.0f, 1.0}};
    for (const Case& c : cases) EXPECT_EQ(skewFromSlider(c.slider), c.skew) << c.slider;
}

// The table fits slider / 500 * lineTime, so 500 is one whole line. -1100 gives -2.2 lines of
// 1050.29, or -2310.64, and cutting toward zero leaves -2310 where rounding down would give -2311.
TEST(Adjustments, OffsetFromPhaseSliderTruncatesTowardZero) {
    struct Case {
        float slider;
        double lineTime;
        int32_t offset;
    } cases[] = {
        {500.0f, 446.446, 446},    // Martin M1
        {500.0f, 150.0, 150},      // Robot 36C
        {-1100.0f, 1050.29, -2310}, // Scottie DX: -2310.64
        {-500.0f, 446.446, -446},
        {0.0f, 428.22, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(offsetFromPhaseSlider(c.slider, c.lineTime), c.offset) << c.slider;
}

TEST(Adjustments, TouchesGiveXForOneFingerAndYForTwo) {
    struct Case {
        int touches;
        float dx, dy;
    } cases[] = {{1, 10.0f, 0.0f}, {2, 0.0f, 10.0f}, {3, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        // The new position comes first and the old one after it, so both differences are 10. The
        // number of fingers decides which one is kept; three keep neither.
        const TouchDelta d = touchDelta(110.0, 60.0, 100.0, 50.0, c.touches);
        EXPECT_EQ(d.dx, c.dx) << c.touches;
        EXPECT_EQ(d.dy, c.dy) << c.touches;
    }
}

TEST(Adjustments, DragsMoveTheSlidersWithinTheirRanges) {
    struct Case {
        SliderValues start;
        float dx, dy;
        SliderValues end;
    } cases[] = {
        {{0.0f, 0.0f}, 10.0f, 0.0f, {-20.0f, 0.0f}},     // ten points right: phase down by 20
        {{0.0f, 0.0f}, 0.0f, 10.0f, {0.0f, 0.5f}},       // ten points down: skew up by 0.5
        {{-1095.0f, 0.0f}, 10.0f, 0.0f, {-1100.0f, 0.0f}},
        {{1095.0f, 199.9f}, -10.0f, 10.0f, {1100.0f, 200.0f}},
        {{0.0f, -199.9f}, 0.0f, -10.0f, {0.0f, -200.0f}},
    };
    for (const Case& c : cases) {
        // The move is added first and then held to the range: -1095 - 20 = -1115 becomes -1100,
        // and 199.9 + 0.5 = 200.4 becomes 200.
        const SliderValues v = touchDrag(c.start, c.dx, c.dy, kPhaseSliderRange, kPhoneSkewSliderRange);
        EXPECT_EQ(v.phase, c.end.phase);
        EXPECT_EQ(v.skew, c.end.skew);
    }
    // The pad's skew range is narrower: 99 + 100 * 0.05 = 104 stops at 100, which the phone's
    // range would let through.
    const SliderValues pad = touchDrag({0.0f, 99.0f}, 0.0f, 100.0f, kPhaseSliderRange, kPadSkewSliderRange);
    EXPECT_EQ(pad.skew, 100.0f);
}

} // namespace
} // namespace corvilux
