// Helpers of the round-trip tests.
#include "roundtrip/RoundTripSupport.h"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/pictures/PicturePreparation.h"

extern char** environ;

namespace corvilux::test {



Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(5000);
    }
}

bool Child::start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    status_ = -1;
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

int Child::wait(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Child::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runCorvilux(const std::vector<std::string>& args, const TempDir& dir, int timeoutMs) {
    const std::string stem = dir.freshFile(".run");
    std::vector<std::string> argv{CORVILUX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child;
    RunResult result;
    if (!child.start(argv, stem + ".out", stem + ".err")) return result;
    result.status = child.wait(timeoutMs);
    result.out = readText(stem + ".out");
    result.err = readText(stem + ".err");
    std::remove((stem + ".out").c_str());
    std::remove((stem + ".err").c_str());
    return result;
}

QImage makeTestCard() {
    constexpr int kWidth = 320, kHeight = 256;
    QImage card(kWidth, kHeight, QImage::Format_RGB32);
    card.fill(Qt::black);
    QPainter p(&card);
    // Bars: white, yellow, cyan, green, magenta, red, blue, black, 40 pixels each.
    const QColor bars[8] = {QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255), QColor(0, 255, 0),
                            QColor(255, 0, 255),   QColor(255, 0, 0),   QColor(0, 0, 255),   QColor(0, 0, 0)};
    for (int k = 0; k < 8; ++k) p.fillRect(k * 40, 0, 40, 112, bars[k]);
    // A horizontal grey ramp, black to white.
    for (int x = 0; x < kWidth; ++x) {
        const int v = x * 255 / (kWidth - 1);
        p.fillRect(x, 112, 1, 48, QColor(v, v, v));
    }
    // Edges: a row of 32-pixel black and white blocks, then colour patches on grey.
    for (int k = 0; k < 10; ++k) p.fillRect(k * 32, 160, 32, 48, (k % 2) ? Qt::white : Qt::black);
    p.fillRect(0, 208, kWidth, 48, QColor(128, 128, 128));
    p.fillRect(24, 216, 72, 32, QColor(200, 30, 30));
    p.fillRect(124, 216, 72, 32, QColor(30, 160, 40));
    p.fillRect(224, 216, 72, 32, QColor(40, 60, 210));
    p.end();
    return card;
}

QImage scaledToMode(const QImage& picture, int width, int height) {
    std::vector<uint8_t> raw(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    if (!drawScaledPicture(picture, raw.data(), width, height)) return {};
    QImage out(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &raw[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            out.setPixel(x, y, qRgb(px[1], px[2], px[3]));
        }
    }
    return out;
}

int transmittedGrey(int r, int g, int b) {
    const int grey = static_cast<int>(std::sqrt(static_cast<double>(r * r + g * g + b * b)) * 0.575);
    return std::min(grey, 255);
}

double psnr(const QImage& decoded, const QImage& reference, int width, int height, bool luminance) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb d = decoded.pixel(x, y);
            const QRgb r = reference.pixel(x, y);
            if (luminance) {
                const double e = qRed(d) - transmittedGrey(qRed(r), qGreen(r), qBlue(r));
                sum += e * e;
                ++count;
            } else {
                const double er = qRed(d) - qRed(r), eg = qGreen(d) - qGreen(r), eb = qBlue(d) - qBlue(r);
                sum += er * er + eg * eg + eb * eb;
                count += 3;
            }
        }
    }
    const double mse = sum / static_cast<double>(count);
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

QByteArray jpegWithExifOrientation(const QImage& image, int exifOrientation) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    // APP1 "Exif": a big-endian TIFF header and one IFD with the orientation (tag 0x0112, SHORT).
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 34,   'E',  'x',  'i',  'f',  0,    0,    'M', 'M',
                                  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x01, 0x12, 0,   3,
                                  0,    0,    0,    1,    0,    static_cast<unsigned char>(exifOrientation),
                                  0,    0,    0,    0,    0,    0};
    QByteArray out = jpeg.left(2); // SOI
    out.append(reinterpret_cast<const char*>(app1), sizeof app1);
    out.append(jpeg.mid(2));
    return out;
}

std::optional<WavData> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return std::nullopt;
    WavData data;
    data.rate = info.samplerate;
    if (info.channels != 1) {
        sf_close(f);
        return std::nullopt;
    }
    data.samples.resize(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_read_short(f, data.samples.data(), info.frames);
    sf_close(f);
    data.samples.resize(static_cast<size_t>(got));
    return data;
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) return false;
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_write_short(f, samples.data(), n) == n;
    sf_close(f);
    return ok;
}

std::vector<int16_t> resample(const std::vector<int16_t>& samples, int fromRate, int toRate) {
    const size_t outLength = static_cast<size_t>(
        std::llround(static_cast<double>(samples.size()) * toRate / static_cast<double>(fromRate)));
    std::vector<int16_t> out(outLength);
    size_t done = 0;
    // Without dither: soxr's TPDF dither to 16 bits is seeded from the clock, so every run
    // would hand the receiver a slightly different recording.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    if (error != nullptr) return {};
    out.resize(done);
    return out;
}

std::optional<long> jsonInteger(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    size_t at = line.find(quoted);
    if (at == std::string::npos) return std::nullopt;
    at = line.find(':', at + quoted.size());
    if (at == std::string::npos) return std::nullopt;
    ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    char* end = nullptr;
    const long value = std::strtol(line.c_str() + at, &end, 10);
    if (end == line.c_str() + at) return std::nullopt;
    return value;
}

std::string modeCaseName(int32_t vis) {
    static const SSTVModeTable modes = filledModeTable();
    std::string name;
    for (const char ch : std::string(modes[static_cast<size_t>(vis)].name))
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    return name + "_VIS" + std::to_string(vis);
}

} // namespace corvilux::test
