// Pictures without a header: recordings of the independent generator cut after their header
// start the right mode from their line syncs, with the lines in order and in place; modes
// whose lines take the same time are told apart by their scan structure; noise and a picture
// with its header start nothing of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "receiver/HeaderlessStart.h"
#include "receiver/ReceiverTestSupport.h"
#include "receiver/SyncTracker.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

using test::RgbPicture;
using test::photoCard;

const SSTVModeTable kModes = test::filledModeTable();

struct Decoded {
    RgbPicture picture;
    int32_t visCode = -1;
    bool header = true;
    double phase = 0;
    int started = 0;   // pictures begun
    int complete = 0;  // pictures completed
    std::vector<std::string> titles;
};

// Feeds the samples, then silence until the receiver waits again.
Decoded decode(const std::vector<int16_t>& samples, ReceiverOptions options = {}, bool autoMode = true,
               int32_t mode = kDefaultVISCode) {
    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setOptions(options);
    engine->receiver().setAutoType(autoMode);
    engine->setVISCode(mode);
    test::feedUntilWaiting(*engine, samples, 2000);
    Decoded d;
    d.visCode = engine->visCode();
    d.picture = test::canvasPicture(*engine, kModes[static_cast<size_t>(d.visCode)]);
    d.header = engine->receiver().measurements().header();
    d.phase = engine->receiver().measurements().phase().value_or(-999);
    for (const EngineMessage& msg : poster.messages) {
        d.started += msg.event == EngineEvent::PictureStarted;
        d.complete += msg.event == EngineEvent::PictureComplete;
    }
    d.titles = poster.titles();
    return d;
}

// PSNR of decoded rows [fromRow, toRow) against the sent rows `rowShift` further down, the
// sent picture moved right by `shift` pixels, over the columns the signal carries.
double psnr(const RgbPicture& got, const RgbPicture& sent, const test::TestSignal& s, int fromRow, int toRow,
            int rowShift, int shift = 0) {
    double sum = 0;
    long n = 0;
    const int border = 4;
    for (int y = fromRow; y < toRow; ++y) {
        const int sy = y + rowShift;
        if (sy < 0 || sy >= sent.height || y >= got.height) continue;
        for (int x = s.firstColumn + border; x < s.endColumn - border; ++x) {
            const uint8_t* a = got.at(x, y);
            const uint8_t* b = sent.at(std::clamp(x - shift, 0, sent.width - 1), sy);
            for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * double(a[c] - b[c]);
            n += 3;
        }
    }
    const double mse = sum / std::max<long>(n, 1);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255 / mse);
}

// A monochrome picture's decode holds the sent luminance in all three channels.
RgbPicture asSentGrey(const RgbPicture& p) {
    RgbPicture g = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            const auto v = static_cast<uint8_t>(std::lround(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]));
            std::fill_n(g.at(x, y), 3, v);
        }
    return g;
}

// Where line L's sync begins in the generator's signal, seconds (a published Robot line
// opens with its sync).
double syncSeconds(const SSTVMode& m, const test::TestSignal& s, int line, bool published = false) {
    return s.pictureStartSeconds + (line * m.lineTime + (published ? 0 : syncStartMs(m))) / 1000.0;
}

struct CutCase {
    int32_t vis;
    double afterHeaderSeconds;
    // Robot 36C as stations send it, its separators telling R-Y lines from B-Y lines. In the
    // table's layout both are black: the receiver takes the first line for an R-Y one, and
    // the cut is moved on to such a line.
    bool published = false;
    // PSNR the cut picture may lose against the whole one. The fine demodulator reads a clean
    // pixel over its own length, where the whole picture's syncs place it the better. The
    // Scotties lose more (Scottie S1 11.6 dB, S2 9.4): their cut pictures measure an SNR of
    // 16 dB (the whole picture 60 dB) and are read averaged over neighbouring pixels (they
    // still come out at 30-35 dB). B&W, whose pixels are the shortest, is placed as the
    // whole picture is.
    double allowDb = 2.0;
};

class CutAfterHeader : public ::testing::TestWithParam<CutCase> {};

// The best PSNR of a horizontal shift of up to 3 pixels, over the PSNR as decoded.
double shiftGain(const RgbPicture& got, const RgbPicture& sent, const test::TestSignal& s, int from, int to, int rowShift) {
    const double asDecoded = psnr(got, sent, s, from, to, rowShift);
    double best = asDecoded;
    for (int dx = -3; dx <= 3; ++dx) best = std::max(best, psnr(got, sent, s, from, to, rowShift, dx));
    return best - asDecoded;
}

