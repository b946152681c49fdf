// The desktop window's files: the gallery lists the received pictures and acts on them,
// Open Recording… decodes a recording into the canvas and the gallery, and files dropped
// on the window become the picture to transmit or a recording decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "AppHarness.h"
#include "common/SampleRate.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundCapture.h"
#include "platform/pictures/PictureWriter.h"
#include "receiver/Demodulator.h"
#include "receiver/InputRing.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/desktop/DesktopFiles.h"
#include "screens/desktop/DesktopWindow.h"
#include "screens/desktop/GalleryView.h"
#include "screens/desktop/RecordingDecoder.h"
#include "screens/main/SSTVView.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/transmit/PreviewImageController.h"
#include "support/PngText.h"
#include "support/PulseServer.h"
#include "support/TestSignal.h"
#include "support/RgbImage.h"

namespace corvilux::test {
namespace {

DesktopWindow& desktop(AppHarness& app) { return *app.delegate().desktopWindow(); }
DesktopFiles& files(AppHarness& app) { return *desktop(app).files(); }
GalleryView& gallery(AppHarness& app) { return *files(app).gallery(); }

// A file modified `age` seconds ago.
void writeFile(const QString& path, const QByteArray& bytes, int age) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QStringList names(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << QFileInfo(p).fileName();
    return out;
}

bool thumbnailsDone(GalleryView& g) {
    return waitUntil([&] { return g.thumbnailsPending() == 0; }, 10000);
}

// A generator recording of the mode code (its picture the test card), as a WAV in folder.
struct Recording {
    QString path;
    TestSignal signal;
    QImage source;
};
Recording writeRecording(const QString& folder, int32_t visCode, const QString& name) {
    const SSTVModeTable modes = filledModeTable();
    const SSTVMode& mode = modes[size_t(visCode)];
    const RgbPicture card = testCard(mode.pixelsPerLine, mode.numLines);
    Recording r{folder + QLatin1Char('/') + name, makeTestSignal(modes, visCode, card), toQImage(card)};
    std::string error;
    const std::optional<SoundFormat> format = soundFormatForPath(r.path.toStdString());
    EXPECT_TRUE(format.has_value());
    EXPECT_TRUE(writeSound16Mono(r.path.toStdString(), format.value_or(SoundFormat::Wav), r.signal.samples.data(),
                                 int64_t(r.signal.samples.size()), kSampleRateHz, &error))
        << error;
    return r;
}

// The readable part of the canvas against the source picture.
double canvasPsnr(SSTVEngine& engine, const Recording& r) {
    const SSTVMode& mode = engine.currentMode();
    const QImage canvas = canvasImage(engine, mode.displayWidth, mode.displayHeight);
    const QRect readable(r.signal.firstColumn, r.signal.firstRow, r.signal.endColumn - r.signal.firstColumn,
                         r.signal.endRow - r.signal.firstRow);
    return psnr(r.source.copy(readable), canvas.copy(readable), readable.width(), readable.height());
}

// Sends a drag of data over the window and drops it; whether the window took it.
bool dropOn(QWidget& window, const QMimeData& data) {
    const QPoint at = window.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

QMimeData* filesData(const QStringList& paths) { return GalleryView::fileData(paths); }

TEST(Gallery, ListsPicturesOnlyNewestFirstAndFollowsTheFolder) {
    AppHarness app({.idiom = Idiom::Desktop});
    GalleryView& g = gallery(app);
    EXPECT_TRUE(files(app).galleryDock()->isVisible());
    const QString docs = app.documentsFolder();
    // The first picture saved by hand (no event) makes the folder: the gallery sees it.
    QDir(docs).removeRecursively();
    g.refresh();
    EXPECT_TRUE(g.paths().isEmpty());
    app.vc().saveImageButton();
    ASSERT_TRUE(waitUntil([&] { return g.paths().size() == 1; }, 5000));
    QDir(docs).removeRecursively();
    QDir().mkpath(docs);
    const QImage picture = testPicture(320, 256);
    writeFile(docs + "/old.png", encoded(picture, "PNG"), 300);
    writeFile(docs + "/new.jpg", encoded(picture, "JPEG"), 10);
    writeFile(docs + "/middle.PNG", encoded(picture, "PNG"), 100);
    writeFile(docs + "/notes.txt", "not a picture", 5);
    writeFile(docs + "/broken.png", "no PNG inside", 1);
    g.refresh();
    ASSERT_TRUE(thumbnailsDone(g));
    EXPECT_EQ(names(g.paths()), (QStringList{"new.jpg", "middle.PNG", "old.png"}));
    for (int row = 0; row < 3; ++row) EXPECT_TRUE(g.hasThumbnail(row)) << row;

    // A picture the receiver saves is listed first, at once.
    SSTVEngine& engine = app.vc().engine();
    engine.receiver().setHoldReceiver(true);
    processEvents(150); // the worker posts nothing now: this thread may
    paintIntoCanvas(engine, picture);
    const SaveResult saved = saveImage(engine, docs, engine.pictureInfo());
    ASSERT_TRUE(saved.ok) << saved.statusText.toStdString();
    postSaveResult(engine.poster(), saved);
    ASSERT_TRUE(waitUntil([&] { return !g.paths().isEmpty() && g.paths().first() == saved.path; }, 2000));
    engine.receiver().setHoldReceiver(false);

    // A file going away outside the window is followed too.
    QFile::remove(docs + "/middle.PNG");
    EXPECT_TRUE(waitUntil([&] { return !names(g.paths()).contains("middle.PNG"); }, 5000));
    EXPECT_EQ(g.paths().size(), 3);

    // Save To Photos lists the other folder.
    const QString photos = app.picturesFolder();
    QDir().mkpath(photos);
    writeFile(photos + "/photo.png", encoded(picture, "PNG"), 50);
    app.vc().saveToPhotosControl->click();
    EXPECT_TRUE(waitUntil([&] { return names(g.paths()) == QStringList{"photo.png"}; }, 2000));

    // View > Gallery hides and shows it.
    files(app).galleryAction()->trigger();
    EXPECT_FALSE(files(app).galleryDock()->isVisible());
    files(app).galleryAction()->trigger();
    EXPECT_TRUE(files(app).galleryDock()->isVisible());
}

TEST(Gallery, ItsPlaceIsRememberedWithTheWindow) {
    const QTemporaryDir dir;
    const QString settings = dir.path() + QStringLiteral("/settings.conf");
    {
        AppHarness app({.idiom = Idiom::Desktop, .settingsFile = settings});
        DesktopWindow& w = desktop(app);
        w.addDockWidget(Qt::RightDockWidgetArea, files(app).galleryDock());
        w.close(); // closing keeps the layout
    }
    {
        AppHarness app({.idiom = Idiom::Desktop, .settingsFile = settings});
        EXPECT_EQ(desktop(app).dockWidgetArea(files(app).galleryDock()), Qt::RightDockWidgetArea);
        EXPECT_TRUE(files(app).galleryDock()->isVisible());
        files(app).galleryAction()->trigger(); // hidden
        desktop(app).close();
    }
    AppHarness app({.idiom = Idiom::Desktop, .settingsFile = settings});
    EXPECT_FALSE(files(app).galleryDock()->isVisible());
}

TEST(Gallery, ThumbnailsOutOfViewAreMadeWhenShown) {
    AppHarness app({.idiom = Idiom::Desktop});
    GalleryView& g = gallery(app);
    const QString docs = app.documentsFolder();
    QDir().mkpath(docs);
    const QByteArray png = encoded(testPicture(320, 256), "PNG");
    constexpr int kPictures = 200;
    for (int i = 0; i < kPictures; ++i) writeFile(docs + QStringLiteral("/p%1.png").arg(i, 3, 10, QLatin1Char('0')), png, i);
    g.refresh();
    ASSERT_EQ(g.paths().size(), kPictures);
    ASSERT_TRUE(thumbnailsDone(g));
    EXPECT_TRUE(g.hasThumbnail(0));
    constexpr int kFar = 150;
    EXPECT_FALSE(g.hasThumbnail(kFar)); // far out of view: not made yet
    g.list()->scrollTo(g.model()->index(kFar));
    EXPECT_TRUE(waitUntil([&] { return g.hasThumbnail(kFar); }, 10000));
}

// picture saved twice in the documents folder, a.png before b.png, and the gallery showing both.
void showTwoPictures(AppHarness& app, const QImage& picture) {
    const QString docs = app.documentsFolder();
    QDir().mkpath(docs);
    writeFile(docs + "/a.png", encoded(picture, "PNG"), 20);
    writeFile(docs + "/b.png", encoded(picture, "PNG"), 10);
    gallery(app).refresh();
    ASSERT_TRUE(thumbnailsDone(gallery(app)));
}

TEST(Gallery, OpenCopyDeleteShowAndDragAct) {
    AppHarness app({.idiom = Idiom::Desktop});
    GalleryView& g = gallery(app);
    const QString docs = app.documentsFolder();
    const QImage picture = testPicture(320, 256);
    ASSERT_NO_FATAL_FAILURE(showTwoPictures(app, picture));
    ASSERT_EQ(g.paths().size(), 2);
    g.setCurrentPath(docs + "/a.png");

    // Open shows it on the display screen.
    g.openAction()->trigger();
    auto* display = qobject_cast<PictureDisplayViewController*>(desktop(app).stack()->topScreen());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->fileName, "a.png");
    desktop(app).stack()->popToRoot();

    // Copy puts the picture and its file on the clipboard.
    g.copyAction()->trigger();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->urls(), QList<QUrl>{QUrl::fromLocalFile(docs + "/a.png")});
    EXPECT_EQ(qvariant_cast<QImage>(clip->imageData()).size(), picture.size());

