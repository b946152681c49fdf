// The saved picture list and the display screen: listing, thumbnails, drawing, deleting
// and the e-mail command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <QToolButton>

#include "ScreensFixture.h"
#include "screens/pictures/FilePickerTableViewController.h"
#include "screens/pictures/PictureDisplayViewController.h"
#include "platform/FilePublishing.h"
#include "platform/pictures/PictureWriter.h"
#include "support/PngText.h"

#include <atomic>
#include <ctime>
#include <thread>

namespace corvilux::test {
namespace {

QStringList rowTitles(const TableScreen& table) {
    QStringList titles;
    for (int r = 0; r < table.rowCount(); ++r) titles << table.rowText(r);
    return titles;
}

// The regular files of the folder, in its own order: what the list shows.
QStringList folderListing(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
}

// Once the list has read every thumbnail.
QImage thumbnailOfRow(const FilePickerTableViewController& list, int row) {
    for (int i = 0; i < 500 && list.thumbnailsPending() > 0; ++i) {
        MainScreen::settle();
        QThread::msleep(10);
    }
    EXPECT_EQ(list.thumbnailsPending(), 0);
    return list.thumbnailOfRow(row);
}

bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// Writes a PNG into the saved-pictures folder; its bare name.
QString savePicture(MainScreen& main, const QString& name, QColor colour, QSize size = {320, 256}) {
    const QString path = QDir(main.documentsFolder()).filePath(name);
    EXPECT_TRUE(solidPicture(size.width(), size.height(), colour).save(path, "PNG"));
    return name;
}

TEST(SavedPictures, TheListShowsEveryFileAfterSaveAndDelete) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    auto* list = main.push(new FilePickerTableViewController());
    EXPECT_EQ(NavigationStack::title(list), QStringLiteral("Saved Images"));
    EXPECT_EQ(list->rowCount(), 0) << "an empty folder, an empty list";
    main.window().pop();
    MainScreen::settle();

    // The main screen's Save, a file that is no picture; a folder and a FIFO, which are
    // no files to show (reading a FIFO would hang the list).
    const std::time_t beforeSave = std::time(nullptr);
    main.controller().saveImageButton();
    const QStringList savedByButton = QDir(main.documentsFolder()).entryList({QStringLiteral("SSTV-*.png")}, QDir::Files);
    ASSERT_EQ(savedByButton.size(), 1);
    const SSTVEngine& engine = main.controller().engine();
    expectPictureChunks(pngText(QDir(main.documentsFolder()).filePath(savedByButton[0]).toStdString()),
                        engine.currentMode().name, engine.visCode(), beforeSave, std::time(nullptr));
    QFile notes(QDir(main.documentsFolder()).filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    QDir(main.documentsFolder()).mkdir(QStringLiteral("old"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(main.documentsFolder()).filePath(QStringLiteral("pipe.png"))).constData(), 0600), 0);
    const QStringList listing = folderListing(main.documentsFolder());
    ASSERT_EQ(listing.size(), 2);

    list = main.push(new FilePickerTableViewController());
    EXPECT_EQ(rowTitles(*list), listing) << "every file, in the folder's own order";
    EXPECT_EQ(list->filepaths.size(), 2);
    for (int r = 0; r < list->rowCount(); ++r) {
        const QString name = list->rowText(r);
        EXPECT_EQ(list->filepaths[r], QDir(main.documentsFolder()).filePath(name));
        EXPECT_TRUE(list->tableView()->item(r, 0)->font().bold());
        EXPECT_EQ(list->tableView()->item(r, 0)->font().pixelSize(), 16);
        const QImage thumbnail = thumbnailOfRow(*list, r);
        EXPECT_EQ(thumbnail.size(), QSize(48, 38)) << name.toStdString();
        if (name.endsWith(QLatin1String(".png"))) {
            EXPECT_TRUE(name.startsWith(QLatin1String("SSTV-")));
            EXPECT_EQ(QColor(thumbnail.pixel(24, 19)), QColor(Qt::black)) << "the canvas is black";
        } else {
            EXPECT_TRUE(isBlank(thumbnail)) << name.toStdString();
        }
    }

