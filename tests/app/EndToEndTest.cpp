// The application on real audio through a private PulseAudio server: transmitting a
// picture (decoded on the canvas while it goes out), and receiving a transmission played
// into the sink with Auto Start and Auto Save on.
#include <gtest/gtest.h>

#include <QDir>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QToolButton>

#include "AppHarness.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundCapture.h"
#include "screens/main/MainAudio.h"
#include "screens/main/MainAudio.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "support/EngineProbe.h"
#include "screens/setup/SettingEntryViewController.h"
#include "screens/setup/SetupTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "screens/main/SSTVView.h"
#include "support/PngText.h"
#include "support/PulseServer.h"
#include "support/RgbImage.h"
#include "support/Rigctld.h"
#include "support/TestSignal.h"
#include "platform/audio/SoundPlayback.h"

namespace corvilux::test {
namespace {

// Tx, then the Tx menu's Transmit Image row, as a user sends the picture set.
void transmitFromTheMenu(AppHarness& app) {
    app.vc().txRxBarButton->click();
    auto* menu = qobject_cast<TransmitTableViewController*>(app.window().topScreen());
    ASSERT_NE(menu, nullptr);
    menu->tapRow(int(menu->rows().indexOf(TransmitTableViewController::Row::TransmitImage)));
    processEvents();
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
    const QImage source = toQImage(testCard(320, 256));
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
    EXPECT_TRUE(vc.audio().playback().isRunning());
    EXPECT_FALSE(vc.recordState->isRunning());

    // 256 lines of 150 ms, the header, 2 s of silence; the canvas follows the outgoing audio.
    ASSERT_TRUE(waitUntil([&] { return vc.txRxBarButton->text() == "Tx"; }, 90000))
        << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(vc.recordState->isRunning());
    EXPECT_FALSE(vc.audio().playback().isRunning());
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

// The PTT setting keys a rig (hamlib's dummy behind a rigctld) while a picture plays and
// releases it after the end and on Rx; a rig that cannot be reached sends nothing and says why.
TEST_F(EndToEnd, PttSettingKeysTheRigAroundATransmission) {
    if (!Rigctld::available()) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
    Rigctld rig;
    std::string error;
    ASSERT_TRUE(rig.start(&error)) << error;
    AppHarness app({.idiom = Idiom::Tablet});
    app.defaults().setString(QStringLiteral("pttMethod"), QString::fromStdString(rig.pttMethod()));
    ViewController& vc = app.vc();
    vc.setSSTVMode(2); // B&W 8 sec
    vc.setImage({toQImage(testCard(160, 120)), 0});
    auto transmit = [&] { transmitFromTheMenu(app); };

    transmit();
    ASSERT_TRUE(vc.audio().playback().isRunning()) << vc.statusLabel->text().toStdString();
    bool keyedWhilePlaying = true;
    bool sawKeyed = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<bool> ptt = rig.ptt();
            sawKeyed = sawKeyed || ptt == true;
            // From the header on, the rig stays keyed until the sound's end.
            if (sawKeyed && vc.engine().transmitter().outputRing().samplesOfSound.load() < 0 && ptt != true) keyedWhilePlaying = false;
            return vc.txRxBarButton->text() == "Tx";
        },
        60000));
    EXPECT_TRUE(sawKeyed);
    EXPECT_TRUE(keyedWhilePlaying);
    EXPECT_EQ(rig.ptt(), false);

    // Rx mid-way releases at once.
    transmit();
    ASSERT_TRUE(waitUntil([&] { return rig.ptt() == true; }, 10000));
    vc.txRxBarButton->click();
    processEvents();
    EXPECT_EQ(rig.ptt(), false);

    // No rig to reach: no sound, and the status line names the problem.
    rig.stop();
    transmit();
    EXPECT_FALSE(vc.audio().playback().isRunning());
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    EXPECT_TRUE(vc.statusLabel->text().startsWith("PTT: cannot reach rigctld")) << vc.statusLabel->text().toStdString();
}

