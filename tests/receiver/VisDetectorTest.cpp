// The VIS header detector on generated tone sequences, and its fast analysis against the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "receiver/VisDetector.h"
#include "receiver/ReceiverTestSupport.h"

namespace corvilux {
namespace {

constexpr VisSearchRange kTablet{1000.0, 2000.0};

using test::appendVISHeader;
using test::standardVISWord;
using test::Tones;

struct Header {
    Tones tones;
    size_t startBitEnd = 0; // first sample after the start bit
};

// A header followed by a second of picture-like tones.
Header header(uint32_t word, int bits) {
    Header h;
    h.startBitEnd = appendVISHeader(h.tones, word, bits);
    for (int i = 0; i < 40; ++i) h.tones.tone(1500 + 20 * i, 25);
    return h;
}

// A whole header as stations send it (leader, break, leader, start bit, eight bits, stop
// bit), its tones offsetHz off.
void appendOffsetHeader(Tones& t, uint32_t word, double offsetHz, double amplitude = 12000) {
    const double o = offsetHz;
    t.tone(1900 + o, 300, amplitude);
    t.tone(1200 + o, 10, amplitude);
    t.tone(1900 + o, 300, amplitude);
    t.tone(1200 + o, 30, amplitude);
    for (int i = 0; i < 8; ++i) t.tone(((word >> i) & 1 ? 1100 : 1300) + o, 30, amplitude);
    t.tone(1200 + o, 30, amplitude);
}

// Whether two searches stand at the same point of every offset's header decision, to the bit.
::testing::AssertionResult sameDecisions(const ShiftedVisSearch& a, const ShiftedVisSearch& b) {
    for (int32_t m = 0; m < kVisOffsets; ++m) {
        const VisDecision &x = a.decisions[m], &y = b.decisions[m];
        if (std::memcmp(x.visHistory, y.visHistory, sizeof x.visHistory) != 0 ||
            std::memcmp(x.visAnswers, y.visAnswers, sizeof x.visAnswers) != 0 || x.visCollecting != y.visCollecting ||
            x.visFreqSum != y.visFreqSum || x.visBits != y.visBits || x.visBitCount != y.visBitCount ||
            x.visStopAnswers != y.visStopAnswers)
            return ::testing::AssertionFailure() << "offset " << m << " decides otherwise";
        // Each keeps its count of 1200 Hz answers true to its history.
        for (const VisDecision* d : {&x, &y})
            if (d->visHistory1200 != std::count(std::begin(d->visHistory), std::end(d->visHistory), 1200))
                return ::testing::AssertionFailure() << "offset " << m << " miscounts its 1200 Hz answers";
    }
    return ::testing::AssertionSuccess();
}

struct Found {
    int32_t code = -1;
    size_t at = 0; // index of the sample that returned the code
};

Found firstCode(VisDetector& d, const std::vector<int16_t>& samples, VisSearchRange range = kTablet) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const int32_t r = visDetect(d, samples[i], range);
        EXPECT_NE(r, 0);
        if (r != -1) return {r, i};
    }
    return {};
}

TEST(VisDetector, SearchRanges) {
    struct Case {
        bool isPad, slow;
        double f0, f1;
    } cases[] = {{true, false, 1000, 2000}, {false, false, 1000, 1600}, {true, true, 1100, 1400}, {false, true, 1100, 1400}};
    for (const Case& c : cases) {
        const VisSearchRange r = visSearchRange(c.isPad, c.slow);
        EXPECT_EQ(r.f0, c.f0);
        EXPECT_EQ(r.f1, c.f1);
    }
}

