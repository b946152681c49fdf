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
bool paintLines(Canvas& canvas, const uint8_t* levelStore, const SSTVModeTable& sstvModes, int64_t levels,
                int32_t width, int32_t firstLine, uint32_t colorType, int64_t phase, int64_t lastLine, int32_t code,
                double lineTime, double skew);

} // namespace corvilux
