// Saving the canvas: the mode's rectangle as an opaque RGBA PNG, unique names, and no
// half-written or temporary files left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <QDateTime>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "platform/pictures/PictureWriter.h"
#include "support/PngText.h"

namespace corvilux {
namespace {

// Sets one canvas pixel (bytes alpha, red, green, blue).
void paint(Canvas& canvas, int x, int y, uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t* p = canvas.pixels + y * kCanvasBytesPerRow + x * 4;
    p[0] = alpha;
    p[1] = red;
    p[2] = green;
    p[3] = blue;
}

struct EngineFixture : ::testing::Test {
    MessageQueue queue;
    std::unique_ptr<SSTVEngine> engine = std::make_unique<SSTVEngine>(queue);
    QTemporaryDir dir;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        engine->CreateSSTVModes();
        ClearSSTVScreen(engine->receiver().canvas());
    }

    QStringList folderEntries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

using PictureWriter = EngineFixture;

TEST_F(PictureWriter, SavesTheModesRectangleAsOpaqueRgbaPng) {
    engine->setVISCode(60); // Scottie S1: 320 x 256
    paint(engine->receiver().canvas(), 0, 0, 255, 200, 10, 20);
    paint(engine->receiver().canvas(), 319, 255, 255, 1, 2, 3);
    paint(engine->receiver().canvas(), 320, 0, 255, 255, 255, 255); // outside the saved rectangle

    const SaveResult result = saveImage(*engine, dir.path(), engine->pictureInfo());
    ASSERT_TRUE(result.ok) << result.statusText.toStdString();
    EXPECT_EQ(result.statusText, QStringLiteral("Saved image %1").arg(result.fileName));
    EXPECT_TRUE(result.fileName.startsWith("SSTV-") && result.fileName.endsWith(".png"));
    EXPECT_EQ(result.path, dir.filePath(result.fileName));

    QImageReader reader(result.path);
    EXPECT_EQ(reader.format(), "png");
    const QImage saved = reader.read();
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(320, 256));
    EXPECT_TRUE(saved.hasAlphaChannel());
    EXPECT_EQ(saved.pixel(0, 0), qRgba(200, 10, 20, 255));
    EXPECT_EQ(saved.pixel(319, 255), qRgba(1, 2, 3, 255));
    EXPECT_EQ(saved.pixel(160, 100), qRgba(0, 0, 0, 255));
    EXPECT_EQ(folderEntries(dir.path()), QStringList{result.fileName}); // no temporary file left
}

TEST_F(PictureWriter, SizeFollowsTheCurrentModeAndAlphaIsAlwaysOpaque) {
    engine->setVISCode(94); // PD 290: the whole canvas
    paint(engine->receiver().canvas(), 799, 615, 0, 9, 8, 7); // a pixel never made opaque
    const QImage whole = canvasImage(*engine, 800, 616);
    EXPECT_EQ(whole.size(), QSize(800, 616));
    EXPECT_EQ(whole.pixel(799, 615), qRgba(9, 8, 7, 255));

    const SaveResult big = saveImage(*engine, dir.path(), engine->pictureInfo());
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(QImage(big.path).size(), QSize(800, 616));

    engine->setVISCode(44); // Martin M1
    const SaveResult small = saveImage(*engine, dir.path(), engine->pictureInfo());
    ASSERT_TRUE(small.ok);
    EXPECT_EQ(QImage(small.path).size(), QSize(320, 256));
    EXPECT_NE(big.path, small.path); // same second or not, the first picture is kept
    EXPECT_EQ(folderEntries(dir.path()).size(), 2);

    EXPECT_EQ(canvasImage(*engine, 2000, 2000).size(), QSize(800, 616));
    EXPECT_TRUE(canvasImage(*engine, 0, 10).isNull());
}

// The window and `listen` saving into one folder in the same second: both pictures kept.
TEST_F(PictureWriter, TwoSaversInOneSecondKeepBothPictures) {
    MessageQueue otherQueue;
    auto other = std::make_unique<SSTVEngine>(otherQueue);
    other->CreateSSTVModes();
    ClearSSTVScreen(other->receiver().canvas());
    paint(other->receiver().canvas(), 0, 0, 255, 255, 0, 0);
    constexpr int kSaves = 8;
    std::vector<SaveResult> mine(kSaves), theirs(kSaves);
    std::thread rival([&] {
        for (auto& r : theirs) r = saveImage(*other, dir.path(), other->pictureInfo());
    });
    for (auto& r : mine) r = saveImage(*engine, dir.path(), engine->pictureInfo());
    rival.join();
    std::set<QString> paths;
    for (const auto* results : {&mine, &theirs}) {
        for (const SaveResult& r : *results) {
            ASSERT_TRUE(r.ok) << r.statusText.toStdString();
            paths.insert(r.path);
            const QColor corner = QImage(r.path).pixelColor(0, 0);
            EXPECT_EQ(corner, results == &mine ? QColor(Qt::black) : QColor(Qt::red)) << r.path.toStdString();
        }
    }
    EXPECT_EQ(paths.size(), size_t(2 * kSaves));
    EXPECT_EQ(folderEntries(dir.path()).size(), 2 * kSaves);
}

// Every way of writing a picture carries the info as text chunks; the pixels stay exactly
// the canvas's rectangle. Only what is known is written.
TEST_F(PictureWriter, PicturesCarryTheirInfoAsTextChunks) {
    engine->setVISCode(44); // Martin M1
    paint(engine->receiver().canvas(), 5, 7, 255, 1, 2, 3);
    const QImage canvas = canvasImage(*engine, 320, 256);
    const qint64 before = std::time(nullptr);

    // The engine's part alone: the mode and its code, nothing measured.
    const SaveResult plain = saveImage(*engine, dir.path(), engine->pictureInfo());
    ASSERT_TRUE(plain.ok) << plain.statusText.toStdString();
    const auto plainText = test::pngText(plain.path.toStdString());
    test::expectPictureChunks(plainText, "Martin M1", 44, before, std::time(nullptr));
    EXPECT_EQ(plainText.size(), 4u) << "nothing unknown is written";
    EXPECT_EQ(QImage(plain.path).convertToFormat(QImage::Format_RGBA8888), canvas);
    // The name (local time) and the Creation Time (UTC) are one moment.
    const QDateTime named = QDateTime::fromString(plain.fileName.mid(5, 16), QStringLiteral("ddMMMyyyy-HHmmss"));
    ASSERT_TRUE(named.isValid()) << plain.fileName.toStdString();
    EXPECT_EQ(named.toUTC().toString(Qt::ISODate).toStdString(), plainText.at("Creation Time"));

    // Everything known; a long value not in Latin-1 (iTXt, compressed) comes back whole.
    PictureInfo info = engine->pictureInfo();
    info.created = 1700000000; // 2023-11-14T22:13:20Z
    info.callsign = "N0CALL";
    info.snrDb = 17.26;
    info.offsetHz = -12.04;
    info.clockPpm = 35.0;
    info.source = "/home/радио/записи с ретранслятора/пролёт МКС 2026.wav";
    info.startSeconds = 3.14159;
    const std::map<std::string, std::string> expected = {
        {"Software", pictureSoftware().toStdString()}, {"Creation Time", "2023-11-14T22:13:20Z"},
        {"SSTV Mode", "Martin M1"}, {"SSTV VIS", "44"}, {"Callsign", "N0CALL"}, {"SNR", "17.3"},
        {"Offset Hz", "-12.0"}, {"Clock ppm", "35.0"}, {"Source", *info.source}, {"Start Seconds", "3.142"}};

    const SaveResult full = saveImage(*engine, dir.path(), info);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(test::pngText(full.path.toStdString()), expected);
    EXPECT_EQ(QImage(full.path).convertToFormat(QImage::Format_RGBA8888), canvas);

    QString error;
    const QString named1 = dir.filePath("named.png");
    ASSERT_TRUE(writePngAtomically(canvas, info, named1, &error)) << error.toStdString();
    EXPECT_EQ(test::pngText(named1.toStdString()), expected);
    const Published next = writeNewPng(canvas, info, named1, 2);
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(test::pngText(next.path), expected);
    EXPECT_EQ(QImage(QString::fromStdString(next.path)).convertToFormat(QImage::Format_RGBA8888), canvas);
}

// The figures of the chunks (and of decode --json): rounded, and a tiny negative figure is
// written as zero, not as "-0.0", which would read as a direction. Real negatives keep the sign.
TEST(PictureInfoText, FiguresRoundAndZeroHasNoSign) {
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {-0.04, 1, "0.0"},   {-0.0, 1, "0.0"},    {0.04, 1, "0.0"},     {-0.06, 1, "-0.1"},
        {-0.4, 0, "0"},      {-0.6, 0, "-1"},     {-0.0004, 3, "0.000"}, {-10.0, 1, "-10.0"},
        {-100.0, 0, "-100"}, {-12.04, 1, "-12.0"}, {17.26, 1, "17.3"},   {3.14159, 3, "3.142"},
    };
    for (const Case& c : cases) EXPECT_EQ(decimalText(c.value, c.digits), c.text) << c.value << " to " << c.digits;

