// The transmit menu, the text settings, the colour picker and the preview, driven
// through their widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFileDialog>
#include <QTableWidget>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "ScreensFixture.h"
#include "screens/main/MainAudio.h"
#include "screens/transmit/ColorPickerViewController.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "platform/audio/SoundPlayback.h"

namespace corvilux::test {
namespace {

QStringList rowTitles(const TableScreen& table) {
    QStringList titles;
    for (int r = 0; r < table.rowCount(); ++r) titles << table.rowText(r);
    return titles;
}

PictureSources fakeSources(bool camera, std::optional<TaggedPicture> picked = std::nullopt, int* opened = nullptr) {
    PictureSources s;
    s.cameraAvailable = [camera] { return camera; };
    s.photoLibrary = answeringChooser(picked, opened);
    s.camera = answeringChooser(picked, opened);
    return s;
}

TaggedPicture taggedPicture(int w, int h, QColor colour, int tag = 0) { return {solidPicture(w, h, colour), tag}; }

// A JPEG carrying an EXIF orientation (APP1 after SOI, big-endian TIFF).
QByteArray jpegWithOrientation(const QImage& image, int exif) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(exif), 0, 0, 0, 0, 0, 0};
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(sizeof tiff);
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append("Exif\0\0", 6).append(tiff, sizeof tiff);
    jpeg.insert(2, app1);
    return jpeg;
}

const QStringList kPictureRows{"Set Text", "View Image to Transmit", "Transmit Image"};

// ---- Transmit menu ----

TEST(TransmitMenu, RowsFollowTheCameraAndThePicture) {
    struct Case {
        bool camera;
        bool picture;
        QStringList rows;
    };
    const Case cases[] = {
        {false, false, {"Select Image File from Roll"}},
        {true, false, {"Select Image File from Roll", "Use Camera"}},
        {false, true, QStringList{"Select Image File from Roll"} + kPictureRows},
        {true, true, QStringList{"Select Image File from Roll", "Use Camera"} + kPictureRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera " << c.camera << " picture " << c.picture);
        MainScreen main(Layout::Phone);
        ASSERT_TRUE(main.ok());
        ScopedPictureSources sources(fakeSources(c.camera));
        if (c.picture) main.controller().setImage(taggedPicture(64, 48, Qt::blue));
        auto* menu = main.push(new TransmitTableViewController());
        EXPECT_EQ(NavigationStack::title(menu), QStringLiteral("Transmit"));
        EXPECT_EQ(menu->hasCamera, c.camera);
        EXPECT_EQ(rowTitles(*menu), c.rows);
        EXPECT_TRUE(menu->tableView()->selectedItems().isEmpty()) << "nothing highlighted on arrival";
        for (int r = 0; r < menu->rowCount(); ++r) {
            const auto expected = menu->rowText(r) == QLatin1String("Transmit Image") ? TableScreen::Accessory::DetailButton
                                                                                      : TableScreen::Accessory::DisclosureIndicator;
            EXPECT_EQ(menu->rowAccessory(r), expected) << menu->rowText(r).toStdString();
        }
    }
}

TEST(TransmitMenu, PickingAPictureShowsThePictureRowsAtOnceAndCancelChangesNothing) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    int opened = 0;
    {
        ScopedPictureSources sources(fakeSources(true, std::nullopt, &opened));
        auto* menu = main.push(new TransmitTableViewController());
        menu->tapRow(1); // "Use Camera", cancelled
        MainScreen::settle();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(menu->rowCount(), 2);
        EXPECT_FALSE(main.controller().getImage().has_value());
        main.window().pop();
        MainScreen::settle();
    }
    ScopedPictureSources sources(fakeSources(false, taggedPicture(400, 100, Qt::red)));
    auto* menu = main.push(new TransmitTableViewController());
    menu->tapRow(0);
    MainScreen::settle();
    EXPECT_EQ(main.top<TransmitTableViewController>(), menu) << "the menu stays";
    EXPECT_EQ(rowTitles(*menu), QStringList{"Select Image File from Roll"} + kPictureRows);
    ASSERT_TRUE(main.controller().getImage().has_value());
    EXPECT_EQ(main.controller().getImage()->size(), QSize(320, 80));

    // A later cancel keeps the picture chosen before.
    pictureSources().photoLibrary = answeringChooser(std::nullopt);
    menu->tapRow(0);
    MainScreen::settle();
    EXPECT_EQ(menu->rowCount(), 4);
    EXPECT_EQ(main.controller().getImage()->size(), QSize(320, 80));
}

