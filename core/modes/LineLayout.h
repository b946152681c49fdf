// What each colour type's line looks like to the painter, the line encoder and the
// demodulator's end tests: one descriptor per family instead of colour-type numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "modes/SSTVModes.h"

namespace corvilux {

// How the painter turns a line's levels into pixels.
enum class LinePainting : uint8_t {
    Nothing,          // no mode: nothing is painted
    Monochrome,       // per-pixel stepping over the whole line, sync included
    SequentialRGB,    // three colour scans placed by timeA (red), timeC (green), timeB (blue)
    RobotAlternating, // one colour difference per line, the other kept from the line before
    RobotFull,        // luminance and both differences on every line
    MR,               // luminance, then both differences at half its length
    MPPair,           // two rows: Y0, R-Y, B-Y, Y1, four scans of equal length
    PDPair,           // two rows: Y0, Cr, Cb, Y1 after sync and porch, each timeB long
};

// How the line encoder turns a picture line into tones.
enum class LineEncoding : uint8_t {
    None,             // no layout: the line is only counted
    Monochrome,       // sync, grey scan
    RGBSyncFirst,     // sync, green, blue, red
    RGBSyncBeforeRed, // green, blue, sync, red
    Robot,            // sync, Y, porch, colour difference(s) with porches (robot below)
    SC2,              // sync, porch, red, green, blue
    PDPair,           // sync, porch, Y0, Cr, Cb, Y1 (studio-range colour, two rows)
    MPPair,           // Y0, R-Y, B-Y, Y1, then the next line's sync and porch
    MR,               // Y, R-Y, B-Y of half its length with short gaps, then sync and porch
};

// A lead-in below zero: the first line starts where the receiver's line clock starts.
inline constexpr float kLeadInToLineClock = -1.0f;

// The Robot families' tones. The pixel time is ((lineTime - syncTime - each of
// pixelTimeLessMs in turn) * 1000, as single) / pixels, as single.
struct RobotTones {
    std::array<double, 4> pixelTimeLessMs; // porches and chroma scans, ms, subtracted in order
    int32_t pixelTimeTerms;                // how many of them
    double syncMicroseconds;               // 0: the mode's own sync
    std::array<double, 2> porchMicroseconds; // 1900 Hz before the first and second chroma scan
    bool alternating;                      // one chroma scan: R-Y on even lines, B-Y on odd
};

struct LineLayout {
    ColorType colorType;
    LinePainting painting;
    // Picture rows per transmitted line (2 for MP and PD, whose lines carry a pair).
    int32_t rowsPerLine;
    // The status line and the end test count picture rows (MP); PD shows pairs.
    bool statusCountsRows;
    // The block-end painting repaints the whole picture from line 0 (MP).
    bool blockEndRepaintsAll;
    // Every painting starts at line 0, whatever first line is asked for (PD).
    bool paintsFromTop;
    // The mode's last rightMargin pixels of every line are painted white.
    bool whiteRightMargin;
    // Painting goes through the colour-difference rows (640 pixels at most).
    bool usesDiffRows;
    // Robot luminance and colour-difference scans, store positions per pixel.
    double lumaRate, diffRate;
    LineEncoding encoding;
    RobotTones robot;
    // The 1900 Hz lead-in after the VIS header's stop bit, microseconds (codes may override);
    // kLeadInToLineClock: as long as puts the first line on the receiver's line clock.
    float leadInMicroseconds;
};

inline constexpr std::array<LineLayout, kColorTypeCount> kLineLayouts{{
    {.colorType = ColorType::Monochrome, .painting = LinePainting::Monochrome, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = false,
     .usesDiffRows = false, .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::Monochrome, .robot = {},
     .leadInMicroseconds = 39000},
    {.colorType = ColorType::MartinRGB, .painting = LinePainting::SequentialRGB, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = false, .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::RGBSyncFirst, .robot = {},
     .leadInMicroseconds = 0},
    {.colorType = ColorType::ScottieRGB, .painting = LinePainting::SequentialRGB, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = false, .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::RGBSyncBeforeRed, .robot = {},
     .leadInMicroseconds = 9000},
    {.colorType = ColorType::RobotAlternating, .painting = LinePainting::RobotAlternating, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = true, .lumaRate = 0.5625, .diffRate = 0.28125, .encoding = LineEncoding::Robot,
     .robot = {.pixelTimeLessMs = {4.5, 45}, .pixelTimeTerms = 2, .syncMicroseconds = 0,
               .porchMicroseconds = {4500, 0}, .alternating = true},
     .leadInMicroseconds = 0},
    {.colorType = ColorType::Robot72, .painting = LinePainting::RobotFull, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = true, .lumaRate = 0.8625, .diffRate = 0.43125, .encoding = LineEncoding::Robot,
     .robot = {.pixelTimeLessMs = {6, 69, 6, 69}, .pixelTimeTerms = 4, .syncMicroseconds = 0,
               .porchMicroseconds = {6000, 6000}, .alternating = false},
     .leadInMicroseconds = 0},
    {.colorType = ColorType::MPPairs, .painting = LinePainting::MPPair, .rowsPerLine = 2, .statusCountsRows = true,
     .blockEndRepaintsAll = true, .paintsFromTop = false, .whiteRightMargin = false, .usesDiffRows = true,
     .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::MPPair, .robot = {},
     .leadInMicroseconds = kLeadInToLineClock},
    {.colorType = ColorType::MR, .painting = LinePainting::MR, .rowsPerLine = 1, .statusCountsRows = false,
     .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = false, .usesDiffRows = true,
     .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::MR, .robot = {}, .leadInMicroseconds = kLeadInToLineClock},
    {.colorType = ColorType::Robot24, .painting = LinePainting::RobotFull, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = true, .lumaRate = 1.15, .diffRate = 0.575, .encoding = LineEncoding::Robot,
     // A fixed 7 ms sync, not the table's 4 ms.
     .robot = {.pixelTimeLessMs = {6, 46, 6, 46}, .pixelTimeTerms = 4, .syncMicroseconds = 7000,
               .porchMicroseconds = {4000, 5000}, .alternating = false},
     .leadInMicroseconds = 0},
    {.colorType = ColorType::PDPairs, .painting = LinePainting::PDPair, .rowsPerLine = 2, .statusCountsRows = false,
     .blockEndRepaintsAll = false, .paintsFromTop = true, .whiteRightMargin = true, .usesDiffRows = false,
     .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::PDPair, .robot = {},
     .leadInMicroseconds = kLeadInToLineClock},
    {.colorType = ColorType::Unused, .painting = LinePainting::Nothing, .rowsPerLine = 1, .statusCountsRows = false,
     .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = false, .usesDiffRows = false,
     .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::None, .robot = {}, .leadInMicroseconds = 0},
    {.colorType = ColorType::SC2RGB, .painting = LinePainting::SequentialRGB, .rowsPerLine = 1,
     .statusCountsRows = false, .blockEndRepaintsAll = false, .paintsFromTop = false, .whiteRightMargin = true,
     .usesDiffRows = false, .lumaRate = 0, .diffRate = 0, .encoding = LineEncoding::SC2, .robot = {},
     .leadInMicroseconds = kLeadInToLineClock},
}};

constexpr bool layoutsInColorTypeOrder() {
    for (int32_t i = 0; i < kColorTypeCount; ++i)
        if (static_cast<int32_t>(kLineLayouts[static_cast<size_t>(i)].colorType) != i) return false;
    return true;
}
static_assert(layoutsInColorTypeOrder(), "one layout per colour type, in the order of their numbers");

// The layout of a colour type; a value no colour type has gets the Unused one (nothing
// painted, nothing sent).
constexpr const LineLayout& lineLayout(ColorType type) {
    const auto i = static_cast<uint32_t>(type);
    return kLineLayouts[i < static_cast<uint32_t>(kColorTypeCount) ? i : static_cast<uint32_t>(ColorType::Unused)];
}

// Lines a transmission of the mode sends: one per row, one per pair of rows for PD and MP.
constexpr int32_t transmittedLines(const SSTVMode& mode) { return mode.numLines / lineLayout(mode.colorType).rowsPerLine; }

} // namespace corvilux