// The station settings' FSK ID goes out after the picture: the window's own receiver, which
// decodes the outgoing sound, reads the callsign. A callsign the ID cannot send sends
// nothing and says why.
TEST_F(EndToEnd, StationSettingsSendTheFskId) {
    AppHarness app({.idiom = Idiom::Tablet});
    app.defaults().setBool(QStringLiteral("fskId"), true);
    app.defaults().setString(QStringLiteral("callsign"), QStringLiteral("n0call"));
    ViewController& vc = app.vc();
    vc.setSSTVMode(2); // B&W 8 sec
    vc.setImage({toQImage(testCard(160, 120)), 0});
    auto transmit = [&] { transmitFromTheMenu(app); };

    transmit();
    ASSERT_TRUE(vc.audio().playback().isRunning()) << vc.statusLabel->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return vc.txRxBarButton->text() == "Tx"; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return vc.engine().receiver().measurements().callsign().has_value(); }, 10000));
    EXPECT_EQ(vc.engine().receiver().measurements().callsign(), std::optional<std::string>("N0CALL"));
    EXPECT_EQ(vc.engine().pictureInfo().callsign, std::optional<std::string>("N0CALL"));

    app.defaults().setString(QStringLiteral("callsign"), QStringLiteral("N0#CALL"));
    transmit();
    EXPECT_FALSE(vc.audio().playback().isRunning());
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    EXPECT_TRUE(vc.statusLabel->text().startsWith("Station ID: the callsign 'N0#CALL' has '#'"))
        << vc.statusLabel->text().toStdString();
}

// While a picture is sent the level bar shows the peak of the sound being played: -1 dBFS
// by default, nothing clipped. Once receiving again it shows the input.
TEST_F(EndToEnd, LevelBarShowsTheOutputWhileSendingAndTheInputAfter) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    vc.setSSTVMode(2); // B&W 8 sec
    vc.setImage({toQImage(testCard(160, 120)), 0});
    ASSERT_NO_FATAL_FAILURE(transmitFromTheMenu(app));
    ASSERT_TRUE(vc.audio().playback().isRunning()) << vc.statusLabel->text().toStdString();

    auto dbfs = [](int steps) { return 20.0 * std::log10(double(steps) / ViewController::kVolumeSteps); };
    int loudest = 0;
    int atLevel = 0;  // readings within 0.1 dB of -1 dBFS
    int readings = 0; // while sound (not the primed or trailing silence) plays
    ASSERT_TRUE(waitUntil(
        [&] {
            const int value = vc.volumeProgress->value();
            if (value > 0) {
                ++readings;
                loudest = std::max(loudest, value);
                if (std::abs(dbfs(value) + 1.0) < 0.1) ++atLevel;
            }
            return vc.txRxBarButton->text() == "Tx";
        },
        60000));
    ASSERT_GT(readings, 50) << "the bar followed the 8 s of sound";
    EXPECT_NEAR(dbfs(loudest), -1.0, 0.1);
    EXPECT_GT(atLevel, readings * 9 / 10);

    // Receiving again: a tone at -12 dBFS played into the sink shows on the bar.
    std::vector<int16_t> tone(44100 * 4);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(8192.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0)));
    const std::string wav = (app.folder() + "/tone.wav").toStdString();
    std::string error;
    ASSERT_TRUE(writeWav16Mono(wav, tone.data(), int64_t(tone.size()), 44100, &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return vc.recordState->isRunning(); }, 5000));
    SinkPlayer player;
    ASSERT_TRUE(player.start(wav, &error)) << error;
    EXPECT_TRUE(waitUntil([&] { return std::abs(dbfs(std::max(1, vc.volumeProgress->value())) + 12.04) < 0.1; },
                          10000))
        << "bar at " << vc.volumeProgress->value();
    EXPECT_TRUE(player.wait(30000));
}

