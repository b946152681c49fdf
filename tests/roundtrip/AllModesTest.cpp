// The modes the command line sends beyond the main screen's twenty: each through `corvilux
// encode` and back through `corvilux decode`; and with --standard-timing, the line syncs of
// the encoded sound where the independent test generator puts them.
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "modes/LineLayout.h"
#include "modes/SSTVModes.h"
#include "roundtrip/RoundTripSupport.h"
#include "support/ImagePsnr.h"
#include "support/RgbImage.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

const SSTVModeTable kModes = filledModeTable();

// The generator's photo-like card (broad gradients, a band of saturated colours) at the
// size pictureToTransmit hands the encoder, so the reference is the card itself stretched.
QImage photoCard() { return toQImage(testCard(320, 256)); }

struct AllModesCase {
    int32_t vis;
    double minimumPsnr;
};

void PrintTo(const AllModesCase& c, std::ostream* os) { *os << "VIS " << c.vis << ", at least " << c.minimumPsnr << " dB"; }

// What each mode reaches, less 0.5 dB for rounding.
constexpr double reached(double psnrDb) { return psnrDb - 0.5; }

// Robot 12C falls short of 25 dB: 160 luminance pixels of 0.28 ms are read from levels of
// 0.5 ms, and each row carries one colour difference, the other taken from the row above.
const AllModesCase kAllModesCases[] = {
    {0, reached(21.48)},    {55, reached(29.62)},  {59, reached(26.98)},  {63, reached(28.98)},  {93, reached(26.77)},
    {94, reached(32.07)},   {95, reached(30.02)},  {96, reached(31.23)},  {97, reached(31.76)},  {98, reached(30.52)},
    {99, reached(27.66)},   {130, reached(28.24)}, {131, reached(28.87)}, {132, reached(29.58)}, {133, reached(29.61)},
    {134, reached(27.38)},  {135, reached(27.96)}, {136, reached(28.63)}, {137, reached(28.93)}, {138, reached(29.35)},
};

// Robot 12C has code 0, which the receiver does not take from a header: it is decoded by
// hand, from the start of its first luminance scan (header, lead-in and the first sync).
constexpr double kRobot12CFirstScanSeconds = (2 * 300 + 10 + 30 + 9 * 30 + 10.5) / 1000.0;

class AllModesRoundTrip : public ::testing::TestWithParam<AllModesCase> {};

TEST_P(AllModesRoundTrip, DecodedPictureMatchesTheSentOne) {
    const AllModesCase c = GetParam();
    const SSTVMode& mode = kModes[static_cast<size_t>(c.vis)];
    TempDir dir;
    const QImage card = photoCard();
    const std::string cardPath = dir.file("card.png"), wav = dir.file("sent.wav"), png = dir.file("decoded.png");
    ASSERT_TRUE(card.save(QString::fromStdString(cardPath), "PNG"));

    const RunResult enc = runCorvilux({"encode", cardPath, "-m", std::to_string(c.vis), "-o", wav}, dir);
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_NE(enc.out.find(mode.name), std::string::npos) << enc.out;

    std::vector<std::string> args{"decode", wav, "-o", png, "--json"};
    if (c.vis == 0) {
        char start[32];
        std::snprintf(start, sizeof start, "%.6f", kRobot12CFirstScanSeconds);
        args.insert(args.end(), {"--mode", "0", "--start", start});
    }
    const RunResult r = runCorvilux(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonInteger(r.out, "vis"), std::optional<long>(c.vis)) << r.out;

    const QImage decoded(QString::fromStdString(png));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), mode.displayWidth);
    EXPECT_EQ(decoded.height(), mode.displayHeight);
    const bool margin = lineLayout(mode.colorType).whiteRightMargin;
    const int width = std::min(mode.pixelsPerLine - (margin ? mode.rightMargin : 0), mode.displayWidth);
    const int height = std::min(mode.numLines, mode.displayHeight);
    const double figure = psnr(decoded, scaledToMode(card, mode.pixelsPerLine, mode.numLines), width, height);
    RecordProperty("psnr_db", std::to_string(figure));
    std::printf("PSNR %-10s (VIS %3d) over %dx%d: %.2f dB\n", mode.name, c.vis, width, height, figure);
    EXPECT_GE(figure, c.minimumPsnr);
}

const auto caseName = [](const auto& info) { return modeCaseName(info.param.vis); };

INSTANTIATE_TEST_SUITE_P(EveryNewlySendableMode, AllModesRoundTrip, ::testing::ValuesIn(kAllModesCases), caseName);

// Every mode is sendable; the table holds each one the main screen does not send, in order.
TEST(AllModesRoundTripTable, CoversEveryModeBeyondTheMainScreens) {
    size_t k = 0;
    for (const int32_t code : listedVISCodes(kModes)) {
        EXPECT_TRUE(isSendableVISCode(code)) << code;
        if (isTransmittableVISCode(code)) continue;
        ASSERT_LT(k, std::size(kAllModesCases)) << code;
        EXPECT_EQ(kAllModesCases[k++].vis, code);
    }
    EXPECT_EQ(k, std::size(kAllModesCases));
}