TEST(VisDetector, ReadsCodesSixteenBitPeriodsAfterTheStartBit) {
    struct Case {
        uint32_t word;
        int bits;
        VisSearchRange range;
        int32_t code;
    } cases[] = {
        {standardVISWord(60), 8, kTablet, 60},
        {standardVISWord(60), 8, visSearchRange(false, false), 60},
        {standardVISWord(60), 8, visSearchRange(false, true), 60},
        {standardVISWord(44), 8, kTablet, 44},
        {standardVISWord(127), 8, kTablet, 127},
        {0x2523, 16, kTablet, 130},  // MP73
        {0x4C23, 16, kTablet, 138},  // MR175
        {0x2623, 16, kTablet, 9763}, // extended word not in the list: the whole word
    };
    for (const Case& c : cases) {
        auto d = std::make_unique<VisDetector>();
        const Header h = header(c.word, c.bits);
        const Found f = firstCode(*d, h.tones.samples, c.range);
        EXPECT_EQ(f.code, c.code) << std::hex << c.word;
        // Sixteen bit periods of 1323 samples from the end of the start bit, plus at most one
        // window until the first analysis that no longer hears 1200 Hz.
        EXPECT_GE(f.at, h.startBitEnd + 16 * 1323) << std::hex << c.word;
        EXPECT_LT(f.at, h.startBitEnd + 16 * 1323 + 441) << std::hex << c.word;
        EXPECT_FALSE(d->visCollecting);
        EXPECT_EQ(d->visBitCount, 0);
        EXPECT_EQ(d->visFill, 441);
    }
}

TEST(VisDetector, SevenZeroBitsGiveNothing) {
    auto d = std::make_unique<VisDetector>();
    const Header h = header(0, 8);
    EXPECT_EQ(firstCode(*d, h.tones.samples).code, -1);
    EXPECT_FALSE(d->visCollecting); // sixteen periods read and dropped
}

TEST(VisDetector, AnswersOfSilenceAndOfAPure1200HzTone) {
    auto silent = std::make_unique<VisDetector>();
    for (int i = 0; i < 441; ++i) visDetect(*silent, 0, kTablet);
    EXPECT_EQ(silent->visHistory[26], 0);
    const VisAnalysis zero = visAnalyse(silent->visWindow, kTablet);
    EXPECT_EQ(zero.best, 0.0);
    EXPECT_EQ(zero.sum, 0);
    EXPECT_EQ(zero.count, 10);

    // The sum saturates, so the strongest tone stands far above three times the mean.
    auto tone = std::make_unique<VisDetector>();
    Tones t;
    t.tone(1200, 20, 1000);
    for (int16_t s : t.samples) visDetect(*tone, s, kTablet);
    EXPECT_EQ(tone->visHistory[26], 1200);
    EXPECT_EQ(visAnalyse(tone->visWindow, kTablet).sum, 2147483647);
}

TEST(VisDetector, WindowKeepsEveryRecentSampleAfterACode) {
    auto d = std::make_unique<VisDetector>();
    const Header h = header(standardVISWord(60), 8);
    const Found f = firstCode(*d, h.tones.samples);
    ASSERT_EQ(f.code, 60);
    // The next sample goes to the spare entry; the window must then hold exactly the most
    // recent samples, in order, with nothing dropped or repeated.
    size_t i = f.at + 1;
    for (int extra = 0; extra < 200; ++extra, ++i) visDetect(*d, h.tones.samples[i], kTablet);
    ASSERT_GT(d->visFill, 0);
    for (int32_t k = 0; k < d->visFill; ++k)
        ASSERT_EQ(d->visWindow[k], h.tones.samples[i - static_cast<size_t>(d->visFill) + k]) << k;
}

void expectSame(const VisAnalysis& plain, const VisAnalysis& fast, int trial) {
    EXPECT_EQ(std::memcmp(&plain.best, &fast.best, sizeof(double)), 0) << trial;
    EXPECT_EQ(plain.bestFreq, fast.bestFreq) << trial;
    EXPECT_EQ(plain.sum, fast.sum) << trial;
    EXPECT_EQ(plain.count, fast.count) << trial;
    EXPECT_EQ(std::memcmp(&plain.lowBest, &fast.lowBest, sizeof(double)), 0) << trial;
    EXPECT_EQ(plain.lowBestFreq, fast.lowBestFreq) << trial;
}

