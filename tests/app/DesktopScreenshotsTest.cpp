// Screenshots of the desktop window, written to the build folder's screenshots/: at
// 1280x800 and 1920x1080, in a light and a dark palette, receiving mid-picture with the
// waterfall and after a picture with the gallery. With each, the window is checked to
// follow the palette (the panel and the gallery take its colours, the canvas stays black).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

#include <cmath>
#include <vector>

#include "AppHarness.h"
#include "common/SampleRate.h"
#include "platform/audio/SoundCapture.h"
#include "platform/pictures/PictureWriter.h"
#include "support/PulseServer.h"
#include "screens/desktop/DesktopFiles.h"
#include "screens/desktop/DesktopWindow.h"
#include "screens/desktop/GalleryView.h"
#include "screens/desktop/OnAirIndicator.h"
#include "screens/desktop/SpectrumView.h"
#include "screens/main/SSTVView.h"

namespace corvilux::test {
namespace {

// A dark desktop palette, as a dark theme hands it to the application.
QPalette darkPalette() {
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), dim(140, 140, 140);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dim);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    return p;
}

// The application's palette for the test's life.
class PaletteScope {
public:
    explicit PaletteScope(const QPalette& palette) : saved_(QApplication::palette()) { QApplication::setPalette(palette); }
    ~PaletteScope() { QApplication::setPalette(saved_); }

private:
    QPalette saved_;
};

// Luminance 0..255.
int luma(const QColor& c) { return int(0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue()); }

struct NamedPalette {
    const char* name;
    QPalette palette;
};

// Every shot is taken in both palettes at both window sizes.
std::vector<NamedPalette> shotPalettes() {
    return {{"light", QApplication::style()->standardPalette()}, {"dark", darkPalette()}};
}
const QSize kShotSizes[] = {{1280, 800}, {1920, 1080}};

// "dark-1920x1080": the palette and the size of a shot, in its file name.
QString shotTag(const NamedPalette& pal, const QSize& size) {
    return QStringLiteral("%1-%2x%3").arg(QLatin1String(pal.name)).arg(size.width()).arg(size.height());
}

// Created where missing. Under a real display server (Xvfb) the shots go beside the offscreen ones.
QString shotFolder() {
    QString folder = QStringLiteral(CORVILUX_BUILD_DIR "/screenshots");
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) folder += QLatin1Char('/') + QGuiApplication::platformName();
    QDir().mkpath(folder);
    return folder;
}

