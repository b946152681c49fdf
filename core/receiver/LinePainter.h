// The line painter: stored levels become canvas pixels, per colour type.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"
#include "receiver/Canvas.h"

namespace corvilux {

// One PD pixel's colour from its luminance and colour-difference levels (r, q already less
// 128): ITU-R BT.601 studio-range YCbCr scaled by 256, truncated and limited to 0..255.
struct RGB8 {
    uint8_t r, g, b;
};
RGB8 pdColourFormula(int Y, int r, int q);

// Which lines to paint from which levels, and where the picture sits in the store.
struct PaintRequest {
    int64_t levels;    // levels of the picture in the store; painting stops where they end
    int32_t firstLine; // a negative value counts as 0
    int64_t lastLine;  // callers pass numLines, so lines 0 to numLines are candidates
    int64_t phase;     // store positions (sstvOffset)
    double skew;       // the line-clock factor (sstvSkew, near 1)
    // Monochrome lines scanned from the end of their sync (the aligned receiver), not over
    // the whole line.
    bool scanAfterSync = false;
};

// The level store's writer vouches that positions below finalLevels will not change until
// the epoch changes (a new picture). With it, a repaint of the two-lines-per-transmission
// types (MP and PD) leaves out line pairs it painted before, with the same values, from
// levels that were final then: the canvas ends up byte for byte as a full repaint leaves it.
struct StoreProgress {
    uint64_t epoch;
    int64_t finalLevels;
};

// Paints lines firstLine..lastLine of a picture in `mode` from levelStore (600000 levels)
// into the canvas, holding the painter lock for the whole call. The mode supplies the
// colour type, width (pixelsPerLine), lineTime, syncTime, timeA..C and rightMargin.
// Returns false when it returned at once (lineTime, width or skew 0) and no redraw is to
// be requested, true otherwise.
bool paintLines(Canvas& canvas, const uint8_t* levelStore, const SSTVMode& mode, const PaintRequest& request,
                const StoreProgress* progress = nullptr);

} // namespace corvilux