    // Open the picture and delete it: back on the list, which no longer shows it.
    const int row = static_cast<int>(listing.indexOf(QRegularExpression(QStringLiteral("^SSTV-.*\\.png$"))));
    ASSERT_GE(row, 0);
    const QString saved = listing[row];
    list->tapRow(row);
    MainScreen::settle();
    auto* display = main.top<PictureDisplayViewController>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->fileName, saved);
    EXPECT_EQ(display->ourView->theImage.size(), QSize(engine.currentMode().displayWidth, engine.currentMode().displayHeight));
    EXPECT_EQ(NavigationStack::title(display), QString()) << "no title on the phone";
    ASSERT_NE(display->deleteBarButton, nullptr);
    EXPECT_EQ(display->deleteBarButton->text(), QStringLiteral("Delete"));
    QTest::mouseClick(display->deleteBarButton, Qt::LeftButton);
    MainScreen::settle();
    EXPECT_FALSE(QFile::exists(QDir(main.documentsFolder()).filePath(saved)));
    EXPECT_EQ(main.top<FilePickerTableViewController>(), list);
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_FALSE(rowTitles(*list).contains(saved));

    // A non-picture opens an empty white screen; Delete still removes it and returns.
    const int notesRow = static_cast<int>(rowTitles(*list).indexOf(QStringLiteral("notes.txt")));
    list->tapRow(notesRow);
    MainScreen::settle();
    display = main.top<PictureDisplayViewController>();
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->ourView->theImage.isNull());
    EXPECT_EQ(display->ourView->grab().toImage().pixelColor(10, 10), QColor(Qt::white));
    display->Delete();
    MainScreen::settle();
    EXPECT_EQ(rowTitles(*list), QStringList{});
}

// The list built while pictures are being saved, and after a crash that left a file being
// written: only finished pictures, each whole.
TEST(SavedPictures, TheListShowsOnlyFinishedPictures) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    const QString folder = main.documentsFolder();
    main.controller().setSSTVMode(94); // PD 290: the largest picture, the longest write
    std::atomic<bool> saving{true};
    std::thread saver([&] {
        for (int i = 0; i < 30; ++i) saveImage(main.controller().engine(), folder, main.controller().engine().pictureInfo());
        saving = false;
    });
    auto* list = main.push(new FilePickerTableViewController());
    int rebuilds = 0;
    while (saving.load()) {
        list->viewDidAppear();
        for (const QString& path : list->filepaths) {
            ASSERT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("SSTV-"))) << path.toStdString();
            ASSERT_EQ(QImage(path).size(), QSize(800, 616)) << path.toStdString();
        }
        ++rebuilds;
    }
    saver.join();
    EXPECT_GT(rebuilds, 0);

    // A crash mid-write leaves the file in the hidden subfolder, out of the list.
    const QString partial = QDir(folder).filePath(QString::fromLatin1(kPartialFolderName));
    ASSERT_TRUE(QDir().mkpath(partial));
    QFile half(partial + QStringLiteral("/4242-0.part"));
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    half.write("\x89PNG half");
    half.close();
    list->viewDidAppear();
    EXPECT_EQ(list->rowCount(), 30);
    for (const QString& name : list->filenames) EXPECT_TRUE(name.startsWith(QLatin1String("SSTV-"))) << name.toStdString();
}

// A picture carrying every chunk, long and non-Latin-1 ones among them, is listed and
// shown like any other.
TEST(SavedPictures, APictureWithEveryChunkIsListedAndShown) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    PictureInfo info = main.controller().engine().pictureInfo();
    info.callsign = "N0CALL";
    info.snrDb = 21.5;
    info.offsetHz = 3.5;
    info.clockPpm = -40.0;
    info.source = "/home/радио/записи/пролёт МКС.wav";
    info.startSeconds = 12.5;
    const QImage picture = solidPicture(320, 256, QColor(200, 30, 90));
    const QString path = QDir(main.documentsFolder()).filePath(QStringLiteral("SSTV-03Mar2013-140509.png"));
    QString error;
    ASSERT_TRUE(writePngAtomically(picture, info, path, &error)) << error.toStdString();
    ASSERT_EQ(pngText(path.toStdString()).size(), 10u);

    auto* list = main.push(new FilePickerTableViewController());
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(QColor(thumbnailOfRow(*list, 0).pixel(24, 19)), QColor(200, 30, 90));
    list->tapRow(0);
    MainScreen::settle();
    auto* display = main.top<PictureDisplayViewController>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->ourView->theImage.convertToFormat(QImage::Format_RGB32),
              picture.convertToFormat(QImage::Format_RGB32));
}