    // A thumbnail dragged out is its file.
    QListView* list = g.list();
    std::unique_ptr<QMimeData> dragged(list->model()->mimeData({list->model()->index(0, 0)}));
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(g.paths().first())});

    // Show in Folder opens the folder.
    QList<QUrl> opened;
    auto& opener = GalleryView::urlOpener();
    const auto realOpener = opener;
    opener = [&opened](const QUrl& url) {
        opened << url;
        return true;
    };
    g.showFolderAction()->trigger();
    opener = realOpener;
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(docs)});

    // Delete asks first: no keeps the file, yes removes it.
    QStringList asked;
    bool answer = false;
    g.confirmDelete = [&](QWidget*, const QString& path) {
        asked << path;
        return answer;
    };
    g.deleteAction()->trigger();
    EXPECT_TRUE(QFile::exists(docs + "/a.png"));
    EXPECT_EQ(g.paths().size(), 2);
    answer = true;
    g.deleteAction()->trigger();
    EXPECT_FALSE(QFile::exists(docs + "/a.png"));
    EXPECT_EQ(names(g.paths()), QStringList{"b.png"});
    EXPECT_EQ(asked, (QStringList{docs + "/a.png", docs + "/a.png"}));
}

TEST(Gallery, KeyboardReachesItAndItsKeysAct) {
    AppHarness app({.idiom = Idiom::Desktop});
    DesktopWindow& w = desktop(app);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    GalleryView& g = gallery(app);
    const QString docs = app.documentsFolder();
    const QImage picture = testPicture(320, 256);
    ASSERT_NO_FATAL_FAILURE(showTwoPictures(app, picture));

    // Tab goes round the window through the gallery, its buttons and the panel's controls.
    QList<QWidget*> tabbed;
    QWidget* at = &w;
    do {
        at = at->nextInFocusChain();
        if (at->isVisibleTo(&w) && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) tabbed << at;
    } while (at != &w);
    EXPECT_TRUE(tabbed.contains(g.list()));
    EXPECT_TRUE(tabbed.contains(app.vc().startStopBarButton));

    // With the list focused its keys act: Ctrl+C copies, Return opens, Delete deletes.
    g.list()->setFocus();
    g.setCurrentPath(g.paths()[1]);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(g.list(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(docs + "/a.png")});
    g.confirmDelete = [](QWidget*, const QString&) { return true; };
    QTest::keyClick(g.list(), Qt::Key_Delete);
    EXPECT_EQ(names(g.paths()), QStringList{"b.png"});
    g.setCurrentPath(g.paths()[0]);
    QTest::keyClick(g.list(), Qt::Key_Return);
    EXPECT_EQ(w.stack()->depth(), 2);
    w.stack()->popToRoot();
    processEvents(20);

    // The window's keys: Ctrl+G hides and shows the gallery, Ctrl+O asks for a recording.
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(files(app).galleryDock()->isVisible());
    QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(files(app).galleryDock()->isVisible());
    int asked = 0;
    auto& chooser = DesktopFiles::recordingChooser();
    const auto realChooser = chooser;
    chooser = [&asked](QWidget*) {
        ++asked;
        return QString(); // cancelled
    };
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    chooser = realChooser;
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(files(app).decoder().isRunning());
}

