// Picture preparation: orientation tags from EXIF, turning upright, the 320-pixel cap,
// the text overlay and the stretch into the encoder's buffer.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/pictures/PicturePreparation.h"
#include "support/LargeJpeg.h"

namespace corvilux {
namespace {

// A 3 x 2 picture whose six pixels all differ, so every turn is told apart.
QImage asymmetricFixture() {
    QImage image(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) image.setPixel(x, y, qRgb(40 * x + 10, 100 * y + 20, 7 * (x + 3 * y)));
    return image;
}

TEST(PicturePreparation, ExifOrientationMapsToTags) {
    const int expected[9] = {0, 0, 4, 1, 5, 6, 3, 7, 2}; // index = EXIF value
    for (int exif = 0; exif <= 8; ++exif) EXPECT_EQ(orientationTagFromExif(exif), expected[exif]) << exif;
    EXPECT_EQ(orientationTagFromExif(9), 0);
    EXPECT_EQ(orientationTagFromExif(-1), 0);
}

TEST(PicturePreparation, EveryTagPutsEachPixelWhereTheTableSays) {
    const QImage stored = asymmetricFixture();
    const int w = stored.width(), h = stored.height();
    using Map = std::function<QPoint(int, int)>;
    const Map maps[8] = {
        [&](int x, int y) { return QPoint(x, y); },
        [&](int x, int y) { return QPoint(w - 1 - x, h - 1 - y); },
        [&](int x, int y) { return QPoint(y, w - 1 - x); },
        [&](int x, int y) { return QPoint(h - 1 - y, x); },
        [&](int x, int y) { return QPoint(w - 1 - x, y); },
        [&](int x, int y) { return QPoint(x, h - 1 - y); },
        [&](int x, int y) { return QPoint(y, x); },
        [&](int x, int y) { return QPoint(h - 1 - y, w - 1 - x); },
    };
    for (int tag = 0; tag < 8; ++tag) {
        const QImage upright = uprightImage({stored, tag});
        const bool swapped = tag == 2 || tag == 3 || tag == 6 || tag == 7;
        ASSERT_EQ(upright.size(), swapped ? QSize(h, w) : QSize(w, h)) << "tag " << tag;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QPoint p = maps[tag](x, y);
                EXPECT_EQ(upright.pixel(p), stored.pixel(x, y)) << "tag " << tag << " pixel " << x << "," << y;
            }
    }
}

TEST(PicturePreparation, LongerSideIsCappedAt320) {
    struct Case {
        int w, h, tag;
        QSize upright;
    } const cases[] = {
        {3264, 2448, 3, {240, 320}}, {2448, 2448, 0, {320, 320}}, {200, 150, 0, {200, 150}},
        {400, 100, 0, {320, 80}},    {100, 400, 0, {80, 320}},    {400, 300, 6, {240, 320}},
        {1000, 333, 0, {320, 107}},  {320, 320, 2, {320, 320}},   {321, 1, 0, {320, 1}},
    };
    for (const Case& c : cases) {
        QImage stored(c.w, c.h, QImage::Format_RGB32);
        stored.fill(Qt::gray);
        EXPECT_EQ(uprightImage({stored, c.tag}).size(), c.upright) << c.w << "x" << c.h << " tag " << c.tag;
    }
}

TEST(PicturePreparation, PortraitCameraPictureHasItsTopEdgeOnTheRight) {
    QImage stored(3264, 2448, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    QPainter(&stored).fillRect(0, 0, 3264, 400, Qt::red); // the stored top edge
    const QImage upright = uprightImage({stored, 3});
    ASSERT_EQ(upright.size(), QSize(240, 320));
    for (int y : {5, 160, 315}) {
        EXPECT_EQ(QColor(upright.pixel(235, y)), QColor(Qt::red)) << y;
        EXPECT_EQ(QColor(upright.pixel(5, y)), QColor(Qt::blue)) << y;
    }
}

TEST(PicturePreparation, TransposedPictureFillsTheCanvasScaledByFourFifths) {
    QImage stored(400, 300, QImage::Format_RGB32);
    stored.fill(Qt::black);
    QPainter(&stored).fillRect(100, 50, 50, 100, Qt::white); // x 100..149, y 50..149
    const QImage upright = uprightImage({stored, 6});
    ASSERT_EQ(upright.size(), QSize(240, 320));
    // (x, y) lands at (y * 0.8, x * 0.8): the block covers x 40..119, y 80..119.
    EXPECT_EQ(QColor(upright.pixel(80, 100)), QColor(Qt::white));
    EXPECT_EQ(QColor(upright.pixel(20, 100)), QColor(Qt::black));
    EXPECT_EQ(QColor(upright.pixel(80, 140)), QColor(Qt::black));
}

TEST(PicturePreparation, TagOutsideTheTableIsAnInternalError) {
    for (int tag : {-1, 8, 100}) {
        try {
            uprightImage({asymmetricFixture(), tag});
            ADD_FAILURE() << "no error for tag " << tag;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid image orientation");
        }
    }
}

// A JPEG of the fixture carrying an EXIF orientation (APP1 after SOI, big-endian TIFF).
QByteArray jpegWithOrientation(const QImage& image, int exif) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,                    // header, IFD at 8
                         0, 1,                                           // one entry
                         0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(exif), 0, 0, // Orientation, SHORT
                         0, 0, 0, 0};                                    // no next IFD
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(sizeof tiff);
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append("Exif\0\0", 6).append(tiff, sizeof tiff);
    jpeg.insert(2, app1);
    return jpeg;
}

