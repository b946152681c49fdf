// The modes that can be received but not sent: signals from the test generator, decoded by
// the corvilux binary, compared with the picture they carry.
#include <QImage>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "modes/SSTVModes.h"
#include "roundtrip/RoundTripSupport.h"
#include "support/ImagePsnr.h"
#include "support/RgbImage.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

const SSTVModeTable kModes = filledModeTable();

// One row per receive-only mode: the PSNR its decode must reach at phase 0 and skew 1.
struct ReceiveOnlyCase {
    int32_t vis;
    double minimumPsnr;
};

// Each figure is what the mode reaches, less 0.5 dB for rounding. All but one pass 20 dB;
// what they lose: pixels land a fraction of a pixel late (the level filter's delay and
// reading at a pixel's start), and the MR colour differences are read 0.1 and 0.2 ms early,
// where the published line has its short gaps.
constexpr double reached(double psnrDb) { return psnrDb - 0.5; }

// Robot 12C falls short of 20 dB: its 160 luminance pixels of 0.28 ms are read from
// levels of 0.5 ms, so neighbours share a level, and each row carries one colour
// difference, the other coming from the row above. The 160 x 128 card changes twice as fast
// from pixel to pixel as Robot 36C's 320 x 256 one: a 160 x 128 crop of the larger card
// reaches 22.0 dB.
const ReceiveOnlyCase kReceiveOnlyCases[] = {
    {0, reached(19.89)},   {55, reached(29.35)},  {59, reached(26.61)},  {63, reached(28.65)},
    {93, reached(26.58)},  {94, reached(30.38)},  {95, reached(28.59)},  {96, reached(29.55)},
    {97, reached(29.89)},  {98, reached(30.67)},  {99, reached(27.61)},  {130, reached(28.00)},
    {131, reached(28.72)}, {132, reached(29.51)}, {133, reached(29.56)}, {134, reached(27.12)},
    {135, reached(27.74)}, {136, reached(28.47)}, {137, reached(28.88)}, {138, reached(29.35)},
};

void PrintTo(const ReceiveOnlyCase& c, std::ostream* os) {
    *os << "VIS " << c.vis << ", at least " << c.minimumPsnr << " dB";
}

// Robot 12C has code 0, which no header announces: it is started by hand, with the mode
// and the picture's start given on the command line.
constexpr double kHandStartSeconds = 0.5;

class ReceiveOnlyRoundTrip : public ::testing::TestWithParam<ReceiveOnlyCase> {};

TEST_P(ReceiveOnlyRoundTrip, DecodedPictureMatchesTheGeneratedOne) {
    const ReceiveOnlyCase c = GetParam();
    const SSTVMode& mode = kModes[static_cast<size_t>(c.vis)];
    const bool byHand = c.vis == 0;
    TestSignalOptions options;
    if (byHand) {
        options.visHeader = false;
        options.leadInSamples = std::llround(kHandStartSeconds * 44100);
    }
    const RgbPicture card = testCard(mode.pixelsPerLine, mode.numLines);
    const TestSignal signal = makeTestSignal(kModes, c.vis, card, options);
    ASSERT_FALSE(signal.samples.empty());
    ASSERT_EQ(signal.firstRow, 0);
    ASSERT_EQ(signal.firstColumn, 0);

    TempDir dir;
    const std::string wav = dir.file("sent.wav"), png = dir.file("decoded.png");
    ASSERT_TRUE(writeWav(wav, signal.samples, 44100));
    std::vector<std::string> args{"decode", wav, "-o", png, "--json"};
    if (byHand) {
        char start[16];
        std::snprintf(start, sizeof start, "%g", kHandStartSeconds);
        args.insert(args.end(), {"--mode", std::to_string(c.vis), "--start", start});
    }
    const RunResult r = runCorvilux(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonInteger(r.out, "vis"), std::optional<long>(c.vis)) << r.out;
    EXPECT_NE(r.out.find("\"complete\":true"), std::string::npos) << r.out;

    const QImage decoded(QString::fromStdString(png));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), mode.displayWidth);
    EXPECT_EQ(decoded.height(), mode.displayHeight);
    const int width = std::min(signal.endColumn, mode.displayWidth);
    const int height = std::min(signal.endRow, mode.displayHeight);
    const double figure = psnr(decoded, toQImage(card), width, height);
    RecordProperty("psnr_db", std::to_string(figure));
    std::printf("PSNR %-10s (VIS %3d) over %dx%d: %.2f dB\n", mode.name, c.vis, width, height, figure);
    EXPECT_GE(figure, c.minimumPsnr);
}

const auto caseName = [](const auto& info) { return modeCaseName(info.param.vis); };

INSTANTIATE_TEST_SUITE_P(EveryReceiveOnlyMode, ReceiveOnlyRoundTrip, ::testing::ValuesIn(kReceiveOnlyCases), caseName);

// The table holds every filled slot that cannot be sent, once, in ascending order.
TEST(ReceiveOnlyRoundTripTable, CoversEveryReceiveOnlyMode) {
    size_t k = 0;
    for (const int32_t code : listedVISCodes(kModes)) {
        if (isTransmittableVISCode(code)) continue;
        ASSERT_LT(k, std::size(kReceiveOnlyCases)) << code;
        EXPECT_EQ(kReceiveOnlyCases[k++].vis, code);
    }
    EXPECT_EQ(k, std::size(kReceiveOnlyCases));
}

} // namespace
} // namespace corvilux::test
