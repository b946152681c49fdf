// The line painter: stored levels become canvas pixels, per colour type.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"
#include "receiver/Canvas.h"

namespace corvilux {

// Paints lines firstLine..lastLine from levelStore (600000 levels) into the canvas,
// holding the painter lock for the whole call. levels is how many levels the picture
// has; phase is in store positions; the record of code supplies syncTime, timeA..C and
// rightMargin. Returns false when it returned at once (lineTime, width or skew 0) and
// no redraw is to be requested, true otherwise.
// One PD pixel's colour from its luminance and colour-difference levels (r, q already less
// 128): ITU-R BT.601 studio-range YCbCr scaled by 256, truncated and limited to 0..255.
struct RGB8 {
    uint8_t r, g, b;
};
RGB8 pdColourFormula(int Y, int r, int q);

bool paintLines(Canvas& canvas, const uint8_t* levelStore, const SSTVModeTable& sstvModes, int64_t levels,
                int32_t width, int32_t firstLine, uint32_t colorType, int64_t phase, int64_t lastLine, int32_t code,
                double lineTime, double skew);

// The level store's writer vouches that positions below finalLevels will not change until
// the epoch changes (a new picture). With it, a repaint of the two-lines-per-transmission
// types (5 and 8) leaves out line pairs it painted before, with the same values, from levels
// that were final then: the canvas ends up byte for byte as a full repaint leaves it.
struct StoreProgress {
    uint64_t epoch;
    int64_t finalLevels;
};
bool paintLines(Canvas& canvas, const uint8_t* levelStore, const SSTVModeTable& sstvModes, int64_t levels,
                int32_t width, int32_t firstLine, uint32_t colorType, int64_t phase, int64_t lastLine, int32_t code,
                double lineTime, double skew, const StoreProgress* progress);

} // namespace corvilux