TEST(OpenRecording, DecodesAGeneratorRecordingIntoTheCanvasAndTheGallery) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    const bool capturing = vc.recordState->isRunning();
    const QString formats[] = {QStringLiteral("robot36.wav"), QStringLiteral("robot36.flac")};
    int decoded = 0;
    for (const QString& name : formats) {
        SCOPED_TRACE(name.toStdString());
        const Recording r = writeRecording(app.folder(), 8, name);
        ASSERT_FALSE(r.signal.samples.empty());

        auto& chooser = DesktopFiles::recordingChooser();
        const auto realChooser = chooser;
        chooser = [&r](QWidget*) { return r.path; };
        files(app).openRecordingAction()->trigger();
        chooser = realChooser;
        RecordingDecoder& decoder = files(app).decoder();
        ASSERT_TRUE(decoder.isRunning()) << desktop(app).statusBar()->currentMessage().toStdString();
        EXPECT_TRUE(files(app).progress()->isVisible());
        EXPECT_FALSE(vc.recordState->isRunning()); // the capture rests meanwhile
        ASSERT_TRUE(waitUntil([&] { return !decoder.isRunning(); }, 60000));
        EXPECT_FALSE(files(app).progress()->isVisible());
        EXPECT_EQ(files(app).progressBar()->value(), 1000);
        EXPECT_EQ(desktop(app).statusBar()->currentMessage(), "1 picture decoded from " + name);

        const double db = canvasPsnr(vc.engine(), r);
        std::printf("Robot 36 decoded from %s: PSNR %.1f dB\n", qPrintable(name), db);
        EXPECT_GE(db, 20.5); // Robot 36's halved colour, as the command line's decode gives it
        EXPECT_EQ(vc.modeBarButton->text(), QString::fromLatin1(vc.engine().currentMode().name));

        // Saved as Auto Save would, though it is off: the file names the recording and the start.
        ++decoded;
        ASSERT_TRUE(waitUntil([&] { return gallery(app).paths().size() == decoded; }, 5000));
        const auto text = pngText(gallery(app).paths().first().toStdString());
        EXPECT_EQ(text.at("Source"), r.path.toStdString());
        EXPECT_NEAR(std::stod(text.at("Start Seconds")), r.signal.pictureStartSeconds, 0.002);
        EXPECT_EQ(text.at("SSTV VIS"), "8");

        // The window's receiver is as it was: switches, capture, and the worker taking input.
        EXPECT_FALSE(vc.engine().receiver().autoSave());
        EXPECT_EQ(vc.recordState->isRunning(), capturing);
        InputRing& ring = vc.engine().receiver().inputRing();
        if (capturing) {
            processEvents(1000);
            EXPECT_LT(waitingSamples(ring), 4 * kInputBlockSize);
        } else {
            const std::vector<int16_t> quiet(size_t(kInputBlockSize) * 2, 0);
            soundInputCallback(ring, quiet.data(), int32_t(quiet.size()));
            EXPECT_TRUE(waitUntil([&] { return waitingSamples(ring) < kInputBlockSize; }, 3000));
        }
    }
}