TEST(VisDetector, FastAnalysisIsBitIdenticalToThePlainOne) {
    std::mt19937 rng(20240601);
    const VisSearchRange ranges[] = {visSearchRange(true, false), visSearchRange(false, false),
                                     visSearchRange(false, true), {1000.0, 3000.0}};
    std::vector<int32_t> window(442);
    for (int trial = 0; trial < 600; ++trial) {
        const int kind = trial % 4;
        std::uniform_int_distribution<int32_t> loud(-32768, 32767), quiet(-3, 3);
        for (int32_t& v : window) v = kind == 0 ? loud(rng) : kind == 1 ? quiet(rng) : 0;
        if (kind == 3) {
            Tones t;
            t.tone(std::uniform_real_distribution<double>(900, 2100)(rng), 11, std::uniform_int_distribution<int32_t>(1, 32767)(rng));
            std::copy(t.samples.begin(), t.samples.begin() + 441, window.begin());
        }
        // Up to eight windows at once (two registers of four): this one and shifted copies of it.
        std::vector<int32_t> shifted(442 + 7 * 49);
        for (size_t i = 0; i < shifted.size(); ++i) shifted[i] = window[(i * 7) % 441] ^ (static_cast<int32_t>(i) & 3);
        std::copy(window.begin(), window.begin() + 441, shifted.begin());
        const int32_t* windows[8];
        for (int w = 0; w < 8; ++w) windows[w] = shifted.data() + 49 * w;
        for (const VisSearchRange& r : ranges) {
            const VisAnalysis plain = visAnalyseReference(window.data(), r);
            const VisAnalysis fast = visAnalyse(window.data(), r);
            expectSame(plain, fast, trial);
            for (bool wide : {false, true}) {
                const int32_t count = 1 + trial % 8;
                VisAnalysis together[8];
                visAnalyseSideBySide(windows, count, r, together, wide);
                for (int32_t w = 0; w < count; ++w)
                    expectSame(visAnalyseReference(windows[w], r), together[w], trial);
            }
        }
    }
}

