// Per-transmission values of the line encoder and its working rows.
#pragma once

#include <cstdint>
#include <vector>

namespace corvilux {

struct LineEncoder {
    float syncFrequency = 1200.0f;
    float syncMicroseconds = 0;
    int32_t pixelsPerLine = 0;
    int32_t numLines = 0;
    float microseconds = 0;     // one pixel
    float lineMicroseconds = 0;
    int32_t lineSamplesNeeded = 0;
    int32_t linesSent = 0;
    // The picture scaled to pixelsPerLine x numLines; per pixel: unused, red, green, blue.
    // Empty while no transmission owns one.
    std::vector<uint8_t> rawInput;
    int32_t redLine[2640]{};
    int32_t greenLine[2640]{};
    int32_t blueLine[2640]{};
    int32_t grayLine[2640]{};
};

// freq(v): v as single precision, then v * 3.125 + 1500 in double, as single.
float encoderFrequency(double value);

// The Robot colour components of one pixel, as the encoder forms them.
struct RobotComponents {
    float y;
    float cr;
    float cb;
};
RobotComponents robotComponents(int32_t r, int32_t g, int32_t b);

} // namespace corvilux
