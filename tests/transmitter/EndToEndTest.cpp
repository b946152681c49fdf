// A picture encoded by the engine, played through the playback refill into the engine's
// own input ring, and decoded by its receiver: the canvas must show the picture sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"

using namespace corvilux;

namespace {

// A smooth colour picture: hues varying across, brightness down, so a slight timing
// error costs little while a wrong scan order or colour matrix costs a lot.
void testPicture(uint8_t* p, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p + (static_cast<size_t>(y) * w + x) * 4;
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            px[1] = static_cast<uint8_t>(40 + 170 * u);
            px[2] = static_cast<uint8_t>(40 + 170 * v);
            px[3] = static_cast<uint8_t>(40 + 170 * (0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v)));
        }
}

uint8_t canvasAt(const Canvas& canvas, int32_t x, int32_t y, int c) {
    return canvas.pixels[(static_cast<size_t>(y) * canvasWidth + x) * 4 + static_cast<size_t>(c)];
}

double psnrOf(double squares, int64_t count) {
    const double mse = squares / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / (mse > 0 ? mse : 1e-9));
}

// Where the picture starts on the canvas depends on the mode's start delay and on when the
// header detector reports: the canvas may show it a few lines higher or lower. The
// comparisons take the best fit within kMaxLineShift lines either way.
constexpr int32_t kMaxLineShift = 4;

// Colour modes: canvas pixel (x, y + shift) against picture pixel (x, y), leaving out the
// white margin and the canvas's first line (Robot 36C's first line has only one of its
// colour differences).
double colourPsnr(const Canvas& canvas, const std::vector<uint8_t>& sent, const SSTVMode& mode) {
    const int32_t w = mode.pixelsPerLine, h = mode.numLines;
    double best = 0;
    for (int32_t shift = -kMaxLineShift; shift <= kMaxLineShift; ++shift) {
        double sq = 0;
        int64_t count = 0;
        const int32_t firstShown = std::max(1, 1 - shift);
        for (int32_t y = firstShown; y < h && y + shift < h; ++y)
            for (int32_t x = 0; x < w - mode.rightMargin; ++x)
                for (int c = 1; c <= 3; ++c) {
                    const double e = sent[(static_cast<size_t>(y) * w + x) * 4 + static_cast<size_t>(c)] -
                                     canvasAt(canvas, x, y + shift, c);
                    sq += e * e;
                    ++count;
                }
        best = std::max(best, psnrOf(sq, count));
    }
    return best;
}

// Monochrome modes: the painter spreads the whole line, sync included, over the picture's
// width, so canvas pixel (x, y) shows the moment (y * w + x) * lineTime / w of the
// reception. Each is compared with the grey level sent at that moment (sync and the
// pixels at a scan's edges left out), for the delay of the picture's start that fits best.
double monochromePsnr(const Canvas& canvas, const std::vector<uint8_t>& sent, const SSTVMode& mode) {
    const int32_t w = mode.pixelsPerLine, h = mode.numLines;
    const double L = mode.lineTime, S = mode.syncTime, pixelMs = (L - S) / w;
    auto grey = [&](int32_t x, int32_t y) {
        const uint8_t* p = sent.data() + (static_cast<size_t>(y) * w + x) * 4;
        return static_cast<int32_t>(std::sqrt(static_cast<double>(p[1] * p[1] + p[2] * p[2] + p[3] * p[3])) * 0.575);
    };
    auto psnrAt = [&](double delay) {
        double sq = 0;
        int64_t count = 0;
        for (int32_t y = 1; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const double t = (static_cast<double>(y) * w + x) * L / w - delay;
                const int32_t line = static_cast<int32_t>(std::floor(t / L));
                const double inLine = t - line * L - S;
                if (line < 0 || line >= h || inLine < pixelMs || inLine >= (L - S) - pixelMs) continue;
                const double e = grey(static_cast<int32_t>(inLine / pixelMs), line) - canvasAt(canvas, x, y, 1);
                sq += e * e;
                ++count;
            }
        return count > 0 ? psnrOf(sq, count) : 0.0;
    };
    // Coarse steps of half a millisecond, then a fine search around the best.
    double best = 0, bestDelay = 0;
    for (double delay = -(kMaxLineShift + 0.5) * L; delay < (kMaxLineShift + 0.5) * L; delay += 0.5)
        if (const double p = psnrAt(delay); p > best) best = p, bestDelay = delay;
    for (double delay = bestDelay - 0.5; delay < bestDelay + 0.5; delay += 0.02) best = std::max(best, psnrAt(delay));
    return best;
}