// Whole runs of samples give what the same samples give one by one: the same codes at the
// same samples and the same detector state, through headers, a code of 0 and noise.
TEST(VisDetector, RunsMatchSampleBySample) {
    Tones t;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(-9000, 9000);
    // The fifth header's parity is wrong: the checked header refuses it.
    for (uint32_t word : {standardVISWord(60), 0u, standardVISWord(8), 0x2523u, standardVISWord(60) ^ 0x80u,
                          standardVISWord(44)}) {
        appendVISHeader(t, word, word > 0xFF ? 16 : 8);
        for (int i = 0; i < 30; ++i) t.tone(1500 + 25 * i, 20);
        for (int i = 0; i < 3000; ++i) t.samples.push_back(static_cast<int16_t>(noise(rng)));
    }
    struct Search {
        VisSearchRange range;
        bool checked;
    } searches[] = {{visSearchRange(true, false), false}, {visSearchRange(false, true), false},
                    {visSearchRange(true, false), true}, {visSearchRange(false, false), true}};
    for (const auto [range, checked] : searches) {
        auto one = std::make_unique<VisDetector>();
        std::vector<std::pair<size_t, int32_t>> expected;
        for (size_t i = 0; i < t.samples.size(); ++i) {
            const int32_t r = visDetect(*one, t.samples[i], range, checked);
            if (r != -1) expected.emplace_back(i, r);
        }
        ASSERT_EQ(expected.size(), checked ? 4u : 5u); // the code of 0 gives nothing

        auto run = std::make_unique<VisDetector>();
        std::vector<std::pair<size_t, int32_t>> got;
        std::uniform_int_distribution<int32_t> length(1, 5000);
        for (size_t at = 0; at < t.samples.size();) {
            const int32_t n = std::min<int32_t>(length(rng), static_cast<int32_t>(t.samples.size() - at));
            int32_t consumed = 0;
            const int32_t r = visDetectRun(*run, t.samples.data() + at, n, range, &consumed, checked);
            ASSERT_GE(consumed, 1);
            ASSERT_LE(consumed, n);
            at += static_cast<size_t>(consumed);
            if (r != -1) got.emplace_back(at - 1, r);
            else ASSERT_EQ(consumed, n);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(run->visFill, one->visFill);
        EXPECT_EQ(std::memcmp(run->visWindow, one->visWindow, sizeof(int32_t) * static_cast<size_t>(one->visFill)), 0);
        EXPECT_EQ(std::memcmp(run->visHistory, one->visHistory, sizeof one->visHistory), 0);
        EXPECT_EQ(run->visCollecting, one->visCollecting);
        EXPECT_EQ(run->visFreqSum, one->visFreqSum);
        EXPECT_EQ(run->visFreqCount, one->visFreqCount);
        EXPECT_EQ(run->visBits, one->visBits);
        EXPECT_EQ(run->visBitCount, one->visBitCount);
        EXPECT_EQ(std::memcmp(run->visAnswers, one->visAnswers, sizeof one->visAnswers), 0);
        EXPECT_EQ(run->visAnswerAt, one->visAnswerAt);
    }
}

// The shifted search mixes only the bins the offsets near a picture's own read, and brings
// the others up to date from the recent samples once all offsets are tried again, several
// groups of bins and offsets side by side: every answer, offset measured, sample taken and
// decision must be what mixing every bin at every hop, one group and one offset at a time,
// gives. Headers at several offsets among picture-like tones and noise, fed in pieces of
// any length, the pieces alternately searched near an offset and at all of them.
TEST(VisDetector, ShiftedSearchNearAnOffsetDecidesAsMixingEveryBin) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> picture(1500.0, 2300.0);
    std::normal_distribution<double> noise(0.0, 1500.0);
    Tones t;
    const uint32_t codes[] = {44, 60, 8, 95, 12};
    const double offsets[] = {0.0, -150.0, 80.0, 190.0, -60.0};
    for (int h = 0; h < 5; ++h) {
        for (int k = 0; k < 300; ++k) t.tone(picture(rng), 2.0, 6000);
        appendOffsetHeader(t, standardVISWord(codes[h]), offsets[h]);
    }
    for (int k = 0; k < 300; ++k) t.tone(picture(rng), 2.0, 6000);
    for (int16_t& x : t.samples) x = static_cast<int16_t>(std::clamp(x + noise(rng), -32768.0, 32767.0));

    auto skipping = std::make_unique<ShiftedVisSearch>(), everyBin = std::make_unique<ShiftedVisSearch>();
    everyBin->allBins = true;
    const double nearOffsets[] = {std::nan(""), 0.0, std::nan(""), -150.0, 80.0, std::nan(""), 190.0, -60.0};
    std::uniform_int_distribution<int32_t> pieceLength(1, 4000);
    int32_t readNear = 0, readAll = 0;
    size_t at = 0;
    for (int piece = 0; at < t.samples.size(); ++piece) {
        const int32_t n = std::min<int32_t>(pieceLength(rng), static_cast<int32_t>(t.samples.size() - at));
        const double nearHz = nearOffsets[(piece / 3) % std::size(nearOffsets)];
        int32_t takenA = 0, takenB = 0;
        double offsetA = 0, offsetB = 0;
        const int32_t a = visSearchShifted(*skipping, t.samples.data() + at, n, kTablet, true, true, &takenA, &offsetA, nearHz);
        const int32_t b = visSearchShifted(*everyBin, t.samples.data() + at, n, kTablet, true, true, &takenB, &offsetB, nearHz);
        ASSERT_EQ(a, b) << "piece " << piece;
        ASSERT_EQ(takenA, takenB) << "piece " << piece;
        ASSERT_EQ(offsetA, offsetB) << "piece " << piece;
        if (a != -1) ++(std::isnan(nearHz) ? readAll : readNear);
        ASSERT_TRUE(sameDecisions(*skipping, *everyBin)) << "piece " << piece;
        // With every offset tried, the skipped groups are brought up to date: the hops' sums
        // are the plain mixing's to the bit.
        if (std::isnan(nearHz)) {
            ASSERT_EQ(0, std::memcmp(skipping->hopRe, everyBin->hopRe, sizeof skipping->hopRe)) << "piece " << piece;
            ASSERT_EQ(0, std::memcmp(skipping->hopIm, everyBin->hopIm, sizeof skipping->hopIm)) << "piece " << piece;
        }
        at += static_cast<size_t>(takenA);
    }
    // Headers are read both ways.
    EXPECT_GE(readNear, 1);
    EXPECT_GE(readAll, 1);
}

