// The fine demodulator's front end on tones: frequencies to a fraction of a hertz on the
// fine time base, with the header's offset removed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "receiver/FineDemodulator.h"
#include "receiver/ReceiverTestSupport.h"

namespace corvilux {
namespace {

TEST(FineDemodulator, TonesReadTrueWithTheOffsetTakenOut) {
    struct Case {
        double hz, offsetHz;
    };
    for (const Case c : {Case{1200, 0}, Case{1500, 0}, Case{1900, 0}, Case{2300, 0}, Case{1580, 80}, Case{2100, -150}}) {
        test::Tones t;
        t.tone(c.hz + c.offsetHz, 200);
        auto fine = std::make_unique<FineDemodulator>();
        fine->beginPicture(0, c.offsetHz);
        fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
        ASSERT_GT(fine->stored(), 2000);
        for (int64_t j = 100; j < fine->stored(); j += 97) EXPECT_NEAR(fine->frequencyAt(j), c.hz, 0.5) << c.hz << " at " << j;
    }
}

// A frequency step lands where the fine time base puts it: position j is step 4 j after the
// origin, the filter's delay taken out.
TEST(FineDemodulator, AStepSitsAtItsTimeOnTheFineTimeBase) {
    test::Tones t;
    t.tone(1500, 100);
    const size_t stepAt = t.samples.size();
    t.tone(2300, 100);
    auto fine = std::make_unique<FineDemodulator>();
    const int64_t origin = 1000;
    fine->beginPicture(origin, 0);
    fine->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
    // The mean of both tones is crossed at the step (between two inputs), to a tenth of a
    // fine position.
    const double expected = (static_cast<double>(stepAt) - 0.5 - origin) / kFineDecimation;
    int64_t j = 0;
    while (j + 1 < fine->stored() && fine->frequencyAt(j + 1) < 1900) ++j;
    const double a = fine->frequencyAt(j), b = fine->frequencyAt(j + 1);
    const double crossing = j + (1900 - a) / (b - a);
    EXPECT_NEAR(crossing, expected, 0.1);
}

} // namespace
} // namespace corvilux
