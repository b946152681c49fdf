// The VIS header detector on generated tone sequences, and its fast analysis against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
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
        for (const VisSearchRange& r : ranges) {
            const VisAnalysis plain = visAnalyseReference(window.data(), r);
            const VisAnalysis fast = visAnalyse(window.data(), r);
            ASSERT_EQ(std::memcmp(&plain.best, &fast.best, sizeof(double)), 0) << trial;
            ASSERT_EQ(plain.bestFreq, fast.bestFreq) << trial;
            ASSERT_EQ(plain.sum, fast.sum) << trial;
            ASSERT_EQ(plain.count, fast.count) << trial;
        }
    }
}

} // namespace
} // namespace corvilux
