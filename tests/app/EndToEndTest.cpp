// The application on real audio through a private PulseAudio server: transmitting a
// picture (decoded on the canvas while it goes out), and receiving a transmission played
// into the sink with Auto Start and Auto Save on.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QToolButton>

#include "AppHarness.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundCapture.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "support/EngineProbe.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "screens/main/SSTVView.h"
#include "support/PulseServer.h"
#include "support/TestSignal.h"
#include "platform/audio/SoundPlayback.h"

namespace corvilux::test {
namespace {

QImage fromRgb(const RgbPicture& p) {
    QImage image(p.width, p.height, QImage::Format_RGB32);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    return image;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
        ASSERT_TRUE(soundServerRunning()) << "the private sound server did not start";
    }
};

TEST_F(EndToEnd, TransmitsRobot36AndTheCanvasShowsThePicture) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    vc.setSSTVMode(8); // Robot 36C, 320 x 256
    const QImage source = fromRgb(testCard(320, 256));
    vc.setImage({source, 0});

    vc.txRxBarButton->click();
    auto* menu = qobject_cast<TransmitTableViewController*>(app.window().topScreen());
    ASSERT_NE(menu, nullptr);
    const int transmit = int(menu->rows().indexOf(TransmitTableViewController::Row::TransmitImage));
    ASSERT_GE(transmit, 0);
    menu->tapRow(transmit); // "Transmit Image"
    processEvents();
    EXPECT_EQ(app.window().depth(), 1);
    EXPECT_EQ(vc.txRxBarButton->text(), "Rx");
    EXPECT_TRUE(vc.playbackState->isRunning());
    EXPECT_FALSE(vc.recordState->isRunning());

    // 256 lines of 150 ms, the header, 2 s of silence; the canvas follows the outgoing audio.
    ASSERT_TRUE(waitUntil([&] { return vc.txRxBarButton->text() == "Tx"; }, 90000))
        << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(vc.recordState->isRunning());
    EXPECT_FALSE(vc.playbackState->isRunning());
    EXPECT_FALSE(vc.engine().sendingSSTVPic());
    processEvents(200);
    EXPECT_TRUE(TransmitterProbe::state(vc.engine()).encoder.rawInput.empty()); // cleaned up
    EXPECT_EQ(vc.modeBarButton->text(), "Robot 36C");
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop"); // the outgoing header started a picture

    const QImage shown = vc.theSSTVView->shownPicture();
    ASSERT_EQ(shown.size(), QSize(320, 256));
    const double db = psnr(source, shown, 320, 256);
    std::printf("Robot 36C transmitted and decoded: PSNR %.1f dB\n", db);
    EXPECT_GT(db, 20.0);
}

TEST_F(EndToEnd, AWavePlayedIntoTheSinkEndsInASavedPicture) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.recordState->isRunning());
    vc.autoSaveControl->click(); // Auto Save on; Auto Start and Auto Mode are on
    ASSERT_TRUE(vc.engine().receiver().autoSave());
    ASSERT_TRUE(vc.engine().receiver().autoStart());

    // B&W 8 sec: 120 lines of 160 pixels in eight seconds.
    const RgbPicture card = testCard(160, 120);
    TestSignalOptions options;
    options.trailingSeconds = 2.0;
    const TestSignal signal = makeTestSignal(vc.engine().sstvModes(), 2, card, options);
    ASSERT_FALSE(signal.samples.empty());
    // Capture delivers nothing for its first second or two: lead in with silence.
    std::vector<int16_t> samples(44100 * 2, 0);
    samples.insert(samples.end(), signal.samples.begin(), signal.samples.end());
    const std::string wav = (app.folder() + "/bw8.wav").toStdString();
    std::string error;
    ASSERT_TRUE(writeWav16Mono(wav, samples.data(), int64_t(samples.size()), 44100, &error)) << error;

    SinkPlayer player;
    ASSERT_TRUE(player.start(wav, &error)) << error;
    const QDir documents(app.documentsFolder());
    ASSERT_TRUE(waitUntil([&] { return !documents.entryList({"SSTV-*.png"}, QDir::Files).isEmpty(); }, 90000))
        << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(player.wait(30000));
    EXPECT_EQ(vc.modeBarButton->text(), "B&W 8 sec"); // Auto Mode took the header's code

    const QStringList saved = documents.entryList({"SSTV-*.png"}, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    const QImage picture(documents.filePath(saved.first()));
    ASSERT_EQ(picture.size(), QSize(320, 256)); // the mode's cut-out
    // The monochrome mode carries luminance.
    QImage expected(card.width, card.height, QImage::Format_RGB32);
    for (int y = 0; y < card.height; ++y)
        for (int x = 0; x < card.width; ++x) {
            const uint8_t* c = card.at(x, y);
            const int l = int(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5);
            expected.setPixel(x, y, qRgb(l, l, l));
        }
    QImage readable = picture.copy(signal.firstColumn, signal.firstRow, signal.endColumn - signal.firstColumn,
                                   signal.endRow - signal.firstRow);
    QImage reference = expected.copy(signal.firstColumn, signal.firstRow, signal.endColumn - signal.firstColumn,
                                     signal.endRow - signal.firstRow);
    const double db = psnr(reference, readable, reference.width(), reference.height());
    std::printf("B&W 8 sec received through the sound server: PSNR %.1f dB\n", db);
    EXPECT_GT(db, 20.0);
}

} // namespace
} // namespace corvilux::test
