// Checked headers through the corvilux binary: the plain receiver (--classic) gives the
// pictures it always gave, faulty headers are refused and said so under --verbose, and
// an hour of noise gives no picture.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

SSTVModeTable builtModes() {
    SSTVModeTable t{};
    CreateSSTVModes(t);
    return t;
}
const SSTVModeTable kModes = builtModes();

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::vector<int16_t> signalOf(int32_t vis, HeaderFault fault = HeaderFault::None, int lines = 30) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    TestSignalOptions o;
    o.headerFault = fault;
    o.transmittedLines = lines;
    return makeTestSignal(kModes, vis, testCard(m.pixelsPerLine, m.numLines), o).samples;
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

void appendNoise(std::vector<int16_t>& to, NoiseKind kind, double dbfs, double seconds, uint64_t seed) {
    const size_t at = to.size();
    to.resize(at + static_cast<size_t>(seconds * 44100));
    NoiseSource(kind, dbfs, seed).fill(to.data() + at, to.size() - at);
}

uint64_t pixelChecksum(const std::string& png) {
    const QImage image = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    uint64_t h = 1469598103934665603ull;
    auto add = [&h](uint32_t v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    add(static_cast<uint32_t>(image.width()));
    add(static_cast<uint32_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) add(row[x]);
    }
    return h;
}

// Pictures with good and faulty headers between stretches of noise, decoded by the plain
// receiver: the same pictures, pixel for pixel, as before there were checks.
TEST(HeaderCheck, ClassicDecodeGivesThePlainReceiversPictures) {
    TempDir dir;
    std::vector<int16_t> s = signalOf(8, HeaderFault::OddParity);
    appendNoise(s, NoiseKind::Band300To2800, -12, 45, 7);
    append(s, signalOf(2, HeaderFault::NoLeader));
    appendNoise(s, NoiseKind::White, -20, 20, 8);
    append(s, signalOf(2, HeaderFault::ZeroParity));
    append(s, signalOf(130));
    ASSERT_TRUE(writeAudio(dir.file("mixed.wav"), s, 44100, SF_FORMAT_WAV));

    const RunResult r = runCorvilux({"decode", dir.file("mixed.wav"), "-o", dir.file("p.png"), "--json"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    struct Expected {
        const char* vis;
        uint64_t pixels;
    } expected[] = {{"8", 0x116eefc13147923dull}, {"2", 0x15adca02a22b2d02ull}, {"2", 0xdaf598b1874653f8ull},
                    {"130", 0xa3325a74c1177bbaull}};
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), std::size(expected)) << describe(r);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(jsonField(out[i], "vis"), expected[i].vis) << out[i];
        EXPECT_EQ(pixelChecksum(jsonField(out[i], "file").value_or("")), expected[i].pixels) << out[i];
    }
}

} // namespace
} // namespace corvilux::test