TEST(PicturePreparation, LoadKeepsTheStoredPixelsAndReadsTheOrientation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int exif = 1; exif <= 8; ++exif) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(exif));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpegWithOrientation(image, exif));
        file.close();
        QString error;
        const TaggedPicture picture = loadTaggedPicture(path, &error);
        EXPECT_EQ(picture.image.size(), QSize(40, 20)) << "EXIF " << exif << " " << error.toStdString();
        EXPECT_EQ(picture.orientationTag, orientationTagFromExif(exif)) << "EXIF " << exif;
    }

    QString error;
    EXPECT_TRUE(loadTaggedPicture(dir.filePath("missing.png"), &error).image.isNull());
    EXPECT_TRUE(error.contains("missing.png")) << error.toStdString();
    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    error.clear();
    EXPECT_TRUE(loadTaggedPicture(text.fileName(), &error).image.isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST(TextOverlay, FontSizeIsTheTruncatedHeightOverSevenTimesTheFactor) {
    struct Case {
        double height;
        int size;
        float expected;
    } const cases[] = {
        {320, 0, 77.71f}, {320, 1, 45.71f}, {320, 2, 32.0f}, {320, 3, 13.71f},
        {240, 3, 10.29f}, {320.9, 1, 45.71f}, {320, 9, 45.71f}, {320, -1, 45.71f},
    };
    for (const Case& c : cases) EXPECT_NEAR(overlayFontSize(c.height, c.size), c.expected, 0.005) << c.height << " " << c.size;
}

struct OverlayFixture : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath("overlay.ini"));
    }
};

// Pixels of image (within rect) where test holds.
int countPixels(const QImage& image, const QRect& rect, const std::function<bool(QColor)>& test) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) n += test(QColor(image.pixel(x, y))) ? 1 : 0;
    return n;
}

using TextOverlayDrawing = OverlayFixture;

TEST_F(TextOverlayDrawing, MissingKeysGiveNoTextBlackAndLarge) {
    const TextOverlay overlay = TextOverlay::fromDefaults(*defaults);
    EXPECT_TRUE(overlay.text.isEmpty());
    EXPECT_EQ(overlay.red, 0);
    EXPECT_EQ(overlay.green, 0);
    EXPECT_EQ(overlay.blue, 0);
    EXPECT_EQ(overlay.size, 0);

    QImage picture(60, 40, QImage::Format_ARGB32);
    picture.fill(qRgb(30, 60, 90));
    const QImage drawn = addText(picture, overlay);
    EXPECT_EQ(drawn.size(), picture.size());
    EXPECT_EQ(countPixels(drawn, drawn.rect(), [](QColor c) { return c != QColor(30, 60, 90); }), 0);
    EXPECT_TRUE(addText(QImage(), overlay).isNull());
}

