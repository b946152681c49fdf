// A large JPEG written one row at a time.
#include "support/LargeJpeg.h"

#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace corvilux::test {

bool writeLargeJpeg(const std::string& path, int width, int height, int exifOrientation) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (exifOrientation != 0) {
        // "Exif\0\0", a big-endian TIFF header and one IFD entry: Orientation (0x0112), SHORT.
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                      0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (unsigned char)exifOrientation, 0, 0,
                                      0, 0, 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<unsigned char> row(size_t(width) * 3);
    while (info.next_scanline < info.image_height) {
        const bool bottom = int(info.next_scanline) >= height / 2;
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const int quadrant = (bottom ? 2 : 0) + (right ? 1 : 0);
            static const unsigned char colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + size_t(c)] = colours[quadrant][c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

} // namespace corvilux::test