TEST(TransmitMenu, TheFileChooserOpensOnThePicturesFolderAndKeepsTheOrientationTag) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    ScopedHome home(main.tempPath(QStringLiteral("home")));
    PictureSources real = desktopPictureSources();
    real.cameraAvailable = [] { return false; };
    ScopedPictureSources sources(real);
    // 40 x 20 stored, EXIF 6: turned clockwise it stands 20 x 40.
    const QString path = main.tempPath(QStringLiteral("portrait.jpg"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation(solidPicture(40, 20, Qt::white), 6));
    }
    auto* menu = main.push(new TransmitTableViewController());
    menu->tapRow(0);
    MainScreen::settle();
    QFileDialog* dialog = main.window().findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), home.path() + QStringLiteral("/Pictures"));
    EXPECT_TRUE(dialog->nameFilters().join(' ').contains(QLatin1String("*.jpeg")));
    EXPECT_TRUE(dialog->nameFilters().join(' ').contains(QLatin1String("*.png")));
    // Typed into the name field, as a user does, and opened.
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameField, nullptr);
    nameField->setText(path);
    ASSERT_EQ(dialog->selectedFiles(), QStringList{path});
    static_cast<QDialog*>(dialog)->accept();
    MainScreen::settle();
    ASSERT_TRUE(main.controller().getImage().has_value());
    EXPECT_EQ(main.controller().getImage()->size(), QSize(20, 40));
    EXPECT_EQ(menu->rowCount(), 4);
}

TEST(TransmitMenu, TransmitImageStartsTheTransmissionAndReturnsToTheMainScreen) {
    for (bool detailButton : {false, true}) {
        SCOPED_TRACE(detailButton ? "detail button" : "row");
        MainScreen main(Layout::Phone);
        ASSERT_TRUE(main.ok());
        ScopedPictureSources sources(fakeSources(false));
        main.controller().setImage(taggedPicture(320, 256, Qt::yellow));
        main.controller().setSSTVMode(44); // Martin M1
        main.controller().startButton();   // a picture in progress
        auto* menu = main.push(new TransmitTableViewController());
        const int row = menu->rowCount() - 1;
        ASSERT_EQ(menu->rowText(row), QStringLiteral("Transmit Image"));
        if (detailButton)
            menu->tapAccessoryButton(row);
        else
            menu->tapRow(row);
        MainScreen::settle();
        EXPECT_EQ(main.window().depth(), 1);
        EXPECT_EQ(main.window().topScreen(), main.controller().theView.data());
        EXPECT_EQ(main.controller().engine().receiver().decodeState(), 0) << "waiting for the outgoing header";
        if (soundServerRunning) {
            EXPECT_TRUE(main.controller().audio().playback().isRunning());
            EXPECT_EQ(main.controller().txRxBarButton->text(), QStringLiteral("Rx"));
            EXPECT_TRUE(main.controller().engine().sendingSSTVPic());
            main.controller().switchToRxMode();
        }
    }
}

// ---- Text settings ----

class TextScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        main = std::make_unique<MainScreen>(Layout::Phone);
        ASSERT_TRUE(main->ok());
        main->controller().setImage(taggedPicture(240, 320, Qt::black));
        screen = main->push(new TextTableViewController(), QStringLiteral("Set Text"));
    }
    void type(const QString& keys) {
        for (QChar c : keys) {
            if (c == QLatin1Char('\n'))
                QTest::keyClick(screen->textView, Qt::Key_Return);
            else
                QTest::keyClicks(screen->textView, QString(c));
        }
    }
    void focusText() {
        screen->textView->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(screen->textView->hasFocus());
    }
    UserDefaults& defaults() { return main->defaults(); }

    std::unique_ptr<MainScreen> main;
    TextTableViewController* screen = nullptr;
};

