// Per-transmission values of the line encoder and its working rows.
#pragma once

#include <cstdint>
#include <vector>

#include "modes/LineLayout.h"
#include "modes/SSTVModes.h"

namespace corvilux {

struct LineEncoder {
    float syncFrequency = 1200.0f;
    float syncMicroseconds = 0;
    int32_t pixelsPerLine = 0;
    int32_t numLines = 0;       // transmitted lines
    int32_t rowsPerLine = 1;    // picture rows each carries (2 for PD and MP)
    bool standardTiming = false; // the published line layouts instead of the mode table's
    float microseconds = 0;     // one pixel
    float lineMicroseconds = 0;
    int32_t lineSamplesNeeded = 0;
    int32_t linesSent = 0;
    // Black still to send before the first line, microseconds before the skew.
    float pendingLeadInMicroseconds = 0;
    // The picture scaled to pixelsPerLine x (numLines x rowsPerLine); per pixel: unused, red, green, blue.
    // Empty while no transmission owns one.
    std::vector<uint8_t> rawInput;
    int32_t redLine[2640]{};
    int32_t greenLine[2640]{};
    int32_t blueLine[2640]{};
    int32_t grayLine[2640]{};
};

// Robot 36C, whose published picture has 240 lines (the mode table's 256 with Standard Timing off).
inline constexpr int32_t kRobot36CCode = 8;
inline constexpr int32_t kRobot36CStandardLines = 240;
// Robot 72C, whose published picture has 240 lines as well.
inline constexpr int32_t kRobot72CCode = 12;
inline constexpr int32_t kRobot72CStandardLines = 240;

// The lines a transmission of the mode sends: the mode table's, or the published count with
// Standard Timing. The encoder and the length told before keying both follow it.
constexpr int32_t linesToSend(const SSTVMode& mode, int32_t code, bool standardTiming) {
    if (standardTiming && code == kRobot36CCode) return kRobot36CStandardLines;
    if (standardTiming && code == kRobot72CCode) return kRobot72CStandardLines;
    return transmittedLines(mode);
}

// freq(v): v as single precision, then v * 3.125 + 1500 in double, as single.
float encoderFrequency(double value);

// The Robot colour components of one pixel, as the encoder forms them.
struct RobotComponents {
    float y;
    float cr;
    float cb;
};
RobotComponents robotComponents(int32_t r, int32_t g, int32_t b);

// Studio-range luminance and colour differences of one pixel (the PD modes).
struct StudioComponents {
    double y;
    double cr;
    double cb;
};
StudioComponents studioComponents(int32_t r, int32_t g, int32_t b);

} // namespace corvilux