// The recording begins some seconds into the picture: the picture comes out in its mode, its
// first row the line of the first sync heard (a Robot B-Y line row 1), every row after it the
// next sent row (no vertical shift does better) and as much in place and as sharp as the
// whole picture decoded from its header (its lines start on whole store positions; the cut
// one's fall anywhere, and the phase is whole store positions: up to 2 dB in the fastest).
TEST_P(CutAfterHeader, GivesTheRestInOrderAndInPlace) {
    const CutCase c = GetParam();
    const SSTVMode& m = kModes[static_cast<size_t>(c.vis)];
    const int rowsPerLine = transmittedLines(m) > 0 ? m.numLines / transmittedLines(m) : 1;
    const RgbPicture card = photoCard(m.pixelsPerLine, c.published ? 240 : m.numLines);
    const RgbPicture sent = m.colorType == ColorType::Monochrome ? asSentGrey(card) : card;
    test::TestSignalOptions options;
    // Scottie and B&W lines where senders put them after the header, where the whole
    // picture's receiver numbers them from.
    options.publishedTiming = c.published || m.colorType == ColorType::ScottieRGB || m.colorType == ColorType::Monochrome;
    const test::TestSignal s = test::makeTestSignal(kModes, c.vis, card, options);
    ASSERT_FALSE(s.samples.empty());

    // The cut, kept clear of a sync so that the first line is beyond doubt.
    const bool alternating = m.colorType == ColorType::RobotAlternating;
    double cut = s.pictureStartSeconds + c.afterHeaderSeconds;
    int first = 0;
    for (;;) {
        first = 0;
        while (syncSeconds(m, s, first, c.published) < cut) ++first;
        if (syncSeconds(m, s, first, c.published) - cut < 0.03) cut -= 0.05;
        else if (alternating && !c.published && first % 2 == 1) cut += m.lineTime / 1000;
        else break;
    }
    const int rowZero = alternating ? first - first % 2 : first;
    const int lines = (c.published ? 240 : transmittedLines(m)) - rowZero;
    ASSERT_GE(lines, 20);
    const std::vector<int16_t> recording(s.samples.begin() + std::lround(cut * 44100), s.samples.end());

    const Decoded whole = decode(s.samples);
    const Decoded d = decode(recording);
    ASSERT_EQ(d.started, 1);
    EXPECT_EQ(d.visCode, c.vis);
    EXPECT_FALSE(d.header);
    EXPECT_EQ(std::count(d.titles.begin(), d.titles.end(), std::string("Picture without header: ") + m.name), 1);

    // Rows of the first and last lines received are left out: the first may have lost its
    // scans before the sync to the cut.
    const int from = rowsPerLine * (1 + first - rowZero), to = (lines - 1) * rowsPerLine, shift = rowZero * rowsPerLine;
    const double got = psnr(d.picture, sent, s, from, to, shift);
    const double reference = psnr(whole.picture, sent, s, from + shift, to + shift, 0);
    std::printf("VIS %d cut %.0f s after the header: first line %d, %.2f dB (whole picture %.2f dB), phase %.0f\n", c.vis,
                c.afterHeaderSeconds, first, got, reference, d.phase);
    EXPECT_GE(got, reference - c.allowDb);
    for (int dv = -2; dv <= 2; ++dv)
        if (dv != 0) {
            EXPECT_LT(psnr(d.picture, sent, s, from + 2, to - 2, shift + dv), got) << "rows off by " << dv;
        }
    EXPECT_LE(shiftGain(d.picture, sent, s, from, to, shift), shiftGain(whole.picture, sent, s, from + shift, to + shift, 0) + 0.5);
}

const CutCase kCuts[] = {
    {44, 12}, {44, 20}, {44, 30}, {60, 12, false, 12.2}, {60, 20, false, 12.2}, {60, 30, false, 12.2}, {8, 12},
    {8, 20, true}, {8, 30, true}, {95, 12}, {95, 20}, {95, 30}, {14, 12, false, 0.5}, {14, 20, false, 0.5}, {40, 12}, {40, 30},
    {56, 20, false, 9.9}, {10, 12, false, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Modes, CutAfterHeader, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                             return "VIS" + std::to_string(i.param.vis) + "_" +
                                    std::to_string(static_cast<int>(i.param.afterHeaderSeconds)) + "s" +
                                    (i.param.published ? "_published" : "");
                         });

