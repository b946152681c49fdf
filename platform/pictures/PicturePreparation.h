// The picture to transmit: upright and capped at 320 pixels, text overlay, scaling into
// the line encoder's buffer.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace corvilux {

class UserDefaults;

// A picture as stored in its file, with the orientation tag (0..7: up, down, left,
// right, up mirrored, down mirrored, left mirrored, right mirrored) that turns it upright.
struct TaggedPicture {
    QImage image;
    int orientationTag = 0;
    // The size stored in the file when image was decoded smaller (a large photo); empty
    // when image is the stored size. The sent picture's size is reckoned from it.
    QSize storedSize = QSize();
};

// EXIF orientation 1..8 to tag 0..7 (1->0, 3->1, 8->2, 6->3, 2->4, 4->5, 5->6, 7->7);
// anything else is 0.
int orientationTagFromExif(int exifOrientation);

// Reads a picture file without turning it, with its EXIF orientation tag. A picture of
// more than 16 megapixels is decoded straight at a longer side of 1280 where its format
// allows, so photos of any size are read in little memory. Empty image and error set
// (saying why, e.g. too large) when the file cannot be read as a picture.
TaggedPicture loadTaggedPicture(const QString& path, QString* error);

// Turned upright and scaled so the longer side is at most 320 (rounded to whole pixels).
// Throws std::invalid_argument("Invalid image orientation") for a tag outside 0..7.
QImage uprightImage(const TaggedPicture& picture);

// The overlay settings: keys "TextText", "TextColorRed", "TextColorGreen",
// "TextColorBlue", "TextSize".
struct TextOverlay {
    QString text;
    double red = 0, green = 0, blue = 0;
    int size = 0; // 0 Large, 1 Medium, 2 Small, 3 Tiny
    static TextOverlay fromDefaults(const UserDefaults& defaults);
};

// (height truncated) / 7 in single precision times the size factor (1.7, 1, 0.7, 0.3).
float overlayFontSize(double imageHeight, int textSize);

// addText: a new picture of the same size with the overlay drawn at (10, 10).
QImage addText(const QImage& picture, const TextOverlay& overlay);

// theImageToSend with its accessors setImage: and getImage.
class PictureToSend {
public:
    void setImage(const TaggedPicture& picture);
    bool hasImage() const { return !theImageToSend.isNull(); }
    // The picture with the overlay read from defaults; nothing when none was chosen.
    std::optional<QImage> getImage(const UserDefaults& defaults) const;
    QImage theImageToSend;
};

// Stretches picture to exactly width x height (aspect not kept), composited over black,
// into rawInput as 4 bytes per pixel: unused, red, green, blue. False when it cannot.
bool drawScaledPicture(const QImage& picture, uint8_t* rawInput, int width, int height);

} // namespace corvilux