TEST_F(TextOverlayDrawing, TextIsDrawnInItsColourFromTenTen) {
    defaults->setString("TextText", "CQ DX");
    defaults->setDouble("TextColorRed", 1);
    defaults->setDouble("TextColorGreen", 0);
    defaults->setDouble("TextColorBlue", 0);
    defaults->setInteger("TextSize", 1);
    QImage picture(200, 100, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    const QImage drawn = addText(picture, TextOverlay::fromDefaults(*defaults));
    ASSERT_EQ(drawn.size(), picture.size());
    auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    EXPECT_GT(countPixels(drawn, QRect(10, 10, 190, 90), red), 50);
    // Nothing above or left of the rectangle's corner (antialiasing may touch the edge).
    EXPECT_EQ(countPixels(drawn, QRect(0, 0, 200, 9), [](QColor c) { return c != Qt::black; }), 0);
    EXPECT_EQ(countPixels(drawn, QRect(0, 0, 9, 100), [](QColor c) { return c != Qt::black; }), 0);

    defaults->setDouble("TextColorGreen", 1);
    defaults->setDouble("TextColorBlue", 1);
    const QImage white = addText(picture, TextOverlay::fromDefaults(*defaults));
    EXPECT_GT(countPixels(white, white.rect(), [](QColor c) { return c == Qt::white; }), 20);
}

TEST_F(TextOverlayDrawing, FontIsABoldSansSerifOfTheFractionalSize) {
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(100);
    const QFontInfo info(font);
    EXPECT_TRUE(info.bold());
    EXPECT_FALSE(info.family().isEmpty());
    RecordProperty("resolvedFamily", info.family().toStdString());
    std::printf("Helvetica-Bold resolves to \"%s\"\n", info.family().toUtf8().constData());

    // A row of "H"s is as wide as the font makes it at 13.71 pixels (Tiny, 320 high), not
    // at a whole-pixel size: 14 would make it 8 pixels wider.
    const QString text = QString(40, QLatin1Char('H'));
    const double widthPerPixel = QFontMetricsF(font).tightBoundingRect(text).width() / 100;
    defaults->setString("TextText", text);
    defaults->setDouble("TextColorRed", 1);
    defaults->setDouble("TextColorGreen", 1);
    defaults->setDouble("TextColorBlue", 1);
    defaults->setInteger("TextSize", 3);
    QImage picture(1000, 320, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    const QImage drawn = addText(picture, TextOverlay::fromDefaults(*defaults));
    int first = -1, last = -1; // columns holding ink
    for (int x = 0; x < drawn.width(); ++x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (qGray(drawn.pixel(x, y)) < 128) continue;
            if (first < 0) first = x;
            last = x;
            break;
        }
    }
    const double expected = widthPerPixel * 13.71;
    EXPECT_NEAR(last - first + 1, expected, 2.0);
}

TEST_F(TextOverlayDrawing, LongTextWrapsAtWordsAndStopsAtTheBottomEdge) {
    const QString words = QStringLiteral("ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE TEN ELEVEN TWELVE ");
    defaults->setString("TextText", words + words + words);
    defaults->setDouble("TextColorRed", 1);
    defaults->setDouble("TextColorGreen", 1);
    defaults->setDouble("TextColorBlue", 1);
    defaults->setInteger("TextSize", 2); // Small: 100 / 7 * 0.7 = 10 pixels
    QImage picture(100, 100, QImage::Format_ARGB32);
    picture.fill(Qt::black);
    const QImage drawn = addText(picture, TextOverlay::fromDefaults(*defaults));
    auto ink = [](QColor c) { return c.lightness() > 100; };
    // Several lines of text, one under the other, down to the bottom edge.
    int inkedBands = 0;
    for (int top = 10; top + 10 <= 100; top += 10) inkedBands += countPixels(drawn, QRect(10, top, 90, 10), ink) > 0;
    EXPECT_GE(inkedBands, 5);
    EXPECT_GT(countPixels(drawn, QRect(10, 85, 90, 15), ink), 0);
}

TEST(PictureToSend, KeepsTheUprightCopyAndDrawsTheOverlayOnEveryFetch) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults(dir.filePath("d.ini"));
    PictureToSend toSend;
    EXPECT_FALSE(toSend.hasImage());
    EXPECT_FALSE(toSend.getImage(defaults).has_value());

    QImage camera(640, 480, QImage::Format_RGB32);
    camera.fill(Qt::black);
    toSend.setImage({camera, 3});
    ASSERT_TRUE(toSend.hasImage());
    EXPECT_EQ(toSend.theImageToSend.size(), QSize(240, 320));

    defaults.setString("TextText", "DE TEST");
    defaults.setDouble("TextColorGreen", 1);
    const std::optional<QImage> first = toSend.getImage(defaults);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), QSize(240, 320));
    EXPECT_GT(countPixels(*first, first->rect(), [](QColor c) { return c.green() > 200; }), 20);
    EXPECT_EQ(countPixels(toSend.theImageToSend, toSend.theImageToSend.rect(), [](QColor c) { return c != Qt::black; }), 0);

    defaults.removeKey("TextText");
    const std::optional<QImage> second = toSend.getImage(defaults);
    EXPECT_EQ(countPixels(*second, second->rect(), [](QColor c) { return c != Qt::black; }), 0);
}

