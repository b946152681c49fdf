// The receive canvas: 800 x 616 pixels, 4 bytes each in memory order alpha, red, green, blue.
#pragma once

#include <cstdint>
#include <mutex>

namespace corvilux {

inline constexpr int32_t canvasWidth = 800;
inline constexpr int32_t canvasHeight = 616;
inline constexpr int32_t kCanvasBytesPerRow = canvasWidth * 4;
inline constexpr uint32_t kCanvasBytes = canvasWidth * canvasHeight * 4; // 1971200

struct Canvas {
    uint8_t pixels[kCanvasBytes]{};
    // The painter lock: held for every painting, every clearing and every copy.
    std::mutex painterLock;
    // Scaled colour differences of the last line painted (colour types 3 to 7).
    float redDiffLine[640]{};
    float blueDiffLine[640]{};
};

// Every pixel opaque black; takes the painter lock.
void ClearSSTVScreen(Canvas& canvas);

// Copies the top-left width x height rectangle, under the painter lock, into out
// (width * height * 4 bytes, same ARGB byte order, rows of width * 4 bytes).
// width and height are limited to the canvas.
void copyCanvasRect(Canvas& canvas, int32_t width, int32_t height, uint8_t* out);

} // namespace corvilux
