// Line-sync tracking: signals of the independent generator with their sender's clock off
// and their lines wherever the published layouts put them come out straight and in place,
// with the clock error measured; a picture without syncs is abandoned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/EngineProbe.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::RgbPicture;

const SSTVModeTable kModes = test::filledModeTable();

// A photo-like picture: smooth shading, sharp edges (blocks and thin bars) and text-like
// strokes, so that a shifted or slanted decode loses clearly.
RgbPicture photoCard(int w, int h) {
    RgbPicture p = test::testCard(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p.at(x, y);
            const int bx = x * 16 / w, by = y * 16 / h;
            if (by % 4 == 1 && bx % 3 == 0) { // black and white blocks
                const uint8_t v = (bx / 3) % 2 ? 250 : 10;
                px[0] = px[1] = px[2] = v;
            }
            if (by % 4 == 3 && (x / std::max(1, w / 64)) % 2 == 0) { // thin bars, text-like strokes
                px[0] = px[1] = px[2] = 20;
            }
        }
    return p;
}

struct Decoded {
    RgbPicture picture;
    std::optional<double> clockPpm, phase;
    bool header = false;
    bool complete = false;
    bool abandoned = false;
    int32_t visCode = -1;
    std::string measuredText; // posted after the picture
};

// Feeds the samples, then silence until the receiver waits again; returns the canvas.
Decoded decode(const std::vector<int16_t>& samples, int32_t vis, ReceiverOptions options = {}) {
    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setOptions(options);
    test::feedUntilWaiting(*engine, samples, 2000);
    Decoded d;
    d.picture = test::canvasPicture(*engine, kModes[static_cast<size_t>(vis)]);
    const PictureMeasurements& pm = engine->receiver().measurements();
    d.clockPpm = pm.clockPpm();
    d.phase = pm.phase();
    d.header = pm.header();
    d.visCode = engine->visCode();
    for (const EngineMessage& msg : poster.messages) {
        d.complete |= msg.event == EngineEvent::PictureComplete;
        d.abandoned |= msg.event == EngineEvent::PictureAbandoned;
        if (msg.event == EngineEvent::PictureMeasured) d.measuredText = msg.text;
    }
    return d;
}

// PSNR of the decode against the sent picture shifted right by `shift` pixels, over the
// rows and columns the signal carries (less a border the shift may move out).
double psnr(const Decoded& d, const RgbPicture& sent, const test::TestSignal& s, int shift = 0, bool grey = false) {
    return test::carriedPsnr(d.picture, sent, s, s.firstRow, s.endRow, 0, shift, grey);
}

test::TestSignal signalOf(int32_t vis, const RgbPicture& card, double clockFactor = 1.0) {
    test::TestSignalOptions o;
    o.clockFactor = clockFactor;
    return test::makeTestSignal(kModes, vis, card, o);
}

struct ClockCase {
    int32_t vis;
    double ppm;      // the sender's lines this much shorter
    double allowDb;  // PSNR lost against the true-clock decode
};

class ClockError : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockError, IsMeasuredAndStraightened) {
    const ClockCase c = GetParam();
    const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
    const RgbPicture card = photoCard(m.pixelsPerLine, m.numLines);
    const test::TestSignal straight = signalOf(c.vis, card);
    const test::TestSignal skewed = signalOf(c.vis, card, 1 / (1 + c.ppm * 1e-6));
    const Decoded reference = decode(straight.samples, c.vis);
    const Decoded d = decode(skewed.samples, c.vis);
    ASSERT_TRUE(d.complete);
    ASSERT_TRUE(d.clockPpm.has_value());
    EXPECT_NEAR(*d.clockPpm, c.ppm, 5);
    char clock[32];
    std::snprintf(clock, sizeof clock, "clock %+.0f ppm", *d.clockPpm);
    EXPECT_NE(d.measuredText.find(clock), std::string::npos) << d.measuredText;
    const bool grey = m.colorType == ColorType::Monochrome;
    const double want = psnr(reference, card, straight, 0, grey), got = psnr(d, card, skewed, 0, grey);
    EXPECT_GE(got, want - c.allowDb) << "true clock " << want << " dB";
    RecordProperty("psnr_db", std::to_string(got));
    RecordProperty("true_clock_psnr_db", std::to_string(want));
    RecordProperty("loss_db", std::to_string(want - got));
    RecordProperty("clock_ppm", std::to_string(*d.clockPpm));
    RecordProperty("true_clock_ppm", std::to_string(reference.clockPpm.value_or(std::nan(""))));
}

const ClockCase kClockCases[] = {
    // The fine demodulator reads a clean pixel over its own length, placed to a fraction of a
    // store position by the syncs' phase: a tenth of a position off costs the sharp picture
    // the more. Scottie's and PD's syncs (PD 120's pixels are 0.38 positions) are timed in
    // the fine store, and so are Martin's starts where the red scan's last pixel runs into
    // them: in the plain levels they lean by what it holds (-1000 ppm lost 1.01 dB there).
    {44, 1000, 1}, {44, -1000, 1}, {60, 1000, 1}, {8, -1000, 1}, {95, 1000, 1},
    {44, 5000, 2}, {60, -5000, 2}, {8, 5000, 2},
};

