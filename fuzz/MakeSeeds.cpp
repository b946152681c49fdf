// Writes the seed corpora in corpus/<harness>/: a few small valid inputs per harness, from
// which the fuzzers mutate. Run by hand when a harness's input layout changes:
//   fuzz_seeds <source>/fuzz/corpus
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

QString root;

void save(const QString& harness, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(root + "/" + harness);
    QFile file(root + "/" + harness + "/" + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// A short chirp, so every sample differs.
std::vector<float> chirp(int frames, int channels, int rate) {
    std::vector<float> s(static_cast<size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i * channels + c)] =
                0.5f * std::sin(2 * M_PI * (1200.0 + 1100.0 * i / frames) * i / rate + c);
    return s;
}

// An audio file in the given libsndfile format, read back as bytes; the leading 0 picks the
// file path of the harness.
QByteArray soundFile(int format, int rate, int channels, int frames) {
    const QString path = root + "/tmp-sound";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "libsndfile: %s\n", sf_strerror(nullptr));
        std::exit(1);
    }
    const std::vector<float> samples = chirp(frames, channels, rate);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    QByteArray bytes = in.readAll();
    in.close();
    QFile::remove(path);
    return QByteArray(1, '\0') + bytes;
}

QByteArray rawStream(int32_t rate, int samples) {
    QByteArray bytes(1, '\1');
    bytes.append(reinterpret_cast<const char*>(&rate), 4);
    for (const float v : chirp(samples, 1, rate)) {
        const int16_t s = int16_t(std::lround(v * 32767));
        bytes.append(reinterpret_cast<const char*>(&s), 2);
    }
    return bytes;
}

// The receiver harness's header: mode index, flags, phase, skew, second mode, count.
QByteArray receiverHeader(uint8_t mode, uint8_t flags, uint16_t phase, uint16_t skew, uint8_t second, uint8_t count) {
    const char h[] = {char(mode), char(flags), char(phase >> 8), char(phase & 0xFF),
                      char(skew >> 8), char(skew & 0xFF), char(second), char(count)};
    return QByteArray(h, sizeof h);
}

void tone(QByteArray& program, int hz, int ms) {
    while (ms > 0) {
        const int step = std::min(ms, 255);
        program.append(char(hz >> 8)).append(char(hz & 0xFF)).append(char(step));
        ms -= step;
    }
}

// Leader, break, leader, start bit, seven bits least significant first, even parity, stop bit.
void visHeader(QByteArray& program, int code) {
    tone(program, 1900, 300);
    tone(program, 1200, 10);
    tone(program, 1900, 300);
    tone(program, 1200, 30);
    int ones = 0;
    for (int bit = 0; bit < 7; ++bit) {
        const bool one = (code >> bit) & 1;
        ones += one;
        tone(program, one ? 1100 : 1300, 30);
    }
    tone(program, ones % 2 ? 1100 : 1300, 30);
    tone(program, 1200, 30);
}

QByteArray jpegWithOrientation(const QImage& image, int exif) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 60);
    const char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, char(exif), 0, 0, 0, 0, 0, 0};
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(sizeof tiff);
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    app1.append("Exif\0\0", 6).append(tiff, sizeof tiff);
    jpeg.insert(2, app1);
    return jpeg;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS-FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    root = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(root);

    save("audiofile", "wav16-mono-44100", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 400));
    save("audiofile", "wav8-stereo-8000", soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000, 2, 300));
    save("audiofile", "aiff-float-48000", soundFile(SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000, 1, 200));
    save("audiofile", "flac-16-11025", soundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 11025, 1, 500));
    save("audiofile", "ogg-vorbis-22050", soundFile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, 2000));
    save("audiofile", "raw-48000", rawStream(48000, 300));

    // Tone programs (flag 0x20) with a header for Scottie S1 (60), Robot 36 (8) and PD 90
    // (99), then a few line tones; raw noise starting a picture at once (0x10).
    QByteArray scottie = receiverHeader(0, 0x23, 1100, 200, 5, 90);
    visHeader(scottie, 60);
    for (int line = 0; line < 4; ++line) {
        tone(scottie, 1200, 9);
        tone(scottie, 1500, 1);
        tone(scottie, 1900, 138);
        tone(scottie, 1500, 1);
        tone(scottie, 2300, 138);
    }
    save("receiver", "tones-scottie-s1", scottie);
    QByteArray robot = receiverHeader(7, 0x27, 600, 260, 20, 110);
    visHeader(robot, 8);
    for (int line = 0; line < 4; ++line) {
        tone(robot, 1200, 9);
        tone(robot, 1500, 3);
        tone(robot, 1700, 88);
        tone(robot, line % 2 ? 2300 : 1500, 4);
        tone(robot, 1900, 44);
    }
    save("receiver", "tones-robot-36", robot);
    QByteArray pd = receiverHeader(30, 0x2B, 0, 0, 0, 70);
    visHeader(pd, 99);
    tone(pd, 1200, 20);
    tone(pd, 2000, 500);
    save("receiver", "tones-pd-90", pd);
    QByteArray noise = receiverHeader(12, 0x10, 1500, 100, 33, 40);
    uint32_t x = 1;
    for (int i = 0; i < 1500; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.append(char(x >> 24));
    }
    save("receiver", "raw-noise-started", noise);

    QImage image(48, 32, QImage::Format_RGB32);
    {
        QPainter painter(&image);
        painter.fillRect(image.rect(), Qt::white);
        painter.fillRect(0, 0, 24, 16, Qt::red);
        painter.fillRect(24, 16, 24, 16, Qt::blue);
    }
    save("picture", "exif-6.jpg", jpegWithOrientation(image, 6));
    save("picture", "exif-3.jpg", jpegWithOrientation(image.scaled(16, 40), 3));
    save("picture", "plain.png", encoded(image.convertToFormat(QImage::Format_ARGB32), "PNG"));
    save("picture", "indexed.ico", encoded(image.convertToFormat(QImage::Format_Indexed8), "ICO"));
    save("picture", "grey.pgm", encoded(image.scaled(12, 8).convertToFormat(QImage::Format_Grayscale8), "PGM"));
    save("picture", "small.bmp", encoded(image.scaled(8, 6), "BMP"));

    save("settings", "app.conf",
         "[General]\nvisCode=60\nsstvSkewSlider=-12.5\nsstvPhaseSlider=430\nautoControl=true\n"
         "autoTypeControl=false\nautoSaveControl=1\nsaveToPhotos=false\nlaunchCount=3\n"
         "documentsFolder=/home/op/Documents/Corvilux\n");
    save("settings", "overlay.conf",
         "[General]\nTextText=CQ de DL0ABC\nTextColorRed=1\nTextColorGreen=0.5\n"
         "TextColorBlue=0.25\nTextSize=2\n");
    save("settings", "odd-values.conf",
         "[General]\nvisCode=+1e3\nsstvSkewSlider=nan\nsstvPhaseSlider=-inf\nlaunchCount=2147483647\n"
         "TextText=\"quoted, with \\\"escapes\\\" \\x263a\"\nTextSize=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x3)\n"
         "[Group]\nkey%20with%20space=1.5e-320\n");
    return 0;
}
