// Weak signals with the receiver's default options (alignment and the fine demodulator on):
// pictures of the independent generator in white noise keep their picture, placed by their
// own syncs; the picture's rows land on the source's rows in every family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "receiver/ReceiverTestSupport.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TestSignal.h"

namespace corvilux {
namespace {

const SSTVModeTable kModes = test::filledModeTable();
constexpr double kAmplitude = 4000;

const SSTVMode& modeOf(int32_t vis) { return kModes[static_cast<size_t>(vis)]; }

// White noise at snrDb in 3 kHz added to the samples (the signal's tones at kAmplitude).
void addNoise(std::vector<int16_t>& samples, double snrDb, uint64_t seed) {
    test::addNoise(samples, test::NoiseKind::White, test::whiteNoiseDbfs(kAmplitude, snrDb), seed);
}

struct Outcome {
    bool complete = false, abandoned = false;
    test::RgbPicture picture; // the mode's part of the canvas
};

// The receiver with `options` after the samples and silence until the picture is over.
Outcome receive(const std::vector<int16_t>& samples, int32_t vis, ReceiverOptions options = {}) {
    test::RecordingPoster poster;
    auto engine = std::make_unique<SSTVEngine>(poster);
    engine->InitSSTVStuff();
    engine->receiver().setOptions(options);
    test::feedUntilWaiting(*engine, samples, 3000);
    Outcome o;
    for (const EngineMessage& m : poster.messages) {
        o.complete |= m.event == EngineEvent::PictureComplete;
        o.abandoned |= m.event == EngineEvent::PictureAbandoned;
    }
    o.picture = test::canvasPicture(*engine, modeOf(vis));
    return o;
}

// PSNR of the decoded rows y against the sent rows y - rowShift over the part the signal
// carries (its first line left out: it may fall into the zeros inserted after the header).
double psnr(const test::RgbPicture& got, const test::RgbPicture& sent, const test::TestSignal& s, int32_t vis,
            int rowShift = 0) {
    const SSTVMode& m = modeOf(vis);
    const int first = s.firstRow + lineLayout(m.colorType).rowsPerLine + 2;
    return test::carriedPsnr(got, sent, s, first, s.endRow - 2, rowShift, 0, m.colorType == ColorType::Monochrome);
}

struct WeakCase {
    int32_t vis;
    double snrDb;
    double minimumPsnr; // as decoded, what the case reaches less about 0.5 dB
};

class WeakSignal : public ::testing::TestWithParam<WeakCase> {};

// The picture is kept (its syncs found in the noise, not abandoned) and placed by them.
TEST_P(WeakSignal, KeepsItsPictureWithDefaultOptions) {
    const WeakCase c = GetParam();
    const SSTVMode& m = modeOf(c.vis);
    const test::RgbPicture card = test::photoCard(m.pixelsPerLine, m.numLines);
    test::TestSignalOptions o;
    o.amplitude = kAmplitude;
    o.publishedTiming = m.colorType == ColorType::ScottieRGB; // a starting sync, then the first line
    test::TestSignal s = test::makeTestSignal(kModes, c.vis, card, o);
    addNoise(s.samples, c.snrDb, static_cast<uint64_t>(c.vis) * 100 + 7);
    const Outcome aligned = receive(s.samples, c.vis);
    EXPECT_FALSE(aligned.abandoned);
    ASSERT_TRUE(aligned.complete);
    const double got = psnr(aligned.picture, card, s, c.vis);
    ReceiverOptions noAlign;
    noAlign.align = false;
    const double plain = psnr(receive(s.samples, c.vis, noAlign).picture, card, s, c.vis);
    std::printf("%-10s %4.0f dB SNR: aligned %5.2f dB, not aligned %5.2f dB\n", m.name, c.snrDb, got, plain);
    EXPECT_GE(got, c.minimumPsnr);
    RecordProperty("psnr_db", std::to_string(got));
}

const WeakCase kWeakCases[] = {
    {44, 10, 29}, {44, 0, 24.7}, {44, -3, 22.8}, {60, 10, 27.5}, {60, 0, 23}, {60, -3, 22.2},
    {8, 10, 23.6}, {8, 0, 19.8}, {8, -3, 17.9}, {95, 10, 24.6}, {95, 0, 22.6}, {95, -3, 20.2},
    // The other modes the generator shares, at -3 dB: short syncs (Martin M2, SC-2-180), long
    // lines (Scottie DX, PD 290, whose picture content once read as a header).
    {40, -3, 21.2}, {56, -3, 20.2}, {76, -3, 23.6}, {12, -3, 20.5}, {93, -3, 19.2}, {99, -3, 20.5},
    {98, -3, 20.8}, {96, -3, 20.9}, {97, -3, 21.3}, {94, -3, 21.3}, {55, -3, 23.9},
};

INSTANTIATE_TEST_SUITE_P(ModesAndSnr, WeakSignal, ::testing::ValuesIn(kWeakCases),
                         [](const ::testing::TestParamInfo<WeakCase>& i) {
                             return "VIS" + std::to_string(i.param.vis) + (i.param.snrDb < 0 ? "_minus" : "_") +
                                    std::to_string(static_cast<int>(std::fabs(i.param.snrDb))) + "dB";
                         });

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

// Syncs cannot tell one line from the next: with the first line where its sender puts it
// after the header, the picture's rows must still land on the source's rows (none shifted
// up or down) in every family, clean. Stations of this design send the PD, MP, MR and SC-2
// families' first line on the receiver's line clock (after a lead-in); other senders' first
// line of these follows the header, about a line before the receiver's line clock starts
// (PD, MP and MR: kept from the header's end on, and found there by its sync).
struct WholeLineCase {
    int32_t vis;
    bool published; // first line after the header as published; otherwise on the line clock
};

class WholeLines : public ::testing::TestWithParam<WholeLineCase> {};

TEST_P(WholeLines, RowsLandOnTheSourcesRows) {
    const WholeLineCase c = GetParam();
    const SSTVMode& m = modeOf(c.vis);
    const bool robot240 = c.published && (c.vis == 8 || c.vis == 12); // their published layouts have 240 lines
    const test::RgbPicture card = test::photoCard(m.pixelsPerLine, robot240 ? 240 : m.numLines);
    test::TestSignalOptions o;
    o.amplitude = kAmplitude;
    o.publishedTiming = c.published;
    const test::TestSignal s = test::makeTestSignal(kModes, c.vis, card, o);
    ASSERT_FALSE(s.samples.empty());
    const Outcome d = receive(s.samples, c.vis);
    ASSERT_TRUE(d.complete);
    int best = 0;
    double bestPsnr = -1;
    for (int shift = -2; shift <= 2; ++shift) {
        const double p = psnr(d.picture, card, s, c.vis, shift);
        if (p > bestPsnr) {
            bestPsnr = p;
            best = shift;
        }
    }
    EXPECT_EQ(best, 0) << m.name << ": best " << bestPsnr << " dB " << best << " rows down, as decoded "
                       << psnr(d.picture, card, s, c.vis) << " dB";
}

// Martin, Scottie (both layouts), Robot, B&W, SC-1, SC-2, PD, MP, MR; PD, MP and MR on both
// clocks, the shortest and longest lines of each.
const WholeLineCase kWholeLineCases[] = {
    {44, true}, {32, true}, {60, true},  {56, true},  {76, true},  {52, true},  {8, true},    {12, true},
    {4, true},  {2, true},  {6, true},   {14, true},  {18, true},  {22, true},  {30, true},  {55, true},
    {55, false}, {95, false}, {93, false}, {130, false}, {134, false},
    {93, true}, {95, true}, {94, true}, {99, true}, {130, true}, {133, true}, {134, true}, {138, true},
};

INSTANTIATE_TEST_SUITE_P(Families, WholeLines, ::testing::ValuesIn(kWholeLineCases),
                         [](const ::testing::TestParamInfo<WholeLineCase>& i) {
                             return "VIS" + std::to_string(i.param.vis) + (i.param.published ? "" : "_OnLineClock");
                         });

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

// A picture without syncs ends either way, abandoned or cut short by the next header, never
// both: a header read in the very block in which the picture is abandoned posts no
// "Reception Done" for it. The next header is placed at steps of 40 ms from a second before to
// a quarter second after the moment the first picture has to show its syncs (a block lasts
// 225 ms), so that several of them are read in that block.
TEST(AbandonedPicture, EndsOnceWhenTheNextHeaderComesInTheSameBlock) {
    const SSTVMode& m = modeOf(44);
    const test::RgbPicture card = test::testCard(m.pixelsPerLine, m.numLines);
    test::TestSignalOptions o;
    o.transmittedLines = 0;
    o.trailingSeconds = 30 * m.lineTime / 1000;
    const test::TestSignal first = test::makeTestSignal(kModes, 44, card, o);
    o.trailingSeconds = 1;
    const test::TestSignal next = test::makeTestSignal(kModes, 44, card, o);
    // The picture must show its syncs 16 lines (and a sync) into it; the header is read a
    // little over a second after its start.
    const double showAt = first.pictureStartSeconds + (16 * m.lineTime + m.syncTime + 2) / 1000;
    const double headerReadAfter = 1.1;
    for (int step = -50; step <= 10; step += 2) {
        SCOPED_TRACE(step);
        const auto at = static_cast<size_t>((showAt - headerReadAfter + step * 0.02) * 44100);
        std::vector<int16_t> s(first.samples.begin(), first.samples.begin() + static_cast<long>(at));
        s.insert(s.end(), next.samples.begin(), next.samples.end());
        test::RecordingPoster poster;
        auto engine = std::make_unique<SSTVEngine>(poster);
        engine->InitSSTVStuff();
        std::vector<int16_t> block(kInputBlockSize);
        for (size_t i = 0; i < s.size(); i += kInputBlockSize) {
            std::fill(block.begin(), block.end(), int16_t{0});
            std::copy_n(s.begin() + static_cast<long>(i), std::min<size_t>(kInputBlockSize, s.size() - i), block.begin());
            engine->SSTVDemod(kInputBlockSize, block.data());
        }
        int headers = 0, endings = 0;
        for (const EngineMessage& msg : poster.messages) {
            if (msg.event == EngineEvent::HeaderRead && ++headers == 2) break;
            endings += msg.event == EngineEvent::PictureAbandoned || msg.event == EngineEvent::PictureComplete;
        }
        EXPECT_EQ(headers, 2);
        EXPECT_EQ(endings, 1);
    }
}

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

// A header followed by noise (a false start): however the syncs are looked for in the noise,
// too few of them sit on a line clock, and the picture is abandoned in every family, the
// long syncs of PD included.
TEST(FalseStart, AHeaderFollowedByNoiseIsAbandonedInEveryFamily) {
    for (const int32_t vis : {44, 60, 8, 95, 2, 40, 76, 94, 55}) {
        for (const double dbfs : {-30.0, -20.0, -10.0}) {
            SCOPED_TRACE(std::string(modeOf(vis).name) + " noise at " + std::to_string(dbfs) + " dBFS");
            const SSTVMode& m = modeOf(vis);
            test::TestSignalOptions o;
            o.transmittedLines = 0;
            o.trailingSeconds = 20 * m.lineTime / 1000;
            std::vector<int16_t> s = test::makeTestSignal(kModes, vis, test::testCard(m.pixelsPerLine, m.numLines), o).samples;
            test::NoiseSource noise(test::NoiseKind::White, dbfs, static_cast<uint64_t>(vis) + 11);
            std::vector<int16_t> n(s.size());
            noise.fill(n.data(), n.size());
            const auto headerEnd = static_cast<size_t>(test::kVisLeadInSamples + 44100 * 0.91);
            for (size_t i = headerEnd; i < s.size(); ++i) s[i] = static_cast<int16_t>(std::clamp(s[i] + n[i], -32768, 32767));
            const Outcome d = receive(s, vis);
            EXPECT_TRUE(d.abandoned);
            EXPECT_FALSE(d.complete);
        }
    }
}

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

// A sender that stops a picture for a new header: the header ends the picture under way and
// starts the next, clean and at -3 dB SNR, the long lines of PD 290 included (a header is
// refused only while the picture's own syncs go on through it).
TEST(HeaderCutsPictureShort, TheNextPictureStartsInItsMode) {
    test::TestSignalOptions o;
    o.amplitude = kAmplitude;
    const SSTVMode& next = modeOf(8);
    const std::vector<int16_t> n =
        test::makeTestSignal(kModes, 8, test::photoCard(next.pixelsPerLine, next.numLines), o).samples;
    o.transmittedLines = 30;
    o.trailingSeconds = 0;
    for (const int32_t vis : {44, 94, 76}) {
        const SSTVMode& m = modeOf(vis);
        std::vector<int16_t> cut = test::makeTestSignal(kModes, vis, test::photoCard(m.pixelsPerLine, m.numLines), o).samples;
        cut.insert(cut.end(), n.begin(), n.end());
        for (const double snrDb : {100.0, -3.0}) {
            SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(snrDb) + " dB SNR");
            std::vector<int16_t> s = cut;
            if (snrDb < 50) addNoise(s, snrDb, static_cast<uint64_t>(vis) + 5);
            test::RecordingPoster poster;
            auto engine = std::make_unique<SSTVEngine>(poster);
            engine->InitSSTVStuff();
            test::feedUntilWaiting(*engine, s, 3000);
            std::vector<int64_t> headers;
            int completed = 0;
            for (const EngineMessage& msg : poster.messages) {
                if (msg.event == EngineEvent::HeaderRead) headers.push_back(msg.value);
                completed += msg.event == EngineEvent::PictureComplete;
            }
            EXPECT_EQ(headers, (std::vector<int64_t>{vis, 8}));
            EXPECT_EQ(completed, 2);
        }
    }
}

} // namespace
} // namespace corvilux
