// Clearing the receive canvas and copying its shown rectangle, both under the painter lock.
#include "receiver/Canvas.h"

#include <algorithm>
#include <cstring>

namespace corvilux {

void clearRows(Canvas& canvas, int64_t from, int64_t to) {
    from = std::clamp<int64_t>(from, 0, canvasHeight);
    to = std::clamp<int64_t>(to, from, canvasHeight);
    std::lock_guard<std::mutex> hold(canvas.painterLock);
    for (int64_t y = from; y < to; ++y) {
        uint8_t* pixel = canvas.pixels + static_cast<size_t>(y) * canvasWidth * 4;
        for (int32_t x = 0; x < canvasWidth; ++x, pixel += 4) {
            pixel[0] = 255;
            pixel[1] = pixel[2] = pixel[3] = 0;
        }
    }
    canvas.paintMemo.valid = false;
}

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