TEST(OpenRecording, RefusesWhatItCannotDecodeAndCanBeCancelled) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopFiles& f = files(app);
    // Not audio: said, nothing started.
    const QString text = app.folder() + "/notes.txt";
    writeFile(text, "not a recording", 0);
    EXPECT_FALSE(f.decodeRecording(text));
    EXPECT_FALSE(f.decoder().isRunning());
    EXPECT_FALSE(desktop(app).statusBar()->currentMessage().isEmpty());

    // Cancelled at once: no picture, the picture under way stopped, the receiver back.
    const Recording r = writeRecording(app.folder(), 8, QStringLiteral("robot36.wav"));
    bool cancelled = false;
    QObject::connect(&f.decoder(), &RecordingDecoder::finished, [&](int, bool c, const QString&) { cancelled = c; });
    ASSERT_TRUE(f.decodeRecording(r.path));
    QString busy;
    EXPECT_FALSE(f.decoder().start(r.path, &busy)); // one at a time
    EXPECT_FALSE(busy.isEmpty());
    f.cancelButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !f.decoder().isRunning(); }, 10000));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(gallery(app).paths().isEmpty());
    const int32_t state = vc.engine().receiver().decodeState();
    EXPECT_TRUE(state == kDecodeIdle || state == kDecodeWaitingForVIS) << state;

    // A transmission started while decoding ends the decode: the worker plays it.
    if (!soundServerRunning()) return;
    cancelled = false;
    ASSERT_TRUE(f.decodeRecording(r.path));
    vc.setImage({testPicture(320, 256), 0});
    vc.switchToTxMode(nullptr);
    ASSERT_EQ(vc.transmitState(), TransmitState::Transmitting);
    ASSERT_TRUE(waitUntil([&] { return !f.decoder().isRunning(); }, 10000));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(vc.engine().sendingSSTVPic());
    EXPECT_FALSE(vc.recordState->isRunning()); // the transmission's, not back on while sending
    vc.switchToRxMode(nullptr);
    EXPECT_TRUE(waitUntil([&] { return vc.recordState->isRunning(); }, 5000));
}