// A FIFO that took a listed name meanwhile: the display shows nothing rather than hang.
TEST(SavedPictures, TheDisplayDoesNotReadAFifo) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    const QString pipe = QDir(main.documentsFolder()).filePath(QStringLiteral("SSTV-03Mar2013-140509.png"));
    ASSERT_TRUE(QDir().mkpath(main.documentsFolder()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto* display = main.push(new PictureDisplayViewController());
    EXPECT_TRUE(display->setFile(QStringLiteral("SSTV-03Mar2013-140509.png")));
    EXPECT_TRUE(display->ourView->theImage.isNull());
}

TEST(SavedPictures, TheTabletListUsesTheDefaultFontAndTheDisplayIsTitledWithTheName) {
    MainScreen main(Layout::Tablet);
    ASSERT_TRUE(main.ok());
    const QString name = savePicture(main, QStringLiteral("SSTV-03Mar2013-140509.png"), Qt::red);
    auto* list = main.push(new FilePickerTableViewController());
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_FALSE(list->tableView()->item(0, 0)->font().bold());
    list->tapRow(0);
    MainScreen::settle();
    auto* display = main.top<PictureDisplayViewController>();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(NavigationStack::title(display), name);
    EXPECT_EQ(main.window().bar()->title(), name);
}

TEST(SavedPictures, NamesWithAPathAreRefused) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    // A picture outside the folder that a crafted name would reach.
    const QString outside = main.tempPath(QStringLiteral("outside.png"));
    ASSERT_TRUE(solidPicture(8, 8, Qt::red).save(outside));
    for (const QString& name : {QStringLiteral("../outside.png"), QStringLiteral("sub/x.png"), QStringLiteral(".."),
                                QStringLiteral("."), QString(), outside}) {
        SCOPED_TRACE(name.toStdString());
        auto* display = main.push(new PictureDisplayViewController());
        EXPECT_FALSE(display->setFile(name));
        EXPECT_TRUE(display->filePathString.isEmpty());
        EXPECT_TRUE(display->ourView->theImage.isNull());
        display->Delete();
        MainScreen::settle();
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_EQ(main.window().depth(), 1);
    }
}