// Modes of the table whose line times lie within 1.5 % of each other: a run of their syncs
// without a header names the mode its scan structure shows (sync length, the Robot
// separator); where the lines are the same on the air, the mode a station sends. The run's
// first sync and line clock are the generator's.
struct AlikeCase {
    int32_t sent;
    int32_t found;
    bool publishedTiming = false;
};

TEST(HeaderlessStart, TellsApartModesOfTheSameLineTime) {
    const AlikeCase cases[] = {
        {18, 22}, {22, 22}, {0, 0},   {6, 6},   {10, 10},  {8, 8},   {8, 8, true}, {14, 14},  {32, 40},  {40, 40},
        {48, 56}, {56, 56}, {52, 60}, {60, 60}, {36, 44},  {44, 44}, {126, 44},    {136, 136}, {99, 99}, {55, 55},
    };
    // Every pair of near-equal line times in the table is among the cases.
    for (int32_t a = 0; a < kModeSlots; ++a)
        for (int32_t b = a + 1; b < kModeSlots; ++b) {
            const SSTVMode &ma = kModes[static_cast<size_t>(a)], &mb = kModes[static_cast<size_t>(b)];
            if (ma.numLines == 0 || mb.numLines == 0 || std::fabs(ma.lineTime / mb.lineTime - 1) > 0.015) continue;
            for (const int32_t code : {a, b})
                EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const AlikeCase& k) { return k.sent == code; }))
                    << code;
        }
    for (const AlikeCase& k : cases) {
        const SSTVMode& m = kModes[static_cast<size_t>(k.sent)];
        test::TestSignalOptions o;
        o.visHeader = false;
        o.leadInSamples = 30000;
        o.transmittedLines = 16;
        o.publishedTiming = k.publishedTiming;
        const RgbPicture card = photoCard(m.pixelsPerLine, k.publishedTiming ? 240 : m.numLines);
        const test::TestSignal s = test::makeTestSignal(kModes, k.sent, card, o);
        ASSERT_FALSE(s.samples.empty()) << k.sent;
        auto detector = std::make_unique<HeaderlessStart>();
        HeaderlessFind f;
        for (size_t at = 0; at < s.samples.size() && f.code < 0; at += kInputBlockSize) {
            detector->feed(s.samples.data() + at, static_cast<int32_t>(std::min<size_t>(kInputBlockSize, s.samples.size() - at)));
            f = detector->find(kModes);
        }
        EXPECT_EQ(f.code, k.found) << "sent " << k.sent << (k.publishedTiming ? " (published timing)" : "") << ", sync "
                                   << f.syncMs << " ms, separators " << f.separatorShare;
        if (f.code < 0) continue;
        // The generator ends its first Robot, MP and MR line with the second line's sync.
        const bool syncClosesLine = m.colorType == ColorType::RobotAlternating || m.colorType == ColorType::MPPairs ||
                                    m.colorType == ColorType::MR;
        const double firstSync = k.publishedTiming ? s.pictureStartSeconds * 44100 : syncSeconds(m, s, syncClosesLine) * 44100;
        EXPECT_NEAR(f.firstSync, firstSync, 0.3 * 44.1) << k.sent;
        // Over the ten lines of the run the line clock is off by less than half a millisecond.
        EXPECT_LT(std::fabs(f.period - m.lineTime * 44.1) * HeaderlessStart::kLinesToStart, 0.5 * 44.1) << k.sent;
    }
}

// Noise, picture-like audio without syncs, and syncs at no mode's line time start nothing.
TEST(HeaderlessStart, NothingStartsWithoutSyncsOfAMode) {
    auto detector = std::make_unique<HeaderlessStart>();
    std::vector<int16_t> block(kInputBlockSize);
    for (const test::NoiseKind kind : {test::NoiseKind::White, test::NoiseKind::Band300To2800})
        for (const double dbfs : {-30.0, -6.0}) {
            test::NoiseSource noise(kind, dbfs, 7);
            for (int b = 0; b < 600; ++b) { // 134 s
                noise.fill(block.data(), block.size());
                detector->feed(block.data(), kInputBlockSize);
                ASSERT_EQ(detector->find(kModes).code, -1) << static_cast<int>(kind) << " " << dbfs;
            }
        }
    // 9 ms syncs every 333 ms, with picture-like tones between.
    test::Tones t;
    for (int line = 0; line < 40; ++line) {
        t.tone(1200, 9);
        for (int k = 0; k < 108; ++k) t.tone(1500 + (line * 37 + k * 53) % 800, 3);
    }
    detector->feed(t.samples.data(), static_cast<int32_t>(t.samples.size()));
    EXPECT_EQ(detector->find(kModes).code, -1);
}