struct Decoded {
    double psnr = 0;
    bool ended = false; // the receiver reported the end of the picture
};

// Transmits in `code` and decodes what was played; PSNR of the canvas against the
// picture sent (grey levels for the monochrome modes), margin pixels left out.
Decoded roundTrip(int32_t code) {
    MessageQueue queue;
    auto engine = std::make_unique<SSTVEngine>(queue);
    engine->InitSSTVStuff();
    engine->buildToneTable();
    engine->setVISCode(code);
    engine->resetOutputForTransmission();

    const SSTVMode mode = engine->sstvModes()[static_cast<size_t>(code)];
    if (mode.colorType == ColorType::Monochrome) {
        // monochromePsnr follows the plain painter's spreading of the whole line.
        ReceiverOptions plainPainting = engine->receiver().options();
        plainPainting.align = false;
        engine->receiver().setOptions(plainPainting);
    }
    std::vector<uint8_t> sent;
    EXPECT_TRUE(engine->startSendingSSTVPic([&](uint8_t* raw, int32_t w, int32_t h) {
        testPicture(raw, w, h);
        sent.assign(raw, raw + static_cast<size_t>(w) * h * 4);
        return true;
    }));

    // The worker passes five times for every buffer the playback takes (0.05 s against 0.25 s).
    std::vector<int16_t> buffer(frameCount);
    const std::vector<int16_t> silence(3000, 0);
    bool ended = false, txDone = false;
    for (int k = 0; k < 2000 && !ended; ++k) {
        if (!txDone) {
            soundOutputCallback(engine->transmitter().outputRing(), engine->receiver().inputRing(), buffer.data(), frameCount);
        } else {
            // Back to receiving: capture delivers silence after the transmission.
            for (int i = 0; i < 4; ++i) soundInputCallback(engine->receiver().inputRing(), silence.data(), 3000);
        }
        for (int pass = 0; pass < 5; ++pass) {
            engine->workerPass();
            EngineMessage m;
            while (queue.pop(m)) {
                if (m.event == EngineEvent::TransmissionDone) txDone = true;
                if (m.event == EngineEvent::PictureComplete) ended = true;
            }
        }
    }

    Decoded d;
    d.ended = ended;
    d.psnr = mode.colorType == ColorType::Monochrome ? monochromePsnr(engine->receiver().canvas(), sent, mode) : colourPsnr(engine->receiver().canvas(), sent, mode);
    return d;
}

struct RoundTripCase {
    int32_t code;
    double minPsnr; // dB
};

class TransmitterEndToEnd : public ::testing::TestWithParam<RoundTripCase> {};

} // namespace

TEST_P(TransmitterEndToEnd, DecodedCanvasMatchesThePictureSent) {
    const RoundTripCase c = GetParam();
    const Decoded d = roundTrip(c.code);
    std::printf("VIS %d: PSNR %.2f dB\n", c.code, d.psnr);
    RecordProperty("psnr_dB", std::to_string(d.psnr));
    EXPECT_TRUE(d.ended);
    EXPECT_GE(d.psnr, c.minPsnr);
}

INSTANTIATE_TEST_SUITE_P(Modes, TransmitterEndToEnd,
                         // Martin M1, Scottie S1 (its last blue pixels run into the sync),
                         // Robot 36C, B&W 8 sec.
                         ::testing::Values(RoundTripCase{44, 38}, RoundTripCase{60, 29}, RoundTripCase{8, 28},
                                           RoundTripCase{2, 38}),
                         [](const auto& info) { return "VIS" + std::to_string(info.param.code); });