INSTANTIATE_TEST_SUITE_P(Families, ClockError, ::testing::ValuesIn(kClockCases),
                         [](const ::testing::TestParamInfo<ClockCase>& i) {
                             return "VIS" + std::to_string(i.param.vis) + (i.param.ppm < 0 ? "_minus" : "_plus") +
                                    std::to_string(static_cast<int>(std::fabs(i.param.ppm))) + "ppm";
                         });

// A sender on our clock reads as ours, also where what precedes the sync changes from line
// to line (Scottie's blue scan before it): the fitted clock then paints unslanted.
TEST(OurClock, ReadsAsOurs) {
    for (const int32_t vis : {60, 56, 76, 44}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        const RgbPicture card = test::photoCard(m.pixelsPerLine, m.numLines);
        test::TestSignalOptions o;
        o.publishedTiming = true;
        const Decoded d = decode(test::makeTestSignal(kModes, vis, card, o).samples, vis);
        ASSERT_TRUE(d.clockPpm.has_value()) << vis;
        EXPECT_NEAR(*d.clockPpm, 0, 1) << m.name;
    }
}

// With alignment off nothing is tracked or measured and the picture keeps the controls'
// phase and skew: a slanted signal stays slanted, and the monochrome line is spread over
// the whole line as before.
TEST(AlignOff, LeavesThePictureToTheControls) {
    for (const int32_t vis : {44, 2}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        const RgbPicture card = photoCard(m.pixelsPerLine, m.numLines);
        const test::TestSignal skewed = signalOf(vis, card, 1 / (1 + 1000e-6));
        ReceiverOptions off;
        off.align = false;
        const Decoded plain = decode(skewed.samples, vis, off), aligned = decode(skewed.samples, vis);
        ASSERT_TRUE(plain.complete);
        EXPECT_FALSE(plain.clockPpm.has_value());
        EXPECT_FALSE(plain.phase.has_value());
        const bool grey = m.colorType == ColorType::Monochrome;
        EXPECT_LT(psnr(plain, card, skewed, 0, grey), psnr(aligned, card, skewed, 0, grey) - 3) << vis;
    }
}

// As decoded, each family's picture is where it is best: no horizontal shift does better.
class Phase : public ::testing::TestWithParam<int32_t> {};

TEST_P(Phase, PutsLinesWhereTheyAreBest) {
    const int32_t vis = GetParam();
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    const RgbPicture card = photoCard(m.pixelsPerLine, m.numLines);
    const test::TestSignal s = signalOf(vis, card);
    const Decoded d = decode(s.samples, vis);
    ASSERT_TRUE(d.complete);
    ASSERT_TRUE(d.phase.has_value());
    const bool grey = m.colorType == ColorType::Monochrome;
    const double asDecoded = psnr(d, card, s, 0, grey);
    double best = asDecoded;
    int bestShift = 0;
    for (int shift = -4; shift <= 4; ++shift) {
        const double p = psnr(d, card, s, shift, grey);
        if (p > best) {
            best = p;
            bestShift = shift;
        }
    }
    EXPECT_GE(asDecoded, best - 0.5) << "best at shift " << bestShift << ": " << best << " dB, phase " << *d.phase;
    RecordProperty("psnr_db", std::to_string(asDecoded));
}

// One mode of each family: Martin, Scottie (both layouts), Robot, PD, SC-2, B&W, SC-1, MP, MR.
INSTANTIATE_TEST_SUITE_P(Families, Phase, ::testing::Values(44, 60, 52, 8, 12, 4, 95, 93, 59, 2, 14, 22, 130, 134),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return "VIS" + std::to_string(i.param); });

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

// A header followed by no picture (a false start, a station that stopped): its first 16 line
// times bring no syncs, so the picture is abandoned, not completed, and the receiver waits
// for the next header.
TEST(Abandon, AHeaderWithoutLineSyncsGivesNoPicture) {
    struct Case {
        const char* what;
        bool noise;
    };
    for (const Case c : {Case{"silence", false}, Case{"noise", true}}) {
        SCOPED_TRACE(c.what);
        const SSTVMode& m = kModes[44];
        test::TestSignalOptions o;
        o.transmittedLines = 0;
        o.trailingSeconds = 30 * m.lineTime / 1000;
        std::vector<int16_t> s = test::makeTestSignal(kModes, 44, test::testCard(m.pixelsPerLine, m.numLines), o).samples;
        if (c.noise) {
            const size_t headerEnd = static_cast<size_t>(test::kVisLeadInSamples + 44100 * 0.91);
            test::addNoise(s, test::NoiseKind::White, -20, 7, headerEnd);
        }
        test::RecordingPoster poster;
        auto engine = std::make_unique<SSTVEngine>(poster);
        engine->InitSSTVStuff();
        test::feedBlocks(*engine, s);
        int started = 0, abandoned = 0, completed = 0;
        for (const EngineMessage& msg : poster.messages) {
            started += msg.event == EngineEvent::PictureStarted;
            abandoned += msg.event == EngineEvent::PictureAbandoned;
            completed += msg.event == EngineEvent::PictureComplete;
        }
        EXPECT_EQ(started, 1);
        EXPECT_EQ(abandoned, 1);
        EXPECT_EQ(completed, 0);
        EXPECT_TRUE(poster.hasTitle("Picture abandoned: no line syncs"));
        EXPECT_EQ(engine->receiver().decodeState(), kDecodeWaitingForVIS);
    }
}

} // namespace
} // namespace corvilux