TEST_F(TextScreenTest, FirstVisitShowsTheDefaultsAndLeavingStoresTheText) {
    ASSERT_EQ(screen->rowCount(), 4);
    EXPECT_EQ(screen->rowText(0), QStringLiteral("Text"));
    EXPECT_EQ(screen->rowText(1), QStringLiteral("Color"));
    EXPECT_EQ(screen->rowText(2), QStringLiteral("Size"));
    EXPECT_EQ(screen->rowText(3), QStringLiteral("View Image to be Transmitted"));
    EXPECT_EQ(screen->tableView()->rowHeight(0), 150);
    EXPECT_EQ(screen->tableView()->rowHeight(1), 44);
    EXPECT_EQ(screen->textView->toPlainText(), QString());
    EXPECT_EQ(screen->segmentedControl->selectedSegmentIndex(), 0);
    EXPECT_EQ(screen->segmentedControl->segment(0)->text(), QStringLiteral("Large"));
    EXPECT_EQ(screen->segmentedControl->segment(3)->text(), QStringLiteral("Tiny"));
    EXPECT_EQ(screen->colorView->grab().toImage().pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(screen->textView->width(), 220);
    EXPECT_FALSE(defaults().hasKey(QStringLiteral("TextText")));
    main->window().pop();
    MainScreen::settle();
    EXPECT_TRUE(defaults().hasKey(QStringLiteral("TextText")));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("TextText")), QString());
}

