// Screenshots of every screen in both idioms, written to <build>/screenshots.
#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QThread>

#include "ScreensFixture.h"
#include "screens/pictures/FilePickerTableViewController.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/setup/HelpViewController.h"
#include "screens/setup/SetupTableViewController.h"
#include "screens/transmit/ColorPickerViewController.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"

namespace corvilux::test {
namespace {

// A test card: colour bars with a white frame.
QImage testCard() {
    QImage card(320, 256, QImage::Format_RGB32);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    for (int x = 0; x < card.width(); ++x)
        for (int y = 0; y < card.height(); ++y) card.setPixelColor(x, y, bars[x * 8 / card.width()]);
    return card;
}

void shoot(MainScreen& main, const QString& idiom, const QString& screen, QStringList* written) {
    MainScreen::settle();
    const QString folder = QStringLiteral(CORVILUX_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(idiom + QLatin1Char('-') + screen + QStringLiteral(".png"));
    EXPECT_TRUE(main.window().grab().save(path, "PNG")) << path.toStdString();
    written->append(path);
}

TEST(Screenshots, EveryScreenInBothIdioms) {
    for (Layout layout : {Layout::Phone, Layout::Tablet}) {
        const QString idiom = layout == Layout::Phone ? QStringLiteral("phone") : QStringLiteral("tablet");
        SCOPED_TRACE(idiom.toStdString());
        MainScreen main(layout, 5);
        ASSERT_TRUE(main.ok());
        PictureSources none;
        none.cameraAvailable = [] { return true; };
        ScopedPictureSources sources(none);
        main.defaults().setString(QStringLiteral("TextText"), QStringLiteral("CQ CQ DE CORVILUX\n59"));
        main.defaults().setDouble(QStringLiteral("TextColorRed"), 1);
        main.defaults().setDouble(QStringLiteral("TextColorGreen"), 1);
        main.defaults().setInteger(QStringLiteral("TextSize"), 2);
        main.controller().setImage({testCard(), 0});
        const QString saved = QStringLiteral("SSTV-03Mar2013-140509.png");
        ASSERT_TRUE(testCard().save(QDir(main.documentsFolder()).filePath(saved)));
        QFile notes(QDir(main.documentsFolder()).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.close();

        QStringList written;
        shoot(main, idiom, QStringLiteral("main"), &written);
        main.push(new TransmitTableViewController(), QStringLiteral("Transmit"));
        shoot(main, idiom, QStringLiteral("transmit"), &written);
        auto* text = main.push(new TextTableViewController(), QStringLiteral("Set Text"));
        shoot(main, idiom, QStringLiteral("text"), &written);
        text->tapRow(1);
        shoot(main, idiom, QStringLiteral("colors"), &written);
        main.window().pop();
        text->tapRow(3);
        shoot(main, idiom, QStringLiteral("preview"), &written);
        main.window().popToRoot();

        auto* list = main.push(new FilePickerTableViewController());
        for (int i = 0; i < 500 && list->thumbnailsPending() > 0; ++i) { // the thumbnails come from a loader
            MainScreen::settle();
            QThread::msleep(10);
        }
        shoot(main, idiom, QStringLiteral("saved"), &written);
        list->tapRow(static_cast<int>(list->filenames.indexOf(saved)));
        shoot(main, idiom, QStringLiteral("display"), &written);
        main.window().popToRoot();

        auto* setup = main.push(new SetupTableViewController());
        shoot(main, idiom, QStringLiteral("setup"), &written);
        setup->tapRow(setup->rowTitled(QStringLiteral("PTT Method")));
        MainScreen::settle();
        shoot(main, idiom, QStringLiteral("setup-entry"), &written);
        main.window().popToRoot();
        pushHelpScreen(main.controller().theView);
        shoot(main, idiom, QStringLiteral("help"), &written);
        main.window().popToRoot();
        pushOtherAppsScreen(main.controller().theView);
        shoot(main, idiom, QStringLiteral("apps"), &written);
        main.window().popToRoot();
        MainScreen::settle();

        for (const QString& path : written) {
            const QImage image(path);
            EXPECT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_EQ(image.size(), main.window().size() * main.window().devicePixelRatio()) << path.toStdString();
        }
    }
}

} // namespace
} // namespace corvilux::test
