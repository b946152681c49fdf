// Mistuned signals through the corvilux binary: headers up to 200 Hz off are read in their
// modes, the offset is measured from them, and the picture's levels are corrected by it.
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modes/LineLayout.h"
#include "roundtrip/RoundTripSupport.h"
#include "support/ImagePsnr.h"
#include "support/RgbImage.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

const SSTVModeTable kModes = filledModeTable();

// The raw text of a key's value in a one-line JSON object ("null" included).
std::string jsonValue(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    const size_t from = at + tag.size();
    size_t end = from;
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    return line.substr(from, end - from);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The first tuned right; then the offsets 50 Hz apart that the search tries, and two between them.
constexpr double kOffsets[] = {0, -200, -150, -130, -100, -50, 50, 80, 100, 150, 200};
constexpr int kLines = 40; // lines sent (pairs for PD): enough to compare, short to decode

// For each mode, the same picture sent tuned and mistuned by each offset, decoded in one run:
// every header read in its mode, its offset measured to 2 Hz, and at 100 Hz either way the
// picture within 1 dB of the tuned one's PSNR.
TEST(Mistuning, HeadersUpTo200HzOffAreReadAndTheirPicturesCorrected) {
    for (const int32_t vis : {44, 60, 8, 95, 56}) {
        const SSTVMode& mode = kModes[static_cast<size_t>(vis)];
        SCOPED_TRACE(mode.name);
        const RgbPicture card = testCard(mode.pixelsPerLine, mode.numLines);
        TempDir dir;
        // Without the line-sync alignment, whose fit of the line clock has tests of its own and
        // moves by a few ppm with the offset, which at 40 dB costs a few tenths of a dB more.
        std::vector<std::string> args{"decode", "--json", "--no-align", "-o", dir.path(), "-j", "3"};
        TestSignal signal;
        for (size_t k = 0; k < std::size(kOffsets); ++k) {
            TestSignalOptions o;
            o.transmittedLines = kLines;
            o.frequencyOffsetHz = kOffsets[k];
            signal = makeTestSignal(kModes, vis, card, o);
            ASSERT_FALSE(signal.samples.empty());
            const std::string wav = dir.file("off" + std::to_string(k) + ".wav");
            ASSERT_TRUE(writeWav(wav, signal.samples, 44100));
            args.push_back(wav);
        }
        const RunResult r = runCorvilux(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = linesOf(r.out);
        ASSERT_EQ(out.size(), std::size(kOffsets)) << r.out << r.err;

        const int rows = kLines * lineLayout(mode.colorType).rowsPerLine;
        const int width = std::min(signal.endColumn, mode.displayWidth);
        const QImage reference = toQImage(card);
        double tunedPsnr = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            SCOPED_TRACE(kOffsets[k]);
            EXPECT_EQ(jsonInteger(out[k], "vis"), std::optional<long>(vis)) << out[k];
            const std::string offset = jsonValue(out[k], "offset_hz");
            ASSERT_NE(offset, "null") << out[k];
            EXPECT_NEAR(std::atof(offset.c_str()), kOffsets[k], 2.0) << out[k];
            std::string file = jsonValue(out[k], "file");
            file = file.size() >= 2 ? file.substr(1, file.size() - 2) : file;
            const QImage decoded(QString::fromStdString(file));
            ASSERT_FALSE(decoded.isNull()) << file;
            // Rows that overlapped the header hold what the receiver made of it, not the picture.
            const int height = std::min(rows, mode.displayHeight) - signal.firstRow;
            const double figure = psnr(decoded.copy(0, signal.firstRow, width, height),
                                       reference.copy(0, signal.firstRow, width, height), width, height);
            std::printf("%-10s %+5.0f Hz: offset %s Hz, PSNR %.2f dB\n", mode.name, kOffsets[k], offset.c_str(), figure);
            if (k == 0) tunedPsnr = figure;
            if (std::abs(kOffsets[k]) == 100) {
                EXPECT_GE(figure, tunedPsnr - 1.0);
            }
        }
    }
}

} // namespace
} // namespace corvilux::test
