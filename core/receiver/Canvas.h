// The receive canvas: 800 x 616 pixels, 4 bytes each in memory order alpha, red, green, blue.
#pragma once

#include <cstdint>
#include <mutex>

#include "modes/SSTVModes.h"
#include "receiver/FineDemodulator.h"

namespace corvilux {

inline constexpr int32_t canvasWidth = 800;
inline constexpr int32_t canvasHeight = 616;
inline constexpr int32_t kCanvasBytesPerRow = canvasWidth * 4;
inline constexpr uint32_t kCanvasBytes = canvasWidth * canvasHeight * 4; // 1971200

// What the last painting left on the canvas for the two-lines-per-transmission types, so the
// demodulator's next block-end repaint from line 0 can leave out line pairs whose levels
// were already final then. Guarded by the painter lock; any other painting or clearing
// invalidates it.
struct PaintMemo {
    bool valid = false;
    const uint8_t* levelStore = nullptr;
    uint64_t storeEpoch = 0;
    int64_t finalLevels = 0; // store positions below this were final when painted
    int32_t width = 0;
    ColorType colorType = ColorType::Monochrome;
    int64_t phase = 0;
    double lineTime = 0;
    double skew = 0;
    double syncTime = 0, timeA = 0, timeB = 0, timeC = 0;
    int32_t rightMargin = 0;
    int32_t pixelsPerLine = 0;
    int64_t firstLine = 0; // first and last line pair painted by that call
    int64_t lastLine = -1;
};

// A window of lag products the fine painter summed, keyed by its store, picture, lag and
// ends exactly: what is stored of a picture never changes, so a window wholly stored and
// asked for again with the same ends gives the same sums. Guarded by the painter lock.
struct FineWindow {
    const void* store = nullptr;
    uint64_t picture = 0;
    double a = 0, b = 0;
    int32_t lag = 0;
    FineProducts products;
};

// Windows the fine painter summed for Robot's colour-difference scans, kept for the
// neighbouring lines that read the same windows again (the other difference, the line
// averaging).
struct FineWindowMemo {
    using Window = FineWindow;
    // Slot (line mod kLines) x kPixels + pixel: room for the lines a weak Robot picture's
    // colour differences take in either side (eight) and the line itself.
    static constexpr int32_t kLines = 32, kPixels = 640;
    Window windows[kLines * kPixels];
};

// The windows of a weak picture's pixels, every layout's scans, kept for the lines above and
// below that read them again (each transmitted line's window is read by itself and by its
// two neighbours as the lines are painted one after another).
struct FineLineWindowMemo {
    // Slot ((line mod kLines) x kScans + scan) x kPixels + pixel: the line, the one above
    // and the one below; PD and MP carry four scans a transmitted line.
    static constexpr int32_t kLines = 4, kScans = 4, kPixels = canvasWidth;
    FineWindow windows[kLines * kScans * kPixels];
};

// The PD red and blue of every level combination, worked out once with exactly the
// arithmetic of the per-pixel formula (see pdColourFormula): Y is the luminance level,
// r and q the colour-difference levels less 128. Green depends on all three and is worked
// out per pixel: a table of it would not stay in the processor's cache.
struct PDColours {
    PDColours();
    uint8_t red[256][256];       // [Y][r + 128]
    uint8_t blue[256][256];      // [Y][q + 128]
};

struct Canvas {
    uint8_t pixels[kCanvasBytes]{};
    // The painter lock: held for every painting, every clearing and every copy.
    std::mutex painterLock;
    // Scaled colour differences of the last line painted (Robot, MP and MR types).
    float redDiffLine[640]{};
    float blueDiffLine[640]{};
    PaintMemo paintMemo;
    FineWindowMemo fineWindows;
    FineLineWindowMemo fineLineWindows;
    PDColours pdColours;
};

// Every pixel opaque black; takes the painter lock.
void ClearSSTVScreen(Canvas& canvas);
// Rows [from, to) as a new picture leaves them (nothing painted there).
void clearRows(Canvas& canvas, int64_t from, int64_t to);

// Copies the top-left width x height rectangle, under the painter lock, into out
// (width * height * 4 bytes, same ARGB byte order, rows of width * 4 bytes).
// width and height are limited to the canvas.
void copyCanvasRect(Canvas& canvas, int32_t width, int32_t height, uint8_t* out);

} // namespace corvilux
