#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "modes/LineLayout.h"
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

// The command line sends every filled slot; empty slots and codes outside the table none.
// The MP and MR modes carry their 16-bit header words, no other code has one.
TEST(ModeTable, EveryModeIsSendableAndOnlyMPAndMRHaveExtendedWords) {
    const auto t = makeTable();
    for (int32_t c = -1; c <= 256; ++c) {
        const bool filled = c >= 0 && c < 256 && t[static_cast<size_t>(c)].numLines > 0;
        EXPECT_EQ(isSendableVISCode(c), filled) << c;
        EXPECT_EQ(extendedVISWord(c) >= 0, c >= 130 && c <= 138) << c;
    }
    EXPECT_EQ(extendedVISWord(130), 0x2523);
    EXPECT_EQ(extendedVISWord(133), 0x2C23);
    EXPECT_EQ(extendedVISWord(134), 0x4523);
    EXPECT_EQ(extendedVISWord(138), 0x4C23);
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
    EXPECT_EQ(t[8].colorType, ColorType::RobotAlternating);
    EXPECT_EQ(t[55].colorType, ColorType::SC2RGB);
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

// What each colour type's layout must say, by the colour-type numbers of the mode table:
// margins on 1, 2, 3, 4, 7, 8 and 10; pairs of rows on 5 and 8; the colour-difference rows
// on 3 to 7; transmitted lines on 0 to 4, 7 and 10; the lead-in of 0, 2 and 10.
TEST(ModeTable, LineLayoutsPerColourType) {
    struct Case {
        int number;
        ColorType type;
        bool margin;
        int rows;
        bool diffRows;
        bool sent;
        float leadIn;
    } cases[] = {
        {0, ColorType::Monochrome, false, 1, false, true, 39000},
        {1, ColorType::MartinRGB, true, 1, false, true, 0},
        {2, ColorType::ScottieRGB, true, 1, false, true, 9000},
        {3, ColorType::RobotAlternating, true, 1, true, true, 0},
        {4, ColorType::Robot72, true, 1, true, true, 0},
        {5, ColorType::MPPairs, false, 2, true, true, kLeadInToLineClock},
        {6, ColorType::MR, false, 1, true, true, kLeadInToLineClock},
        {7, ColorType::Robot24, true, 1, true, true, 0},
        {8, ColorType::PDPairs, true, 2, false, true, kLeadInToLineClock},
        {9, ColorType::Unused, false, 1, false, false, 0},
        {10, ColorType::SC2RGB, true, 1, false, true, kLeadInToLineClock},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.type), c.number);
        const LineLayout& l = lineLayout(c.type);
        EXPECT_EQ(l.colorType, c.type) << c.number;
        EXPECT_EQ(l.whiteRightMargin, c.margin) << c.number;
        EXPECT_EQ(l.rowsPerLine, c.rows) << c.number;
        EXPECT_EQ(l.usesDiffRows, c.diffRows) << c.number;
        EXPECT_EQ(l.encoding != LineEncoding::None, c.sent) << c.number;
        EXPECT_EQ(l.leadInMicroseconds, c.leadIn) << c.number;
        // MP counts rows in its status line and repaints from the top at block ends; PD
        // shows pairs and paints from the top in every call.
        EXPECT_EQ(l.statusCountsRows, c.type == ColorType::MPPairs) << c.number;
        EXPECT_EQ(l.blockEndRepaintsAll, c.type == ColorType::MPPairs) << c.number;
        EXPECT_EQ(l.paintsFromTop, c.type == ColorType::PDPairs) << c.number;
    }
    // Values no colour type has neither paint nor send.
    for (int v : {-1, 11, 255}) {
        const LineLayout& l = lineLayout(static_cast<ColorType>(v));
        EXPECT_EQ(l.painting, LinePainting::Nothing) << v;
        EXPECT_EQ(l.encoding, LineEncoding::None) << v;
    }
}