TEST_F(TextScreenTest, ReturnTwiceClosesTheKeyboardWithoutASecondLineBreak) {
    focusText();
    type(QStringLiteral("ab\n\n"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("ab\n"));
    EXPECT_FALSE(screen->textView->hasFocus());

    // The remembered entry is still a line break: the first Return after reopening closes
    // the keyboard again and inserts nothing.
    focusText();
    type(QStringLiteral("\n"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("ab\n"));
    EXPECT_FALSE(screen->textView->hasFocus());

    main->window().pop();
    MainScreen::settle();
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("TextText")), QStringLiteral("ab\n"));

    // A new visit remembers nothing: one Return is a line break.
    screen = main->push(new TextTableViewController(), QStringLiteral("Set Text"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("ab\n"));
    EXPECT_FALSE(screen->lastTextViewEntry.has_value());
    focusText();
    screen->textView->moveCursor(QTextCursor::End);
    type(QStringLiteral("\n"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("ab\n\n"));
    EXPECT_TRUE(screen->textView->hasFocus());
}

TEST_F(TextScreenTest, ReturnLetterReturnKeepsBothLineBreaks) {
    focusText();
    type(QStringLiteral("\nx\n"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("\nx\n"));
    EXPECT_TRUE(screen->textView->hasFocus());
    // A deletion between two Returns is an edit too.
    QTest::keyClick(screen->textView, Qt::Key_Backspace);
    type(QStringLiteral("\n"));
    EXPECT_EQ(screen->textView->toPlainText(), QStringLiteral("\nx\n"));
    EXPECT_TRUE(screen->textView->hasFocus());
}

TEST_F(TextScreenTest, ChoosingASizeStoresItAtOnce) {
    QTest::mouseClick(screen->segmentedControl->segment(3), Qt::LeftButton);
    EXPECT_EQ(screen->segmentedControl->selectedSegmentIndex(), 3);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("TextSize")), 3);
    EXPECT_EQ(main->top<TextTableViewController>(), screen);
    // Stored values outside the four segments select none.
    defaults().setInteger(QStringLiteral("TextSize"), 7);
    screen->reload();
    EXPECT_EQ(screen->segmentedControl->selectedSegmentIndex(), -1);
}

// ---- Colour picker ----

TEST_F(TextScreenTest, ColourPickerTouchesStoreTheSwatchAndReturn) {
    struct Case {
        int swatch;
        double red, green, blue;
    };
    const Case cases[] = {{0, 0.3, 0.3, 0.3}, {89, 1, 1, 0}, {539, 1, 1, 1}, {123, 95.0 / 255, 85.0 / 255, 51.0 / 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.swatch);
        screen->tapRow(1);
        MainScreen::settle();
        auto* picker = main->top<ColorPickerViewController>();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(NavigationStack::title(picker), QStringLiteral("Select Color"));
        ColorPickerView* view = picker->theView();
        view->repaint();
        EXPECT_EQ(view->swatchCount(), 540);
        EXPECT_DOUBLE_EQ(view->fillheight, view->height() / 28.0);
        tapAt(view, view->swatchRect(c.swatch).center());
        MainScreen::settle();
        EXPECT_DOUBLE_EQ(defaults().doubleForKey(QStringLiteral("TextColorRed")), c.red);
        EXPECT_DOUBLE_EQ(defaults().doubleForKey(QStringLiteral("TextColorGreen")), c.green);
        EXPECT_DOUBLE_EQ(defaults().doubleForKey(QStringLiteral("TextColorBlue")), c.blue);
        EXPECT_EQ(main->top<TextTableViewController>(), screen);
        // The colour bar shows it.
        const QColor bar = screen->colorView->grab().toImage().pixelColor(5, 5);
        EXPECT_NEAR(bar.redF(), c.red, 0.005);
        EXPECT_NEAR(bar.greenF(), c.green, 0.005);
        EXPECT_NEAR(bar.blueF(), c.blue, 0.005);
    }
}

TEST_F(TextScreenTest, ColourPickerIgnoresTouchesOutsideTheSwatches) {
    screen->tapRow(1);
    MainScreen::settle();
    auto* picker = main->top<ColorPickerViewController>();
    ASSERT_NE(picker, nullptr);
    ColorPickerView* view = picker->theView();
    // Before any drawing, then after it: the empty strip below the 27 rows, the right edge.
    for (bool drawn : {false, true}) {
        if (drawn) view->repaint();
        const QPointF strip(view->width() / 2.0, view->height() - 2.0);
        EXPECT_FALSE(view->touchesBegan(strip).has_value());
        EXPECT_FALSE(view->touchesBegan(QPointF(view->width(), 5)).has_value());
        EXPECT_FALSE(view->touchesBegan(QPointF(-1, 5)).has_value());
    }
    tapAt(view, QPointF(view->width() / 2.0, view->height() - 2.0));
    MainScreen::settle();
    EXPECT_EQ(main->top<ColorPickerViewController>(), picker);
    EXPECT_FALSE(defaults().hasKey(QStringLiteral("TextColorRed")));

    // A longer list never shows more swatches than the table has.
    view->colorArray = QList<double>(1800, 0.0);
    EXPECT_EQ(view->swatchCount(), 540);
    view->colorArray.clear();
    EXPECT_EQ(view->swatchCount(), 0);
    EXPECT_FALSE(view->touchesBegan(QPointF(2, 2)).has_value());
}

TEST(ColorPicker, TheShippedListMatchesTheColourTable) {
    const QList<double> list = loadColorList();
    ASSERT_EQ(list.size(), 1620);
    const ColorTable table = makeColorTable();
    for (int i = 0; i < kColorTableSize; ++i) {
        EXPECT_EQ(list[3 * i], table.red[i]) << i;
        EXPECT_EQ(list[3 * i + 1], table.green[i]) << i;
        EXPECT_EQ(list[3 * i + 2], table.blue[i]) << i;
    }
    EXPECT_EQ(table.red[0], 76.5);
    EXPECT_EQ(table.red[89], 255);
    EXPECT_EQ(table.green[89], 255);
    EXPECT_EQ(table.blue[89], 0);
    EXPECT_EQ(table.green[1], 28);
    EXPECT_EQ(table.red[10], 31);
}

// ---- Preview ----

int countNear(const QImage& image, QRect area, QColor colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

TEST_F(TextScreenTest, ThePreviewShowsTheTextJustTyped) {
    // No text yet: the black picture fills the whole 320 x 256 area.
    screen->tapRow(3);
    MainScreen::settle();
    auto* preview = main->top<PreviewImageController>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(NavigationStack::title(preview), QStringLiteral("Preview Image"));
    EXPECT_EQ(preview->theView->geometry(), QRect(0, 0, 320, 256));
    QImage shown = preview->theView->grab().toImage();
    EXPECT_EQ(countNear(shown, shown.rect(), Qt::black), 320 * 256);
    main->window().pop();
    MainScreen::settle();

    defaults().setDouble(QStringLiteral("TextColorRed"), 1);
    defaults().setDouble(QStringLiteral("TextColorGreen"), 1);
    defaults().setDouble(QStringLiteral("TextColorBlue"), 1);
    screen->reload();
    focusText();
    type(QStringLiteral("CQ DE"));
    screen->tapRow(3);
    MainScreen::settle();
    preview = main->top<PreviewImageController>();
    ASSERT_NE(preview, nullptr);
    shown = preview->theView->grab().toImage();
    // White letters near the top left, nothing white at the bottom.
    EXPECT_GT(countNear(shown, QRect(0, 0, 320, 128), Qt::white), 500);
    EXPECT_EQ(countNear(shown, QRect(0, 200, 320, 56), Qt::white), 0);
    // The same as the picture a transmission would send, stretched.
    const QImage expected = main->controller().getImage()->scaled(320, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_LT(std::abs(countNear(shown, shown.rect(), Qt::white) - countNear(expected, expected.rect(), Qt::white)), 400);
}

} // namespace
} // namespace corvilux::test