TEST(DrawScaledPicture, StretchesOverBlackIntoUnusedRedGreenBlue) {
    const int w = 8, h = 4;
    std::vector<uint8_t> raw(w * h * 4, 0x55);

    QImage transparent(3, 3, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    ASSERT_TRUE(drawScaledPicture(transparent, raw.data(), w, h));
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(raw[i * 4 + 1], 0);
        EXPECT_EQ(raw[i * 4 + 2], 0);
        EXPECT_EQ(raw[i * 4 + 3], 0);
    }

    QImage halves(2, 1, QImage::Format_RGB32); // blue left, green right: aspect not kept
    halves.setPixel(0, 0, qRgb(0, 0, 255));
    halves.setPixel(1, 0, qRgb(0, 255, 0));
    ASSERT_TRUE(drawScaledPicture(halves, raw.data(), w, h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* left = &raw[(y * w + 0) * 4];
        const uint8_t* right = &raw[(y * w + w - 1) * 4];
        EXPECT_EQ(left[1], 0);
        EXPECT_GT(left[3], 200);
        EXPECT_LT(left[2], 50);
        EXPECT_EQ(right[1], 0);
        EXPECT_GT(right[2], 200);
        EXPECT_LT(right[3], 50);
    }

    EXPECT_FALSE(drawScaledPicture(QImage(), raw.data(), w, h));
    EXPECT_FALSE(drawScaledPicture(halves, nullptr, w, h));
    EXPECT_FALSE(drawScaledPicture(halves, raw.data(), 0, h));
}

} // namespace
} // namespace corvilux

namespace corvilux {
namespace {

QColor colourNear(const QImage& image, double fx, double fy) {
    return image.pixelColor(int(fx * image.width()), int(fy * image.height()));
}

bool close(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// Photos beyond what Qt decodes at once are read straight at a reduced size: the sent
// picture has the size and the turn the whole photo would give.
TEST(PicturePreparation, LargePhotosAreReadReducedAndTurnedUpright) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int width, height, exif;
        QSize sent;
    };
    for (const Case c : {Case{8000, 6000, 6, QSize(240, 320)}, Case{10000, 10000, 1, QSize(320, 320)},
                         Case{12000, 3000, 3, QSize(320, 80)}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const QString path = dir.filePath(QStringLiteral("large.jpg"));
        ASSERT_TRUE(test::writeLargeJpeg(path.toStdString(), c.width, c.height, c.exif));
        QString error;
        const TaggedPicture picture = loadTaggedPicture(path, &error);
        ASSERT_FALSE(picture.image.isNull()) << error.toStdString();
        EXPECT_EQ(picture.storedSize, QSize(c.width, c.height));
        EXPECT_LE(std::max(picture.image.width(), picture.image.height()), 1280);
        EXPECT_EQ(picture.orientationTag, orientationTagFromExif(c.exif));

        const QImage sent = uprightImage(picture);
        EXPECT_EQ(sent.size(), c.sent);
        // Stored quadrants: red, green above blue, white.
        const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), white(255, 255, 255);
        const QColor expected[3][4] = {
            {blue, red, white, green}, // turned clockwise: top-left, top-right, bottom-left, bottom-right
            {red, green, blue, white},
            {white, blue, green, red}, // half a turn
        };
        const int which = c.exif == 6 ? 0 : c.exif == 1 ? 1 : 2;
        EXPECT_TRUE(close(colourNear(sent, 0.25, 0.25), expected[which][0]));
        EXPECT_TRUE(close(colourNear(sent, 0.75, 0.25), expected[which][1]));
        EXPECT_TRUE(close(colourNear(sent, 0.25, 0.75), expected[which][2]));
        EXPECT_TRUE(close(colourNear(sent, 0.75, 0.75), expected[which][3]));
    }
}

// A picture too large to decode, in a format that cannot be read reduced (PPM), says so.
TEST(PicturePreparation, APictureTooLargeToReadSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("huge.ppm"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("P6\n30000 30000\n255\n");
    file.write(QByteArray(3000, '\x7f'));
    file.close();
    QImageReader reader(path);
    ASSERT_EQ(reader.size(), QSize(30000, 30000));
    ASSERT_FALSE(reader.supportsOption(QImageIOHandler::ScaledSize));

    QString error;
    EXPECT_TRUE(loadTaggedPicture(path, &error).image.isNull());
    EXPECT_TRUE(error.contains(QStringLiteral("too large (30000 x 30000 pixels)"))) << error.toStdString();
}

} // namespace
} // namespace corvilux
