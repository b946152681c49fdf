// Photos larger than memory should need: a JPEG written row by row with libjpeg, so a
// 100-megapixel test picture costs the test one row of memory.
#pragma once

#include <string>

namespace corvilux::test {

// A width x height colour JPEG at path: four quadrants red, green, blue and white (as
// stored, before any turn), with an EXIF orientation 1..8 when exifOrientation is not 0.
bool writeLargeJpeg(const std::string& path, int width, int height, int exifOrientation = 0);

} // namespace corvilux::test