// The watch's single-precision screen against every bin mixed in double, on signals that test
// its allowance: headers among picture tones at the offset watched, loud enough to clip and
// saturate the sums; silence broken by single clicks (windows of nothing at all, and windows
// whose bins all tie); a clipped 1200 Hz square wave; a header riding on a constant level; a
// header on the nominal tones searched without offsets.
// A screened search decides as the plain one to the bit, and a checking one finds every
// screened power within its allowance and every answer the screen settled the double one.
TEST(VisDetector, WatchScreenDecidesAsMixingEveryBin) {
    std::mt19937 rng(23);
    std::normal_distribution<double> noise(0.0, 1.0);
    struct Case {
        const char* name;
        double nearHz;
        double noiseLevel;
        double constant; // added to every sample
        void (*make)(Tones&, std::mt19937&);
        bool shifted = true; // false: the nominal tones alone, as with offsets not corrected
        // The watch moved between offsets and stopped now and then, as pictures from other
        // stations come and go: the screen's groups and their turns caught up from the
        // recent samples.
        bool moving = false;
    };
    static void (*const loudHeaders)(Tones&, std::mt19937&) = [](Tones& t, std::mt19937& r) {
        std::uniform_real_distribution<double> hz(1500.0, 2300.0);
        for (int h = 0; h < 2; ++h) {
            for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 30000);
            appendOffsetHeader(t, standardVISWord(h ? 60 : 44), 60, 40000);
        }
        for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 30000);
    };
    const Case cases[] = {
        {"loud headers at +60 Hz among picture tones", 60.0, 800.0, 0.0, loudHeaders},
        {"clicks in silence", 0.0, 0.0, 0.0,
         [](Tones& t, std::mt19937& r) {
             std::uniform_int_distribution<int32_t> gap(1, 3000), level(-32768, 32767);
             t.samples.assign(300000, 0);
             for (size_t at = 0; at < t.samples.size(); at += static_cast<size_t>(gap(r)))
                 t.samples[at] = static_cast<int16_t>(level(r));
         }},
        {"clipped 1200 Hz square wave", 0.0, 0.0, 0.0,
         [](Tones& t, std::mt19937&) {
             for (int k = 0; k < 100000; ++k)
                 t.samples.push_back(static_cast<int16_t>(std::sin(2 * 3.14159265358979323846 * 1200 * k / 44100.0) >= 0 ? 32767 : -32768));
         }},
        {"header on a constant level, -140 Hz", -140.0, 300.0, 4000.0,
         [](Tones& t, std::mt19937& r) {
             std::uniform_real_distribution<double> hz(1500.0, 2300.0);
             for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 8000);
             appendOffsetHeader(t, standardVISWord(8), -140, 8000);
             for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 8000);
         }},
        {"nominal tones alone, a header among picture tones", 0.0, 500.0, 0.0,
         [](Tones& t, std::mt19937& r) {
             std::uniform_real_distribution<double> hz(1500.0, 2300.0);
             for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 12000);
             appendVISHeader(t, standardVISWord(95), 8);
             for (int k = 0; k < 200; ++k) t.tone(hz(r), 2.0, 12000);
         },
         false},
        {"the watch moving and stopping over loud headers", 60.0, 800.0, 0.0, loudHeaders, true, true},
    };
    int64_t screened = 0, mixed = 0;
    int32_t read = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tones t;
        c.make(t, rng);
        for (int16_t& x : t.samples)
            x = static_cast<int16_t>(std::clamp(x + c.constant + c.noiseLevel * noise(rng), -32768.0, 32767.0));
        auto screening = std::make_unique<ShiftedVisSearch>(), checking = std::make_unique<ShiftedVisSearch>(),
             everyBin = std::make_unique<ShiftedVisSearch>();
        checking->checkScreen = true;
        everyBin->allBins = true;
        std::uniform_int_distribution<int32_t> pieceLength(1, 3000);
        const double moves[] = {c.nearHz, std::nan(""), -150.0, c.nearHz, 190.0, 0.0};
        for (size_t at = 0, piece = 0; at < t.samples.size(); ++piece) {
            const int32_t n = std::min<int32_t>(pieceLength(rng), static_cast<int32_t>(t.samples.size() - at));
            const double nearHz = c.moving ? moves[(piece / 2) % std::size(moves)] : c.nearHz;
            int32_t taken[3] = {};
            double offset[3] = {};
            int32_t code[3];
            ShiftedVisSearch* searches[3] = {screening.get(), checking.get(), everyBin.get()};
            for (int w = 0; w < 3; ++w)
                code[w] = visSearchShifted(*searches[w], t.samples.data() + at, n, kTablet, c.shifted, true, &taken[w],
                                           &offset[w], nearHz);
            for (int w = 1; w < 3; ++w) {
                ASSERT_EQ(code[0], code[w]) << "at " << at;
                ASSERT_EQ(taken[0], taken[w]) << "at " << at;
                ASSERT_EQ(offset[0], offset[w]) << "at " << at;
            }
            read += code[0] != -1;
            ASSERT_TRUE(sameDecisions(*screening, *everyBin)) << "at " << at;
            at += static_cast<size_t>(taken[0]);
        }
        EXPECT_LE(checking->screenWorst, 1.0);
        screened += screening->screenedWindows;
        mixed += screening->mixedWindows;
    }
    // The headers are read, and both the screen's answers and the double mixing are taken.
    EXPECT_GE(read, 4);
    EXPECT_GE(screened, 1);
    EXPECT_GE(mixed, 1);
}