TEST(Drops, APictureIsToTransmitARecordingIsDecodedOtherFilesAreSaid) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    const QString picture = app.folder() + "/drop.png";
    const QImage image = testPicture(400, 300);
    writeFile(picture, encoded(image, "PNG"), 0);
    const QString notes = app.folder() + "/notes.txt";
    writeFile(notes, "neither", 0);
    const Recording r = writeRecording(app.folder(), 2, QStringLiteral("bw8.wav")); // B&W 8 sec

    struct Case {
        QStringList paths;
        bool taken;
        DesktopFiles::Dropped kind;
        QString message; // the status bar's, where one is said at once
    };
    const Case cases[] = {
        {{notes}, true, DesktopFiles::Dropped::Nothing, "notes.txt is neither a picture nor a recording"},
        {{picture, notes}, true, DesktopFiles::Dropped::Nothing, "Only one file at a time can be dropped here"},
        {{app.folder() + "/missing.png"}, true, DesktopFiles::Dropped::Nothing,
         "missing.png is neither a picture nor a recording"},
        {{picture}, true, DesktopFiles::Dropped::Picture, "Picture to transmit: drop.png"},
        {{r.path}, true, DesktopFiles::Dropped::Recording, "Decoding bw8.wav…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(' ').toStdString());
        std::unique_ptr<QMimeData> data(filesData(c.paths));
        EXPECT_EQ(DesktopFiles::kindOf(data.get(), nullptr), c.kind);
        const std::optional<QImage> before = vc.getImage();
        EXPECT_EQ(dropOn(w, *data), c.taken);
        EXPECT_EQ(w.statusBar()->currentMessage(), c.message);
        if (c.kind == DesktopFiles::Dropped::Nothing) {
            EXPECT_EQ(w.stack()->depth(), 1);
            EXPECT_FALSE(files(app).decoder().isRunning());
            EXPECT_EQ(vc.getImage().has_value(), before.has_value());
        }
    }
    // Text alone is no file: the window does not take it.
    QMimeData plain;
    plain.setText(QStringLiteral("hello"));
    EXPECT_FALSE(dropOn(w, plain));

    // The dropped picture is the one to transmit, and the preview shows it.
    EXPECT_NE(qobject_cast<PreviewImageController*>(w.stack()->topScreen()), nullptr);
    const std::optional<QImage> chosen = vc.getImage();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->size(), image.size().scaled(320, 320, Qt::KeepAspectRatio)); // made ready to send

    // The dropped recording goes to the canvas and the gallery.
    ASSERT_TRUE(waitUntil([&] { return !files(app).decoder().isRunning(); }, 60000));
    EXPECT_EQ(w.statusBar()->currentMessage(), "1 picture decoded from bw8.wav");
    EXPECT_TRUE(waitUntil([&] { return gallery(app).paths().size() == 1; }, 5000));
}