TEST(SavedPictures, TheDisplayDrawsThePictureInItsRectangle) {
    struct Case {
        Layout layout;
        QSize window;
        QRect expected;
    };
    const Case cases[] = {
        {Layout::Phone, {320, 548}, {0, 0, 320, 256}},
        {Layout::Tablet, {768, 1024}, {64, 223, 640, 512}},
        {Layout::Tablet, {1024, 768}, {192, 95, 640, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        MainScreen main(c.layout);
        ASSERT_TRUE(main.ok());
        main.window().resize(c.window);
        MainScreen::settle();
        const QString name = savePicture(main, QStringLiteral("big.png"), Qt::red, {640, 496});
        auto* display = main.push(new PictureDisplayViewController());
        ASSERT_TRUE(display->setFile(name));
        MainScreen::settle();
        EXPECT_EQ(display->ourView->pictureRect(), c.expected);
        const QImage shown = display->ourView->grab().toImage();
        const QRect r = c.expected;
        EXPECT_EQ(shown.pixelColor(r.topLeft() + QPoint(1, 1)), QColor(Qt::red));
        EXPECT_EQ(shown.pixelColor(r.bottomRight() - QPoint(1, 1)), QColor(Qt::red));
        EXPECT_EQ(shown.pixelColor(r.left() + r.width() / 2, r.bottom() + 3), QColor(Qt::white));
        if (r.right() + 3 < shown.width()) {
            EXPECT_EQ(shown.pixelColor(r.right() + 3, r.top() + 3), QColor(Qt::white));
        }
        EXPECT_FALSE(display->tweetButton->isVisible()) << "no social compose sheet here";
        EXPECT_FALSE(display->facebookButton->isVisible());
        EXPECT_TRUE(display->emailButton->isVisible());
    }
}

TEST(SavedPictures, TurningTheTabletMovesThePicture) {
    MainScreen main(Layout::Tablet);
    ASSERT_TRUE(main.ok());
    const QString name = savePicture(main, QStringLiteral("big.png"), Qt::red, {640, 496});
    auto* display = main.push(new PictureDisplayViewController());
    ASSERT_TRUE(display->setFile(name));
    MainScreen::settle();
    EXPECT_EQ(display->ourView->pictureRect(), QRect(64, 223, 640, 512));
    main.window().resize(1024, 768);
    MainScreen::settle();
    EXPECT_EQ(display->ourView->pictureRect(), QRect(192, 95, 640, 512));
    EXPECT_EQ(display->ourView->grab().toImage().pixelColor(193, 96), QColor(Qt::red));
    EXPECT_EQ(display->buttonStrip->geometry(), QRect(0, 10, display->ourView->width(), 60)) << "the strip follows the width";
    main.window().resize(768, 1024);
    MainScreen::settle();
    EXPECT_EQ(display->ourView->pictureRect(), QRect(64, 223, 640, 512));
}

// A stand-in xdg-email that writes its arguments, one a line, to $CORVILUX_MAIL_RECORD.
class EmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bin.isValid());
        oldPath = qgetenv("PATH");
        record = QDir(bin.path()).filePath(QStringLiteral("arguments.txt"));
        qputenv("CORVILUX_MAIL_RECORD", record.toLocal8Bit());
    }
    void TearDown() override {
        qputenv("PATH", oldPath);
        qunsetenv("CORVILUX_MAIL_RECORD");
    }
    void installStandIn() {
        const QString script = QDir(bin.path()).filePath(QStringLiteral("xdg-email"));
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$CORVILUX_MAIL_RECORD.part\"\n"
                "mv \"$CORVILUX_MAIL_RECORD.part\" \"$CORVILUX_MAIL_RECORD\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", bin.path().toLocal8Bit() + ":" + oldPath);
    }
    QStringList recorded() const {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QTemporaryDir bin;
    QByteArray oldPath;
    QString record;
};

TEST_F(EmailTest, SendEmailHandsThePictureToTheMailProgram) {
    installStandIn();
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    main.defaults().setString(QStringLiteral("productWebPage"), QStringLiteral("https://example.org/corvilux"));
    const QString name = savePicture(main, QStringLiteral("SSTV-03Mar2013-140509.png"), Qt::green);
    auto* display = main.push(new PictureDisplayViewController());
    ASSERT_TRUE(display->setFile(name));
    ASSERT_TRUE(display->emailButton->isEnabled());
    EXPECT_EQ(display->emailButton->text(), QStringLiteral("Send Email"));
    EXPECT_EQ(display->emailButton->geometry(), QRect(10, 300, 93, 37));
    QTest::mouseClick(display->emailButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return QFile::exists(record); }));
    const QString attachment = QDir(main.documentsFolder()).filePath(name);
    EXPECT_EQ(recorded(), (QStringList{"--subject", "SSTV Image", "--body",
                                       "Received with Corvilux https://example.org/corvilux", "--attach", attachment}));
    EXPECT_EQ(QFileInfo(attachment).fileName(), name) << "the attachment keeps the saved name";
}

TEST_F(EmailTest, WithoutAMailProgramTheButtonIsDisabled) {
    qputenv("PATH", bin.path().toLocal8Bit()); // nothing in it
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    const QString name = savePicture(main, QStringLiteral("a.png"), Qt::green);
    auto* display = main.push(new PictureDisplayViewController());
    ASSERT_TRUE(display->setFile(name));
    EXPECT_FALSE(display->emailButton->isEnabled());
    EXPECT_EQ(display->bodyText(), QStringLiteral("Received with Corvilux https://corvilux.org/"));
}

} // namespace
} // namespace corvilux::test
