#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modes/SSTVModes.h"

using namespace corvilux;

namespace {

SSTVModeTable makeTable() {
    SSTVModeTable t{};
    CreateSSTVModes(t);
    return t;
}

} // namespace

TEST(ModeTable, FortyModesInAscendingOrderWithMartinM1Twice) {
    const auto t = makeTable();
    const auto codes = listedVISCodes(t);
    int filled = 0;
    for (const auto& m : t) filled += m.numLines > 0 ? 1 : 0;
    EXPECT_EQ(filled, 40);
    EXPECT_STREQ(t[codes.front()].name, "Robot 12C");
    EXPECT_STREQ(t[codes.back()].name, "MR175");
    EXPECT_STREQ(t[44].name, "Martin M1");
    EXPECT_STREQ(t[126].name, "Martin M1");
    EXPECT_EQ(std::memcmp(&t[44], &t[126], sizeof(SSTVMode)), 0);
}

TEST(ModeTable, ValidateVISCodeKeepsCurrentForEmptySlots) {
    const auto t = makeTable();
    for (int32_t code : {1, 3, 100, 127, 129, 139, 255, -1, 256, 9763})
        EXPECT_EQ(validateVISCode(t, code, 44), 44) << code;
    for (int32_t code : {0, 126, 138, 60, 94})
        EXPECT_EQ(validateVISCode(t, code, 44), code) << code;
}

TEST(ModeTable, TransmittableCodesAreExactlyTheTwenty) {
    const auto t = makeTable();
    int count = 0;
    for (int32_t c = 0; c < 256; ++c) {
        if (isTransmittableVISCode(c)) {
            ++count;
            EXPECT_GT(t[c].numLines, 0) << c;
        }
    }
    EXPECT_EQ(count, 20);
    for (int32_t c : {0, 55, 59, 63, 93, 94, 99, 130, 138}) EXPECT_FALSE(isTransmittableVISCode(c)) << c;
}

TEST(ModeTable, ValuesCallersRelyOn) {
    const auto t = makeTable();
    // PD line times are 22.08 + 4 * timeB as computed in double precision.
    EXPECT_EQ(t[94].lineTime, 22.08 + 4 * 228.8);
    EXPECT_EQ(t[94].displayWidth, 800);
    EXPECT_EQ(t[94].displayHeight, 616);
    EXPECT_EQ(t[2].pixelsPerLine, 160);
    EXPECT_EQ(t[2].numLines, 120);
    EXPECT_EQ(t[2].displayWidth, 320);
    EXPECT_EQ(t[60].startDelay, 58727);
    EXPECT_EQ(t[44].timeA, 299.442);
    EXPECT_EQ(t[4].timeA, -1);
    EXPECT_EQ(t[8].colorType, 3);
    EXPECT_EQ(t[55].colorType, 10);
    int fullCanvas = 0;
    for (const auto& m : t)
        if (m.numLines > 0 && m.displayWidth == 800 && m.displayHeight == 616) ++fullCanvas;
    EXPECT_EQ(fullCanvas, 1);
}

TEST(ModeTable, ClearKeepsOtherFields) {
    auto t = makeTable();
    ClearSSTVModes(t);
    EXPECT_EQ(t[60].name[0], '\0');
    EXPECT_EQ(t[60].lineTime, 0);
    EXPECT_EQ(t[60].numLines, 0);
    EXPECT_EQ(t[60].pixelsPerLine, 0);
    EXPECT_EQ(t[60].startDelay, 58727);
}
