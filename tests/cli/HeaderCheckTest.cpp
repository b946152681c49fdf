// Checked headers through the corvilux binary: the plain receiver (--classic) gives the
// pictures it always gave, faulty headers are refused and said so under --verbose, and
// an hour of noise gives no picture.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

const SSTVModeTable kModes = filledModeTable();

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::vector<int16_t> signalOf(int32_t vis, HeaderFault fault = HeaderFault::None, int lines = 30) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    TestSignalOptions o;
    o.headerFault = fault;
    o.transmittedLines = lines;
    o.publishedSyncs = false; // the layout the plain receiver's checksums were taken with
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

    const RunResult r = runCorvilux({"decode", dir.file("mixed.wav"), "--classic", "-o", dir.file("p.png"), "--json"}, dir);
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

// Through decode: a faulty header gives no picture and a line under --verbose; the finer
// switch takes it as the plain receiver does.
TEST(HeaderCheck, DecodeRefusesFaultyHeadersAndSaysSo) {
    TempDir dir;
    ASSERT_TRUE(writeAudio(dir.file("odd.wav"), signalOf(60, HeaderFault::OddParity), 44100, SF_FORMAT_WAV));
    const RunResult refused =
        runCorvilux({"decode", dir.file("odd.wav"), "--verbose", "--no-headerless", "-o", dir.file("a.png")}, dir);
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_NE(refused.err.find("VIS code 60 refused: parity bit 1"), std::string::npos) << describe(refused);
    EXPECT_NE(refused.err.find("no picture found"), std::string::npos) << describe(refused);

    // Its lines' syncs still show the picture, started without the header.
    const RunResult bySyncs = runCorvilux({"decode", dir.file("odd.wav"), "--json", "-o", dir.file("c.png")}, dir);
    EXPECT_EQ(bySyncs.status, 0) << describe(bySyncs);
    EXPECT_EQ(jsonField(bySyncs.out, "vis"), "60") << describe(bySyncs);
    EXPECT_EQ(jsonField(bySyncs.out, "header"), "false") << describe(bySyncs);

    const RunResult taken = runCorvilux({"decode", dir.file("odd.wav"), "--no-header-check", "--json", "-o", dir.file("b.png")}, dir);
    EXPECT_EQ(taken.status, 0) << describe(taken);
    EXPECT_EQ(jsonField(taken.out, "vis"), "60") << describe(taken);
}

// Noise through `decode -`, piped as it is made: white and 300..2800 Hz noise in turns of a
// minute, at -30, -24, -18, -12 and -6 dBFS. CORVILUX_NOISE_MINUTES sets another length.
TEST(HeaderCheck, AnHourOfNoiseThroughDecodeGivesNoPicture) {
    const char* env = std::getenv("CORVILUX_NOISE_MINUTES");
    const int minutes = env ? std::max(1, std::atoi(env)) : 60;
    TempDir dir;
    const std::string fifo = dir.file("noise.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const double levels[] = {-30, -24, -18, -12, -6};
        std::vector<int16_t> chunk(44100);
        for (int m = 0; m < minutes; ++m) {
            NoiseSource noise(m % 2 == 0 ? NoiseKind::White : NoiseKind::Band300To2800, levels[(m / 2) % 5],
                              static_cast<uint64_t>(m + 1));
            for (int second = 0; second < 60; ++second) {
                noise.fill(chunk.data(), chunk.size());
                const char* p = reinterpret_cast<const char*>(chunk.data());
                size_t left = chunk.size() * sizeof(int16_t);
                while (left > 0) {
                    const ssize_t w = ::write(fd, p, left);
                    if (w <= 0) {
                        ::close(fd);
                        return;
                    }
                    p += w;
                    left -= static_cast<size_t>(w);
                }
            }
        }
        ::close(fd);
    });
    const RunResult r = runCorvilux({"decode", "-", "--json", "-o", dir.file("noise.png")}, dir, withStdin(fifo));
    writer.join();
    std::printf("%d minutes of noise: exit %d, %zu pictures\n", minutes, r.status, lines(r.out).size());
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(r.out.empty()) << describe(r);
}

} // namespace
} // namespace corvilux::test