// The modes --standard-timing changes, decoded by our receiver: what each reaches, less 0.5 dB.
// The receiver places each line from its sync and reads most scans at the mode table's pitch,
// so where the published scans are shorter or start elsewhere they drift off along the line:
// - Scottie: the published scans are 1.5 ms shorter than the table's; S3, S4 green and blue
//   read from the next line.
// - Robot 36C and 72C are read where they were sent: the luminance after the published 9 ms
//   sync and 3 ms porch, 36C's scans at their published length once the syncs show that
//   lead (72C's match the table's).
// - Martin M2: the table starts green 0.7 ms before the sync's end.
// The fine demodulator reads a clean pixel over its own length, so a scan that drifts off
// shows more than it did through a window of two pixels (Scottie S1, S3, DX and Martin M2,
// M4 lost 0.05 to 0.6 dB by it).
const AllModesCase kStandardTimingCases[] = {
    {8, reached(36.31)},  {32, reached(26.25)}, {36, reached(31.82)}, {40, reached(25.21)}, {44, reached(31.82)}, {48, reached(18.28)},
    {52, reached(20.54)}, {56, reached(20.66)}, {60, reached(23.27)}, {76, reached(27.74)}, {126, reached(31.82)},
    {12, reached(40.81)},
};

class StandardTimingRoundTrip : public ::testing::TestWithParam<AllModesCase> {};

