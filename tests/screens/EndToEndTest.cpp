// The whole user path on real audio: choose a picture file, set a text and its colour
// and size, preview, transmit through the private sound server while the receiver
// decodes the outgoing sound, save the picture, find it in the list, delete it.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "ScreensFixture.h"
#include "screens/main/MainAudio.h"
#include "screens/pictures/FilePickerTableViewController.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "screens/main/SSTVView.h"
#include "screens/transmit/ColorPickerViewController.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "platform/audio/SoundPlayback.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

// Colour bars with a grey frame, 640 x 512: chosen pictures are capped at 320.
QImage testCard() {
    QImage card(640, 512, QImage::Format_RGB32);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    for (int y = 0; y < card.height(); ++y)
        for (int x = 0; x < card.width(); ++x) {
            const bool frame = x < 32 || y < 32 || x >= card.width() - 32 || y >= card.height() - 32;
            card.setPixelColor(x, y, frame ? QColor(128, 128, 128) : bars[x * 8 / card.width()]);
        }
    return card;
}

// Pixels of area that are clearly yellow.
int countYellow(const QImage& image, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 170 && c.green() > 170 && c.blue() < 110) ++n;
        }
    return n;
}

// The screen the main screen's button opened (null, with a failure, when it opened another).
template <typename Screen>
Screen* openedBy(MainScreen& main, const std::function<void()>& press) {
    press();
    MainScreen::settle();
    auto* screen = main.top<Screen>();
    if (screen == nullptr) ADD_FAILURE() << "the button did not open the expected screen";
    return screen;
}

TEST(EndToEnd, ChooseTextPreviewTransmitReceiveSaveListDelete) {
    if (!soundServerRunning)
        CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no private sound server (pulseaudio) to transmit through");
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    ViewController& vc = main.controller();
    ScopedHome home(main.tempPath(QStringLiteral("home")));
    PictureSources real = desktopPictureSources();
    real.cameraAvailable = [] { return false; };
    ScopedPictureSources sources(real);
    vc.setSSTVMode(8); // Robot 36C: 320 x 256 in colour, 38 s
    const QString cardPath = home.path() + QStringLiteral("/Pictures/card.png");
    ASSERT_TRUE(testCard().save(cardPath));

    // Tx: the menu; the picture through the file chooser.
    auto* menu = openedBy<TransmitTableViewController>(main, [&] { vc.txRxBarButton->click(); });
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->rowCount(), 1);
    menu->tapRow(0);
    MainScreen::settle();
    auto* dialog = main.window().findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(cardPath);
    static_cast<QDialog*>(dialog)->accept();
    MainScreen::settle();
    ASSERT_EQ(menu->rowCount(), 4);
    ASSERT_EQ(vc.getImage()->size(), QSize(320, 256));

    // Set Text: a call, yellow, Small.
    menu->tapRow(1);
    MainScreen::settle();
    auto* text = main.top<TextTableViewController>();
    ASSERT_NE(text, nullptr);
    text->textView->setFocus();
    QTest::keyClicks(text->textView, QStringLiteral("CQ DE TEST"));
    QTest::mouseClick(text->segmentedControl->segment(2), Qt::LeftButton);
    text->tapRow(1);
    MainScreen::settle();
    auto* picker = main.top<ColorPickerViewController>();
    ASSERT_NE(picker, nullptr);
    picker->theView()->repaint();
    tapAt(picker->theView(), picker->theView()->swatchRect(89).center()); // yellow
    MainScreen::settle();
    ASSERT_EQ(main.top<TextTableViewController>(), text);

    // The preview, from the text screen: the picture with the text just typed.
    text->tapRow(3);
    MainScreen::settle();
    auto* preview = main.top<PreviewImageController>();
    ASSERT_NE(preview, nullptr);
    const QImage toSend = *vc.getImage();
    EXPECT_EQ(main.defaults().stringForKey(QStringLiteral("TextText")), QStringLiteral("CQ DE TEST"));
    EXPECT_EQ(main.defaults().integerForKey(QStringLiteral("TextSize")), 2);
    EXPECT_GT(psnr(preview->theView->grab().toImage(), toSend, 320, 256), 40.0);
    EXPECT_LT(psnr(toSend, vc.theImageToSend.theImageToSend, 320, 256), 30.0) << "the text is on it";
    main.window().pop();
    main.window().pop();
    MainScreen::settle();
    ASSERT_EQ(main.top<TransmitTableViewController>(), menu);

    // Transmit Image: back on the main screen while the picture goes out.
    menu->tapRow(menu->rowCount() - 1);
    MainScreen::settle();
    EXPECT_EQ(main.window().depth(), 1);
    EXPECT_EQ(vc.txRxBarButton->text(), QStringLiteral("Rx"));
    ASSERT_TRUE(vc.audio().playback().isRunning());
    ASSERT_TRUE(waitFor([&] { return vc.txRxBarButton->text() == QLatin1String("Tx"); }, 120000))
        << vc.statusLabel->text().toStdString();
    waitFor([&] { return vc.statusLabel->text() == QLatin1String("Mode: SSTV Decode: Reception Done"); }, 3000);
    const QImage received = vc.theSSTVView->shownPicture();
    const double db = psnr(toSend, received, 320, 256);
    std::printf("Robot 36C with the overlay, sent and decoded back: PSNR %.1f dB\n", db);
    // Sharp colour bars through the colour subsampling of Robot 36C: about 18 dB.
    EXPECT_GT(db, 15.0);
    // The yellow text on the grey frame and the white bar came through.
    const QRect textArea(0, 10, 40, 26);
    const int sentYellow = countYellow(toSend, textArea);
    EXPECT_GT(sentYellow, 80);
    EXPECT_EQ(countYellow(vc.theImageToSend.theImageToSend, textArea), 0);
    EXPECT_NEAR(countYellow(received, textArea), sentYellow, sentYellow / 2);

    // Save, then the saved list: the picture is there, opens and is deleted.
    vc.saveImageButton();
    ASSERT_TRUE(vc.statusLabel->text().startsWith(QLatin1String("Saved image SSTV-"))) << vc.statusLabel->text().toStdString();
    const QString saved = vc.statusLabel->text().mid(QStringLiteral("Saved image ").size());
    auto* list = openedBy<FilePickerTableViewController>(main, [&] { vc.fileButton(); });
    ASSERT_NE(list, nullptr);
    const int row = static_cast<int>(list->filenames.indexOf(saved));
    ASSERT_GE(row, 0) << saved.toStdString();
    list->tapRow(row);
    MainScreen::settle();
    auto* display = main.top<PictureDisplayViewController>();
    ASSERT_NE(display, nullptr);
    EXPECT_GT(psnr(display->ourView->theImage, received, 320, 256), 40.0);
    EXPECT_GT(psnr(display->ourView->theImage, toSend, 320, 256), 15.0);
    QTest::mouseClick(display->deleteBarButton, Qt::LeftButton);
    MainScreen::settle();
    EXPECT_EQ(main.top<FilePickerTableViewController>(), list);
    EXPECT_FALSE(list->filenames.contains(saved));
    EXPECT_FALSE(QFile::exists(QDir(main.documentsFolder()).filePath(saved)));
}

} // namespace
} // namespace corvilux::test