// Real audio: a picture played into the input arrives on the canvas and in the gallery.
TEST(Gallery, APicturePlayedIntoTheInputArrivesOnTheCanvasAndInTheGallery) {
    if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
    ASSERT_TRUE(soundServerRunning()) << "the private sound server did not start";
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.recordState->isRunning());
    vc.autoSaveControl->click();
    ASSERT_TRUE(vc.engine().receiver().autoSave());

    const SSTVModeTable modes = filledModeTable();
    const RgbPicture card = testCard(modes[2].pixelsPerLine, modes[2].numLines); // B&W 8 sec
    TestSignalOptions options;
    options.trailingSeconds = 2.0;
    Recording r{app.folder() + "/bw8.wav", makeTestSignal(modes, 2, card, options), toQImage(card)};
    // Capture delivers nothing for its first second or two: lead in with silence.
    std::vector<int16_t> samples(size_t(kSampleRateHz) * 2, 0);
    samples.insert(samples.end(), r.signal.samples.begin(), r.signal.samples.end());
    std::string error;
    ASSERT_TRUE(writeWav16Mono(r.path.toStdString(), samples.data(), int64_t(samples.size()), kSampleRateHz, &error))
        << error;
    SinkPlayer player;
    ASSERT_TRUE(player.start(r.path.toStdString(), &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return gallery(app).paths().size() == 1; }, 90000))
        << vc.statusLabel->text().toStdString();
    EXPECT_TRUE(player.wait(30000));
    EXPECT_TRUE(thumbnailsDone(gallery(app)));
    EXPECT_TRUE(gallery(app).hasThumbnail(0));

    // Monochrome: the canvas carries the card's luminance.
    for (int y = 0; y < r.source.height(); ++y)
        for (int x = 0; x < r.source.width(); ++x) {
            const QRgb c = r.source.pixel(x, y);
            const int l = int(0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c) + 0.5);
            r.source.setPixel(x, y, qRgb(l, l, l));
        }
    const double db = canvasPsnr(vc.engine(), r);
    std::printf("B&W 8 sec through the sound server into the gallery: PSNR %.1f dB\n", db);
    EXPECT_GT(db, 20.0);
}

} // namespace
} // namespace corvilux::test