TEST_P(StandardTimingRoundTrip, DecodedPictureMatchesTheSentOne) {
    const AllModesCase c = GetParam();
    const SSTVMode& mode = kModes[static_cast<size_t>(c.vis)];
    TempDir dir;
    const QImage card = photoCard();
    const std::string cardPath = dir.file("card.png"), wav = dir.file("sent.wav"), png = dir.file("decoded.png");
    ASSERT_TRUE(card.save(QString::fromStdString(cardPath), "PNG"));
    const RunResult enc =
        runCorvilux({"encode", cardPath, "-m", std::to_string(c.vis), "--standard-timing", "-o", wav}, dir);
    ASSERT_EQ(enc.status, 0) << enc.err;
    const RunResult r = runCorvilux({"decode", wav, "-o", png, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonInteger(r.out, "vis"), std::optional<long>(c.vis)) << r.out;
    const QImage decoded(QString::fromStdString(png));
    ASSERT_FALSE(decoded.isNull());
    // Robot 36C and 72C send their published 240 lines; the receiver paints the table's 256.
    const int rows = c.vis == 8 || c.vis == 12 ? 240 : mode.numLines;
    const bool margin = lineLayout(mode.colorType).whiteRightMargin;
    const int width = std::min(mode.pixelsPerLine - (margin ? mode.rightMargin : 0), mode.displayWidth);
    const double figure = psnr(decoded, scaledToMode(card, mode.pixelsPerLine, rows), width, std::min(rows, mode.displayHeight));
    RecordProperty("psnr_db", std::to_string(figure));
    std::printf("PSNR standard timing %-10s (VIS %3d): %.2f dB\n", mode.name, c.vis, figure);
    EXPECT_GE(figure, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(ModesItChanges, StandardTimingRoundTrip, ::testing::ValuesIn(kStandardTimingCases), caseName);

// Starts, in samples, of the 1200 Hz pulses of at least minMs. Each sample's frequency
// comes from a least-squares fit of s[n-1] + s[n+1] = 2 cos(w) s[n] over five samples
// around it, exact for a clean tone; 1200 +- 50 Hz counts as sync.
std::vector<int64_t> syncStarts(const std::vector<int16_t>& s, int64_t from, double minMs) {
    std::vector<int64_t> starts;
    const int64_t n = static_cast<int64_t>(s.size());
    const double low = std::cos(2 * M_PI * 1250 / 44100.0), high = std::cos(2 * M_PI * 1150 / 44100.0);
    auto isSync = [&](int64_t i) {
        double num = 0, den = 0;
        for (int64_t k = i - 2; k <= i + 2; ++k) {
            num += double(s[k]) * (double(s[k - 1]) + s[k + 1]);
            den += 2.0 * s[k] * s[k];
        }
        if (den <= 0) return false;
        const double c = num / den;
        return c >= low && c <= high;
    };
    const auto minSamples = static_cast<int64_t>(minMs * 44.1);
    int64_t runStart = -1;
    for (int64_t i = std::max<int64_t>(from, 5); i < n - 5; ++i) {
        if (isSync(i)) {
            if (runStart < 0) runStart = i;
        } else if (runStart >= 0) {
            if (i - runStart >= minSamples) starts.push_back(runStart);
            runStart = -1;
        }
    }
    return starts;
}

// First sample of the header's leader tone (the generator puts silence ahead of it).
int64_t firstSound(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) return static_cast<int64_t>(i);
    return 0;
}

// With --standard-timing the line syncs of the PD, MP, MR, SC-2 and the Robot 36C and 72C modes
// fall within 0.1 ms of where the generator's published layouts put them, on every line.
TEST(StandardTiming, LineSyncsAgreeWithThePublishedLayouts) {
    TempDir dir;
    const QImage card = photoCard();
    const std::string cardPath = dir.file("card.png");
    ASSERT_TRUE(card.save(QString::fromStdString(cardPath), "PNG"));
    for (const int32_t vis : {55, 59, 63, 93, 94, 95, 96, 97, 98, 99, 130, 131, 132, 133, 134, 135, 136, 137, 138, 8, 12}) {
        SCOPED_TRACE(kModes[static_cast<size_t>(vis)].name);
        const SSTVMode& mode = kModes[static_cast<size_t>(vis)];
        // The Robot colour modes send their published 240 lines.
        const bool robot = vis == 8 || vis == 12;
        const int rows = robot ? 240 : mode.numLines;
        const std::string wav = dir.file("std-" + std::to_string(vis) + ".wav");
        const RunResult enc =
            runCorvilux({"encode", cardPath, "-m", std::to_string(vis), "--standard-timing", "-o", wav}, dir);
        ASSERT_EQ(enc.status, 0) << enc.err;
        const std::optional<WavData> sent = readWav(wav);
        ASSERT_TRUE(sent.has_value());

        const QImage scaled = scaledToMode(card, mode.pixelsPerLine, rows);
        RgbPicture picture(mode.pixelsPerLine, rows);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const QRgb p = scaled.pixel(x, y);
                uint8_t* q = picture.at(x, y);
                q[0] = static_cast<uint8_t>(qRed(p)), q[1] = static_cast<uint8_t>(qGreen(p)), q[2] = static_cast<uint8_t>(qBlue(p));
            }
        TestSignalOptions options;
        options.publishedTiming = robot;
        const TestSignal reference = makeTestSignal(kModes, vis, picture, options);
        ASSERT_FALSE(reference.samples.empty());

        // Pulses after the header (leader, break, leader, start bit, data bits, stop bit).
        const int dataBits = vis > 127 ? 16 : 8;
        const double headerMs = 2 * 300 + 10 + 30 + dataBits * 30 + 30;
        const int64_t sentHeader = firstSound(sent->samples), refHeader = firstSound(reference.samples);
        const auto after = static_cast<int64_t>(headerMs * 44.1) + 10;
        const std::vector<int64_t> got = syncStarts(sent->samples, sentHeader + after, 3);
        const std::vector<int64_t> want = syncStarts(reference.samples, refHeader + after, 3);
        const int lines = rows / lineLayout(mode.colorType).rowsPerLine;
        // MP and MR lines end in the sync of the next line: the last line's opens none.
        EXPECT_EQ(static_cast<int>(want.size()), lines);
        ASSERT_EQ(got.size(), want.size());
        double worstMs = 0, lo = 1e9, hi = -1e9;
        for (size_t k = 0; k < want.size(); ++k) {
            const double d = (double(got[k] - sentHeader) - double(want[k] - refHeader)) / 44.1;
            worstMs = std::max(worstMs, std::fabs(d));
            lo = std::min(lo, d), hi = std::max(hi, d);
        }
        std::printf("standard timing %-10s: %zu syncs, worst %.3f ms (%.3f..%.3f)\n", mode.name, want.size(), worstMs, lo, hi);
        EXPECT_LE(worstMs, 0.1);
    }
}

// Martin, Scottie and Robot 36C with --standard-timing: one sync per line (Robot 36C's
// published 240), a line time apart.
TEST(StandardTiming, MartinScottieAndRobot36SyncsKeepTheLineTime) {
    TempDir dir;
    const QImage card = photoCard();
    const std::string cardPath = dir.file("card.png");
    ASSERT_TRUE(card.save(QString::fromStdString(cardPath), "PNG"));
    for (const int32_t vis : {44, 40, 60, 56, 76, 8}) {
        const SSTVMode& mode = kModes[static_cast<size_t>(vis)];
        SCOPED_TRACE(mode.name);
        const std::string wav = dir.file("std-" + std::to_string(vis) + ".wav");
        ASSERT_EQ(runCorvilux({"encode", cardPath, "-m", std::to_string(vis), "--standard-timing", "-o", wav}, dir).status, 0);
        const std::optional<WavData> sent = readWav(wav);
        ASSERT_TRUE(sent.has_value());
        const auto after = static_cast<int64_t>((2 * 300 + 10 + 30 + 8 * 30 + 30) * 44.1) + 10;
        const std::vector<int64_t> got = syncStarts(sent->samples, after, 3);
        ASSERT_EQ(static_cast<int>(got.size()), vis == 8 ? 240 : mode.numLines);
        // The first line's sync follows the stop bit without a gap: timed from the second.
        double worstMs = 0;
        for (size_t k = 2; k < got.size(); ++k)
            worstMs = std::max(worstMs, std::fabs(double(got[k] - got[1]) / 44.1 - double(k - 1) * mode.lineTime));
        EXPECT_LE(worstMs, 0.1);
    }
}

} // namespace
} // namespace corvilux::test
