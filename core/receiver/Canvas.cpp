// Clearing the receive canvas and copying its shown rectangle, both under the painter lock.
#include "receiver/Canvas.h"

#include <algorithm>
#include <cstring>

namespace corvilux {

void ClearSSTVScreen(Canvas& canvas) {
    std::lock_guard<std::mutex> hold(canvas.painterLock);
    uint8_t* pixel = canvas.pixels;
    for (uint32_t i = 0; i < kCanvasBytes; i += 4) {
        pixel[i] = 255; // opaque
        pixel[i + 1] = 0;
        pixel[i + 2] = 0;
        pixel[i + 3] = 0;
    }
    canvas.paintMemo.valid = false;
}

void copyCanvasRect(Canvas& canvas, int32_t width, int32_t height, uint8_t* out) {
    width = std::clamp(width, 0, canvasWidth);
    height = std::clamp(height, 0, canvasHeight);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::lock_guard<std::mutex> hold(canvas.painterLock);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out + static_cast<size_t>(y) * rowBytes, canvas.pixels + static_cast<size_t>(y) * kCanvasBytesPerRow,
                    rowBytes);
}

} // namespace corvilux