// The offsets' strongest tones side by side against one offset at a time, on powers that
// tie, saturate the sum, sit at zero and fall anywhere between, for every offset order the
// search asks in and any number of offsets.
TEST(VisDetector, StrongestAtOffsetsSideBySideIsThePlainOne) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> spread(0.0, 1.0);
    const int32_t order[kVisOffsets] = {4, 3, 5, 2, 6, 1, 7, 0, 8};
    for (int trial = 0; trial < 2000; ++trial) {
        double power[kVisShiftedBins];
        for (double& p : power) {
            const double u = spread(rng);
            p = u < 0.1 ? 0.0 : u < 0.3 ? 5.0e6 : u < 0.4 ? 3.0e9 : std::pow(10.0, 12 * spread(rng)) * spread(rng);
        }
        const int32_t n = 1 + trial % kVisOffsets;
        const VisSearchRange range = trial % 2 ? kTablet : visSearchRange(false, false);
        VisAnalysis fast[kVisOffsets], plain[kVisOffsets];
        visStrongestAtOffsets(range, power, order, n, fast, false);
        visStrongestAtOffsets(range, power, order, n, plain, true);
        for (int32_t o = 0; o < n; ++o) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " offset " << o);
            ASSERT_EQ(fast[o].best, plain[o].best);
            ASSERT_EQ(fast[o].bestFreq, plain[o].bestFreq);
            ASSERT_EQ(fast[o].sum, plain[o].sum);
            ASSERT_EQ(fast[o].count, plain[o].count);
            ASSERT_EQ(fast[o].lowBest, plain[o].lowBest);
            ASSERT_EQ(fast[o].lowBestFreq, plain[o].lowBestFreq);
        }
    }
}

// The watch's proof of the strongest tones, its answers settled in the lanes, against each
// lane's looked up in turn, on intervals that tie at their highest bounds (lowest bounds at,
// below and above the second highest), sit at zero, overlap and lie apart, for any number of
// tones and of low tones and either stride.
TEST(VisDetector, ProvenStrongestSideBySideIsThePlainOne) {
    std::mt19937 rng(43);
    std::uniform_real_distribution<float> spread(0.0f, 1.0f);
    constexpr int32_t kBins = kVisScreenBins + 4;
    int32_t outcomes[3] = {}; // proved, open, none
    for (int trial = 0; trial < 20000; ++trial) {
        float lo[kBins], hi[kBins];
        const float levels[] = {0.0f, 1.0f, 2.0f, 3.0f};
        for (int32_t j = 0; j < kBins; ++j) {
            // A few levels often repeated, so that highest bounds tie and lowest bounds meet them.
            const float u = spread(rng);
            hi[j] = u < 0.15f ? 0.0f : u < 0.6f ? levels[static_cast<int>(4 * spread(rng)) % 4] : 4.0f * spread(rng);
            const float w = spread(rng);
            lo[j] = w < 0.3f ? hi[j] : w < 0.5f ? 0.0f : hi[j] * spread(rng);
        }
        const int32_t stride = 1 + trial % 2;
        const int32_t count = 1 + (trial / 2) % 11;
        const int32_t lowCount = (trial / 22) % (count + 1);
        const int32_t first = (trial / 7) % (kBins - 3 - stride * (count - 1));
        int32_t fastBest[4], fastLow[4], plainBest[4], plainLow[4];
        visProvenStrongest(lo, hi, first, stride, count, lowCount, fastBest, fastLow, false);
        visProvenStrongest(lo, hi, first, stride, count, lowCount, plainBest, plainLow, true);
        for (int l = 0; l < 4; ++l) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " lane " << l);
            ASSERT_EQ(fastBest[l], plainBest[l]);
            ASSERT_EQ(fastLow[l], plainLow[l]);
            ++outcomes[plainBest[l] >= 0 ? 0 : plainBest[l] == -2 ? 1 : 2];
        }
    }
    // Every kind of answer is met.
    for (int32_t n : outcomes) EXPECT_GE(n, 100);
}

} // namespace
} // namespace corvilux