    PictureInfo info;
    info.modeName = "Martin M1";
    info.offsetHz = -0.03;
    info.clockPpm = -0.01;
    info.snrDb = -0.02;
    const auto chunks = pictureTextChunks(info, "test", 0);
    const std::map<std::string, std::string> figures(chunks.begin() + 4, chunks.end());
    EXPECT_EQ(figures, (std::map<std::string, std::string>{{"SNR", "0.0"}, {"Offset Hz", "0.0"}, {"Clock ppm", "0.0"}}));
}

TEST_F(PictureWriter, SaveToPhotosSaysSoAndStillWritesIntoTheGivenFolder) {
    engine->setSaveToPhotos(true);
    const SaveResult result = saveImage(*engine, dir.path(), engine->pictureInfo());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.statusText, QStringLiteral("Saved image %1 to Photos").arg(result.fileName));
    EXPECT_TRUE(QFile::exists(result.path));
}

TEST_F(PictureWriter, AtomicWriteCreatesFoldersAndReplacesOnlyWhole) {
    QImage image(4, 3, QImage::Format_RGBA8888);
    image.fill(QColor(10, 20, 30));
    const QString nested = dir.filePath("a/b/picture.png");
    QString error;
    ASSERT_TRUE(writePngAtomically(image, PictureInfo{}, nested, &error)) << error.toStdString();
    EXPECT_EQ(QImage(nested).pixel(3, 2), qRgba(10, 20, 30, 255));
    EXPECT_TRUE(QFileInfo(nested).permissions() & QFileDevice::ReadOther);

    image.fill(QColor(40, 50, 60));
    ASSERT_TRUE(writePngAtomically(image, PictureInfo{}, nested, &error));
    EXPECT_EQ(QImage(nested).pixel(0, 0), qRgba(40, 50, 60, 255));
    EXPECT_EQ(folderEntries(dir.filePath("a/b")), QStringList{"picture.png"});
}

TEST_F(PictureWriter, FailuresNameTheProblemAndLeaveNothing) {
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QString error;
    EXPECT_FALSE(writePngAtomically(image, PictureInfo{}, dir.filePath("file/picture.png"), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(writePngAtomically(QImage(), PictureInfo{}, dir.filePath("empty.png"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(folderEntries(dir.path()), QStringList{"file"});

    const SaveResult result = saveImage(*engine, dir.filePath("file"), engine->pictureInfo());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.statusText.contains(result.fileName)) << result.statusText.toStdString();
    EXPECT_FALSE(result.statusText.startsWith("Saved image"));
}

} // namespace
} // namespace corvilux