TEST(DesktopScreenshots, ReceivingAndAfterAPictureInLightAndDarkPalettes) {
    const QString folder = shotFolder();
    for (const NamedPalette& pal : shotPalettes()) {
        SCOPED_TRACE(pal.name);
        PaletteScope scope(pal.palette);
        AppHarness app({.idiom = Idiom::Desktop});
        ViewController& vc = app.vc();
        DesktopWindow& w = *app.delegate().desktopWindow();
        GalleryView& gallery = *w.files()->gallery();
        SSTVEngine& engine = vc.engine();
        engine.receiver().setHoldReceiver(true);
        vc.recordState->setSampleTap(nullptr); // the picture's own tones instead of the input
        processEvents(150);                    // the worker posts nothing now: this thread may

        // Pictures received before, for the gallery.
        const QImage card = testPicture(320, 256);
        for (int i = 0; i < 5; ++i) {
            QImage shifted = card.copy();
            shifted.invertPixels(i % 2 ? QImage::InvertRgb : QImage::InvertRgba);
            paintIntoCanvas(engine, i % 2 ? shifted.mirrored(true, false) : card.mirrored(false, i % 3 == 0));
            PictureInfo info = engine.pictureInfo();
            info.created = std::time(nullptr) - 600 * (5 - i);
            ASSERT_TRUE(saveImage(engine, app.documentsFolder(), info).ok);
        }
        gallery.refresh();
        ASSERT_TRUE(waitUntil([&] { return gallery.thumbnailsPending() == 0; }, 10000));

        for (const QSize& size : kShotSizes) {
            const QString tag = shotTag(pal, size);
            SCOPED_TRACE(tag.toStdString());
            w.resize(size);

            // Receiving: the top half of the picture on the canvas, the line count, the waterfall.
            QImage half(card.size(), QImage::Format_RGB32);
            half.fill(Qt::black);
            {
                QPainter p(&half);
                p.drawImage(QPoint(0, 0), card.copy(0, 0, card.width(), card.height() / 2));
            }
            paintIntoCanvas(engine, half);
            engine.poster().postEvent(EngineEvent::PictureStarted, 0);
            engine.poster().postEvent(EngineEvent::LineProgress, 128);
            vc.SetSSTVTitle(QStringLiteral("Mode: SSTV Decode: Getting Picture"));
            vc.setVolumeIndicator(0.4f);
            vc.DoTheSetNeedsDisplay();
            fillWaterfall(*w.spectrum());
            processEvents(50);
            const QImage receiving = w.grab().toImage();
            EXPECT_TRUE(receiving.save(folder + QStringLiteral("/desktop-receiving-%1.png").arg(tag)));

            // After the picture: the whole of it, saved and first in the gallery.
            paintIntoCanvas(engine, card);
            const SaveResult saved = saveImage(engine, app.documentsFolder(), engine.pictureInfo());
            ASSERT_TRUE(saved.ok);
            engine.poster().postEvent(EngineEvent::LineProgress, 256);
            engine.poster().postEvent(EngineEvent::PictureComplete, 0);
            postSaveResult(engine.poster(), saved);
            vc.DoTheSetNeedsDisplay();
            ASSERT_TRUE(waitUntil([&] { return !gallery.paths().isEmpty() && gallery.paths().first() == saved.path &&
                                               gallery.thumbnailsPending() == 0; },
                                  5000));
            gallery.setCurrentPath(saved.path);
            processEvents(50);
            const QImage after = w.grab().toImage();
            EXPECT_TRUE(after.save(folder + QStringLiteral("/desktop-gallery-%1.png").arg(tag)));

            // The window follows the palette; the canvas's frame stays black.
            const QPoint panel = w.panel()->mapTo(&w, QPoint(w.panel()->width() / 2, w.panel()->height() - 4));
            EXPECT_LT(std::abs(luma(after.pixelColor(panel * after.devicePixelRatio())) -
                               luma(pal.palette.color(QPalette::Window))),
                      24)
                << "the side panel";
            QWidget* list = gallery.list()->viewport();
            const QPoint listCorner = list->mapTo(&w, QPoint(list->width() - 3, list->height() - 3));
            EXPECT_LT(std::abs(luma(after.pixelColor(listCorner * after.devicePixelRatio())) -
                               luma(pal.palette.color(QPalette::Base))),
                      24)
                << "the gallery";
            EXPECT_EQ(w.canvasFrame()->palette().color(QPalette::Window), QColor(Qt::black)) << "the canvas frame";
        }
    }
}

// Transmitting: ON AIR in red in the side panel and the status bar, with the time left,
// while the outgoing picture comes back onto the canvas.
TEST(DesktopScreenshots, TransmittingWithOnAirInLightAndDarkPalettes) {
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");
    const QString folder = shotFolder();
    for (const NamedPalette& pal : shotPalettes()) {
        SCOPED_TRACE(pal.name);
        PaletteScope scope(pal.palette);
        AppHarness app({.idiom = Idiom::Desktop});
        ViewController& vc = app.vc();
        DesktopWindow& w = *app.delegate().desktopWindow();
        vc.setSSTVMode(8);
        vc.setImage({testPicture(640, 480), 0});
        vc.stopButton();
        vc.switchToTxMode();
        ASSERT_EQ(vc.transmitState(), TransmitState::Transmitting);
        int shot = 0;
        for (const QSize& size : kShotSizes) {
            const QString tag = shotTag(pal, size);
            SCOPED_TRACE(tag.toStdString());
            w.resize(size);
            // A few seconds in: the header is out and the first lines are back on the canvas.
            const int32_t played = int32_t((3 + 2 * shot++) * kSampleRateHz);
            ASSERT_TRUE(waitUntil(
                [&] { return vc.engine().transmitter().outputRing().samplesPlayed.load() >= played; }, 10000));
            processEvents(2 * OnAirIndicator::kRefreshMs);
            const QImage image = w.grab().toImage();
            EXPECT_TRUE(image.save(folder + QStringLiteral("/desktop-transmitting-%1.png").arg(tag)));
            for (const OnAirIndicator* on : {w.onAirPanel(), w.onAirStatus()}) {
                ASSERT_TRUE(on->isVisible());
                const QColor c = image.pixelColor(on->label()->mapTo(&w, QPoint(2, 2)) * image.devicePixelRatio());
                EXPECT_GT(c.red(), 180) << "ON AIR stands out in red";
                EXPECT_LT(c.green(), 60);
                EXPECT_LT(c.blue(), 60);
                EXPECT_TRUE(on->remainingLabel()->text().endsWith(" left"));
            }
        }
        vc.switchToRxMode();
    }
}

} // namespace
} // namespace corvilux::test