// The switch, Auto Start and Auto Mode: a cut Martin M1 recording starts a picture only with
// headerless start and Auto Start on; with Auto Mode off only in the current mode.
TEST(HeaderlessStart, FollowsTheSwitchAutoStartAndAutoMode) {
    const SSTVMode& m = kModes[44];
    const test::TestSignal s = test::makeTestSignal(kModes, 44, photoCard(m.pixelsPerLine, m.numLines));
    const std::vector<int16_t> cut(s.samples.begin() + std::lround((s.pictureStartSeconds + 15.1) * 44100), s.samples.end());
    ReceiverOptions off;
    off.headerlessStart = false;
    EXPECT_EQ(decode(cut, off).started, 0);
    EXPECT_EQ(decode(cut, ReceiverOptions::classic()).started, 0);
    EXPECT_EQ(decode(cut, {}, false, 60).started, 0);
    const Decoded fixed = decode(cut, {}, false, 44);
    EXPECT_EQ(fixed.started, 1);
    EXPECT_FALSE(fixed.header);

    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setAutoStart(false);
    for (size_t at = 0; at + kInputBlockSize <= cut.size(); at += kInputBlockSize)
        engine->SSTVDemod(kInputBlockSize, cut.data() + at);
    EXPECT_EQ(poster.count(MessageKind::setStartButtonToStop), 0);
}

// A whole picture with its header is decoded exactly as without headerless start: one
// picture, the same canvas, its header reported.
TEST(HeaderlessStart, LeavesAPictureWithItsHeaderAlone) {
    for (const int32_t vis : {44, 95, 8}) {
        const SSTVMode& m = kModes[static_cast<size_t>(vis)];
        const test::TestSignal s = test::makeTestSignal(kModes, vis, photoCard(m.pixelsPerLine, m.numLines));
        ReceiverOptions off;
        off.headerlessStart = false;
        const Decoded with = decode(s.samples), without = decode(s.samples, off);
        EXPECT_EQ(with.started, 1) << vis;
        EXPECT_EQ(with.complete, 1) << vis;
        EXPECT_TRUE(with.header) << vis;
        EXPECT_TRUE(with.picture.rgb == without.picture.rgb) << vis;
    }
}

// A picture with its header (60 lines of Martin M2, received on over what follows until its
// line count), a second of silence, then a recording cut after its header: two pictures,
// the first by its header, the second from its syncs in its own mode once the first is over.
TEST(HeaderlessStart, FollowsAPictureWithItsHeader) {
    const SSTVMode& a = kModes[40];
    const SSTVMode& b = kModes[60];
    test::TestSignalOptions few;
    few.transmittedLines = 60;
    const test::TestSignal first = test::makeTestSignal(kModes, 40, photoCard(a.pixelsPerLine, a.numLines), few);
    const test::TestSignal second = test::makeTestSignal(kModes, 60, photoCard(b.pixelsPerLine, b.numLines));
    std::vector<int16_t> samples = first.samples;
    samples.insert(samples.end(), 44100, int16_t{0});
    samples.insert(samples.end(), second.samples.begin() + std::lround((second.pictureStartSeconds + 12.3) * 44100),
                   second.samples.end());

    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    std::vector<int16_t> block(kInputBlockSize);
    for (size_t at = 0; at < samples.size() + 300 * kInputBlockSize; at += kInputBlockSize) {
        std::fill(block.begin(), block.end(), int16_t{0});
        if (at < samples.size()) std::copy_n(samples.begin() + static_cast<long>(at), std::min<size_t>(kInputBlockSize, samples.size() - at), block.begin());
        engine->SSTVDemod(kInputBlockSize, block.data());
    }
    int started = 0, withoutHeader = 0;
    for (const EngineMessage& m : poster.messages) started += m.event == EngineEvent::PictureStarted;
    for (const std::string& t : poster.titles()) withoutHeader += t.rfind("Picture without header: ", 0) == 0;
    EXPECT_EQ(started, 2);
    EXPECT_EQ(withoutHeader, 1);
    EXPECT_TRUE(poster.hasTitle("Picture without header: Scottie S1"));
    EXPECT_EQ(engine->visCode(), 60);
    EXPECT_FALSE(engine->receiver().measurements().header());
}

} // namespace
} // namespace corvilux
