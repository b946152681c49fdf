// Helpers of the round-trip tests: temporary folders, running the corvilux binary, the
// test card, picture comparison by PSNR, and preparing input files (EXIF, 48 kHz).
#pragma once

#include <QImage>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modes/SSTVModes.h"
#include "support/TempDir.h"
#include "support/TestSignal.h"

namespace corvilux::test {

// A child process with its standard output and error going to files.
class Child {
public:
    Child() = default;
    ~Child(); // kills a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath);
    // The exit status (128 + signal when killed by one), or -1 when still running after timeoutMs.
    int wait(int timeoutMs);
    void signal(int sig);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct RunResult {
    int status = -1; // exit status, -1 when it did not end in time
    std::string out;
    std::string err;
};

// Runs the corvilux binary with args; its output is kept in dir.
RunResult runCorvilux(const std::vector<std::string>& args, const TempDir& dir, int timeoutMs = 600000);

std::string readText(const std::string& path);

// A 320 x 256 card: colour bars, a grey gradient, black and white blocks and colour patches.
QImage makeTestCard();

// The mode's picture as the transmitter sees it: picture stretched to width x height,
// as an RGB image.
QImage scaledToMode(const QImage& picture, int width, int height);

// PSNR in dB of decoded against reference over the top-left width x height, on R, G and B;
// with luminance, on the grey level a monochrome mode sends (and the decoded red channel).
double psnr(const QImage& decoded, const QImage& reference, int width, int height, bool luminance);

// The grey level the monochrome modes send for a pixel.
int transmittedGrey(int r, int g, int b);

// JPEG bytes with an EXIF block carrying only the orientation (1..8).
QByteArray jpegWithExifOrientation(const QImage& image, int exifOrientation);

// Reads a 16-bit mono WAV: its samples and rate. nullopt when it cannot.
struct WavData {
    std::vector<int16_t> samples;
    int rate = 0;
};
std::optional<WavData> readWav(const std::string& path);
bool writeWav(const std::string& path, const std::vector<int16_t>& samples, int rate);

// Resamples a 44100 Hz recording to rate with libsoxr (high quality).
std::vector<int16_t> resample(const std::vector<int16_t>& samples, int fromRate, int toRate);

// A test-name part for a mode: its name's letters and digits, then its code ("MartinM1_VIS44").
std::string modeCaseName(int32_t vis);

// The value of a whole-number key in a one-line JSON object, e.g. "vis": 44.
std::optional<long> jsonInteger(const std::string& line, const std::string& key);

} // namespace corvilux::test
