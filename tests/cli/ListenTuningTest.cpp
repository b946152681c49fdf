// listen on a private sound server with what a receiver meets on the air: a picture from a
// mistuned receiver, and noise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/PulseServer.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

std::string savedPicture(const std::string& folder) {
    const std::vector<std::string> paths = savedPictures(folder);
    return paths.empty() ? std::string() : paths.front();
}

// listen on the sink's monitor, once it is waiting for a header and capture delivers.
struct Listener {
    TempDir dir;
    Child child;
    std::string out = dir.file("listen.out"), err = dir.file("listen.err"), pictures = dir.file("pictures");

    bool start() {
        if (!child.start({"listen", "--device", "radio_in", "--out", pictures}, out, err)) return false;
        return waitForListening(out);
    }
    std::string said() const { return readText(out) + readText(err); }
};

class ListenTuning : public PulseServerTest {};

// Martin M2 from a receiver tuned 80 Hz too low (the tones arrive 80 Hz high) and a sender
// whose clock runs 700 ppm fast: the header is read, the offset measured and printed after
// the picture, and the picture straight and in place, as good as the file tuned right.
TEST_F(ListenTuning, MistunedPictureIsReceivedAndItsOffsetPrinted) {
    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const int32_t vis = 40;
    const SSTVMode& m = modes[vis];
    const RgbPicture card = testCard(m.pixelsPerLine, m.numLines);
    TestSignalOptions o;
    o.frequencyOffsetHz = 80;
    o.clockFactor = 1.0 / 1.0007; // lines 700 ppm short
    o.transmittedLines = 64;
    const TestSignal signal = makeTestSignal(modes, vis, card, o);
    Listener listener;
    ASSERT_TRUE(writeAudio(listener.dir.file("m2.wav"), signal.samples, 44100, SF_FORMAT_WAV));
    ASSERT_TRUE(listener.start()) << listener.said();

    std::string error;
    ASSERT_TRUE(playIntoSink(listener.dir.file("m2.wav"), &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return !savedPicture(listener.pictures).empty(); }, 60000)) << listener.said();
    ASSERT_TRUE(waitUntil([&] { return readText(listener.out).find("Offset: ") != std::string::npos; }, 10000))
        << listener.said();
    listener.child.signal(SIGINT);
    EXPECT_EQ(listener.child.wait(20000), 0) << listener.said();

    const std::string text = readText(listener.out);
    const size_t at = text.find("Offset: ");
    EXPECT_NEAR(std::atof(text.c_str() + at + 8), 80.0, 2.0) << text;
    const QImage picture = QImage(QString::fromStdString(savedPicture(listener.pictures))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(m.displayWidth, m.displayHeight));
    // The capture starts at any sample, yet the picture's line clock starts where its header
    // puts it: held to what decode makes of the file tuned right (23.0 dB) less 1 dB.
    const double figure = psnr(picture, card, signal.firstRow, 64, 0, m.pixelsPerLine, false);
    std::printf("PSNR Martin M2 80 Hz off over real audio: %.2f dB\n", figure);
    EXPECT_GE(figure, 22.0);
}

// A noisy recording (white noise at 10 and 0 dB SNR in 3 kHz) played into the sink: listen
// with its defaults keeps the picture as well as decode does, at least 25 and 21 dB on the
// photo-like card. Martin M1, cut after 80 lines so that the recording lasts 40 s: Ctrl-C
// once they are in completes the picture and saves it.
struct NoisyCase {
    double snrDb;
    double minimumPsnr;
};

class ListenNoisy : public PulseServerTest, public ::testing::WithParamInterface<NoisyCase> {};

TEST_P(ListenNoisy, MartinM1KeepsItsPicture) {
    const NoisyCase c = GetParam();
    const SSTVModeTable modes = filledModeTable();
    const SSTVMode& m = modes[44];
    constexpr int kLines = 80;
    const RgbPicture card = photoCard(m.pixelsPerLine, m.numLines);
    TestSignalOptions o;
    o.amplitude = 4000;
    o.transmittedLines = kLines;
    o.trailingSeconds = 2;
    TestSignal signal = makeTestSignal(modes, 44, card, o);
    addNoise(signal.samples, NoiseKind::White, whiteNoiseDbfs(o.amplitude, c.snrDb), 4400 + static_cast<uint64_t>(c.snrDb + 10));
    Listener listener;
    ASSERT_TRUE(writeAudio(listener.dir.file("m1.wav"), signal.samples, 44100, SF_FORMAT_WAV));
    ASSERT_TRUE(listener.start()) << listener.said();

    std::string error;
    ASSERT_TRUE(playIntoSink(listener.dir.file("m1.wav"), &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return lastProgressLine(readText(listener.out)) >= kLines + 4; }, 20000))
        << listener.said();
    listener.child.signal(SIGINT);
    EXPECT_EQ(listener.child.wait(20000), 0) << listener.said();
    ASSERT_EQ(savedPictures(listener.pictures).size(), 1u) << listener.said();

    const QImage picture = QImage(QString::fromStdString(savedPicture(listener.pictures))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(m.displayWidth, m.displayHeight));
    const double figure = psnr(picture, card, signal.firstRow, kLines, signal.firstColumn, signal.endColumn, false);
    std::printf("PSNR Martin M1 at %.0f dB SNR over real audio: %.2f dB\n", c.snrDb, figure);
    EXPECT_GE(figure, c.minimumPsnr);
}

INSTANTIATE_TEST_SUITE_P(Snr, ListenNoisy, ::testing::Values(NoisyCase{10, 25}, NoisyCase{0, 21}),
                         [](const auto& info) { return "At" + std::to_string(int(info.param.snrDb)) + "dB"; });

} // namespace
} // namespace corvilux::test