// Settings changed while a picture goes out wait for the next one: the level stays, and the
// Rx button stays the way back even when "All Modes" is turned off under a mode beyond the
// twenty; once receiving, Tx follows the switch.
TEST_F(EndToEnd, SettingsChangedWhileSendingWaitForTheNextTransmission) {
    AppHarness app({.idiom = Idiom::Phone});
    ViewController& vc = app.vc();
    vc.setAllModes(true);
    vc.setSSTVMode(0); // Robot 12C: sent only with "All Modes"
    ASSERT_TRUE(vc.txRxBarButton->isEnabled());
    vc.setImage({toQImage(testCard(160, 120)), 0});
    ASSERT_NO_FATAL_FAILURE(transmitFromTheMenu(app));
    ASSERT_TRUE(vc.audio().playback().isRunning()) << vc.statusLabel->text().toStdString();

    vc.infoButtonPressed();
    processEvents();
    auto* setup = qobject_cast<SetupTableViewController*>(app.window().topScreen());
    ASSERT_NE(setup, nullptr);
    qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(setup->rowTitled("All Modes")))->click();
    setup->tapRow(setup->rowTitled("Transmit Level"));
    processEvents();
    auto* entry = qobject_cast<SettingEntryViewController*>(app.window().topScreen());
    ASSERT_NE(entry, nullptr);
    entry->field->setText("20");
    ASSERT_TRUE(entry->done());
    EXPECT_FALSE(vc.allModes());
    EXPECT_TRUE(vc.txRxBarButton->isEnabled()) << "Rx stays the way back";
    EXPECT_EQ(vc.engine().transmitter().outputLevel(), 1.0) << "the picture under way keeps its level";

    ASSERT_TRUE(waitUntil([&] { return vc.transmitState() == TransmitState::Receiving; }, 60000));
    EXPECT_FALSE(vc.txRxBarButton->isEnabled()) << "Robot 12C needs All Modes again";
    vc.setAllModes(true);
    EXPECT_TRUE(vc.txRxBarButton->isEnabled());
    vc.audio().prepareTransmission(app.defaults());
    EXPECT_EQ(vc.engine().transmitter().outputLevel(), 20.0) << "the next picture goes out at the new level";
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

    const std::time_t played = std::time(nullptr);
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
    expectPictureChunks(pngText(documents.filePath(saved.first()).toStdString()), "B&W 8 sec", 2, played,
                        std::time(nullptr));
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

// The sound server dies while a picture comes in: the window completes the picture on
// silence, saves it (Auto Save on) and says so; with the server back, capture resumes by
// itself and the next picture is received.
TEST_F(EndToEnd, AReceptionSurvivesTheSoundServersDeath) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.recordState->isRunning());
    vc.autoSaveControl->click();
    ASSERT_TRUE(vc.engine().receiver().autoSave());
    const QDir documents(app.documentsFolder());
    auto savedPictures = [&] { return documents.entryList({"SSTV-*.png"}, QDir::Files, QDir::Name); };

    auto writeSignal = [&](int32_t visCode, const char* name, TestSignal* signal, RgbPicture* card) {
        const SSTVMode& mode = vc.engine().sstvModes()[size_t(visCode)];
        *card = testCard(mode.pixelsPerLine, mode.numLines);
        TestSignalOptions options;
        options.trailingSeconds = 2.0;
        *signal = makeTestSignal(vc.engine().sstvModes(), visCode, *card, options);
        std::vector<int16_t> samples(44100 * 2, 0); // capture's first second or two are empty
        samples.insert(samples.end(), signal->samples.begin(), signal->samples.end());
        const std::string wav = (app.folder() + "/" + name).toStdString();
        std::string error;
        EXPECT_TRUE(writeWav16Mono(wav, samples.data(), int64_t(samples.size()), 44100, &error)) << error;
        return wav;
    };
    auto lineShown = [&] {
        const QString status = vc.statusLabel->text();
        return status.startsWith(QLatin1String("Line ")) ? status.section(QLatin1Char(' '), 1, 1).toInt() : -1;
    };

    // Robot 36C, cut at line 70 of 240 by a killed server, which is back a second later
    // (Qt's sound layer reconnects once, three seconds after it lost the server, as a
    // restarted or socket-activated desktop server would be).
    TestSignal robot;
    RgbPicture robotCard;
    const std::string robotWav = writeSignal(8, "robot36.wav", &robot, &robotCard);
    std::string error;
    PulseServer* server = PulseServer::shared(&error);
    ASSERT_NE(server, nullptr) << error;
    {
        SinkPlayer player;
        ASSERT_TRUE(player.start(robotWav, &error)) << error;
        ASSERT_TRUE(waitUntil([&] { return lineShown() >= 70; }, 60000)) << vc.statusLabel->text().toStdString();
        server->stop();
    }
    const int cutAt = lineShown();
    ASSERT_TRUE(waitUntil([&] { return !vc.recordState->isRunning(); }, 5000));
    EXPECT_EQ(vc.statusLabel->text(), QStringLiteral("The sound server stopped: completing the picture in progress"));
    processEvents(1000);
    ASSERT_TRUE(server->start(&error)) << error;

    ASSERT_TRUE(waitUntil([&] { return !savedPictures().isEmpty(); }, 60000))
        << "the picture cut short was not saved; status: " << vc.statusLabel->text().toStdString();
    const QStringList first = savedPictures();
    ASSERT_EQ(first.size(), 1);
    // The note on the saved picture stays when capture is back.
    const QString back =
        QStringLiteral("The sound server is back: receiving again; the picture cut short was saved as %1")
            .arg(first.first());
    ASSERT_TRUE(waitUntil([&] { return vc.recordState->isRunning() && vc.statusLabel->text() == back; }, 30000))
        << vc.statusLabel->text().toStdString();
    EXPECT_EQ(vc.modeBarButton->text(), "Robot 36C");

    // What arrived before the cut is in the file.
    const QImage partial(documents.filePath(first.first()));
    ASSERT_FALSE(partial.isNull());
    const int rows = std::min(cutAt - 10, robot.endRow) - robot.firstRow;
    ASSERT_GT(rows, 30);
    const QImage expected = toQImage(robotCard);
    const QRect received(robot.firstColumn, robot.firstRow, robot.endColumn - robot.firstColumn, rows);
    const double db = psnr(expected.copy(received), partial.copy(received), received.width(), received.height());
    std::printf("Robot 36C cut at line %d by the server's death: PSNR %.1f dB over %d rows\n", cutAt, db, rows);
    EXPECT_GT(db, 20.0);

    // Capture came back without a hand on the window: the next picture arrives.
    TestSignal bw;
    RgbPicture bwCard;
    const std::string bwWav = writeSignal(2, "bw8.wav", &bw, &bwCard);
    SinkPlayer player;
    ASSERT_TRUE(player.start(bwWav, &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return savedPictures().size() == 2; }, 60000))
        << "no picture after the server came back; status: " << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(player.wait(30000));
    EXPECT_EQ(vc.modeBarButton->text(), "B&W 8 sec");
}

// Without a picture under way there is nothing to complete: the status line says that
// receiving waits for the server, and that it goes on when the server is back.
TEST_F(EndToEnd, CaptureLostWhileWaitingResumesWithTheServer) {
    AppHarness app;
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.recordState->isRunning());
    std::string error;
    PulseServer* server = PulseServer::shared(&error);
    ASSERT_NE(server, nullptr) << error;
    server->stop();
    ASSERT_TRUE(waitUntil([&] { return !vc.recordState->isRunning(); }, 5000));
    ASSERT_TRUE(waitUntil(
        [&] { return vc.statusLabel->text() == "The sound server stopped: receiving resumes when it returns"; }, 5000))
        << vc.statusLabel->text().toStdString();
    EXPECT_EQ(vc.volumeProgress->value(), 0);
    processEvents(500);
    ASSERT_TRUE(server->start(&error)) << error;
    ASSERT_TRUE(waitUntil([&] { return vc.recordState->isRunning(); }, 30000)) << vc.statusLabel->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return vc.statusLabel->text() == "The sound server is back: receiving again"; }, 5000))
        << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(QDir(app.documentsFolder()).entryList({"SSTV-*.png"}, QDir::Files).isEmpty()) << "nothing to save";
}

// A server that stays away past the sound layer's one reconnection is not found again by
// this process: after ten failed tries the status line says so instead of promising.
// The process keeps no sound afterwards, so the case runs in a child of its own.
TEST_F(EndToEnd, AServerAwayForLongIsSaidPlainly) {
    if (qEnvironmentVariableIsEmpty("CORVILUX_TEST_SERVER_AWAY")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVILUX_TEST_SERVER_AWAY"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("/proc/self/exe"),
                    {QStringLiteral("--gtest_filter=EndToEnd.AServerAwayForLongIsSaidPlainly")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        return;
    }
    AppHarness app;
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.recordState->isRunning());
    std::string error;
    PulseServer* server = PulseServer::shared(&error);
    ASSERT_NE(server, nullptr) << error;
    server->stop();
    ASSERT_TRUE(waitUntil(
        [&] { return vc.statusLabel->text() == "The sound server stopped: receiving resumes when it returns"; }, 5000))
        << vc.statusLabel->text().toStdString();
    const int noticeMs = (MainScreenAudio::kRetriesBeforeNotice + 3) * MainScreenAudio::kRetryMs;
    ASSERT_TRUE(waitUntil(
        [&] {
            return vc.statusLabel->text() ==
                   "No sound server: if receiving does not resume once it is back, restart Corvilux";
        },
        noticeMs))
        << vc.statusLabel->text().toStdString();
    EXPECT_FALSE(vc.recordState->isRunning());
}

} // namespace
} // namespace corvilux::test
