// The classic demodulator against the default receiver, as a user meets them: the
// independent generator's photo-like card in every mode the generator shares with the
// published formats, clean and in white noise, each recording decoded by the corvilux
// program twice (`decode --classic` and `decode` with its defaults), and the PSNR of each
// picture as decoded against the card printed as a Markdown table.
//
//   demodulator_table [--corvilux PATH] [--modes VIS,VIS,...] [-o FILE]
#include <QImage>
#include <QString>

#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/TempDir.h"
#include "support/TestSignal.h"

#ifndef CORVILUX_BINARY
#define CORVILUX_BINARY "corvilux"
#endif

namespace {

using namespace corvilux;
using namespace corvilux::test;

// Martin M1/M2, Scottie S1/S2/DX, Robot 36C/72C, PD 50..290, SC-2-180.
const std::vector<int32_t> kSharedModes = {44, 40, 60, 56, 76, 8, 12, 93, 99, 95, 98, 96, 97, 94, 55};
constexpr double kAmplitude = 4000; // the tones' amplitude: room for the noise at -3 dB SNR
constexpr double kClean = 1000;     // no noise
const double kSnrs[] = {kClean, 10, 0, -3};

struct Options {
    std::string corvilux = CORVILUX_BINARY;
    std::vector<int32_t> modes = kSharedModes;
    std::string output; // empty: standard output
};

void printUsage(FILE* to) {
    std::fprintf(to,
                 "usage: demodulator_table [--corvilux PATH] [--modes VIS,VIS,...] [-o FILE]\n"
                 "Decodes the test generator's photo-like card in each mode, clean and at 10, 0 and -3 dB SNR\n"
                 "(white noise in 3 kHz), with `corvilux decode --classic` and with `corvilux decode`, and\n"
                 "prints the PSNR of every picture as decoded (\"classic / new\", dB) as a Markdown table.\n"
                 "\"none\": no picture came out. Default modes: the generator's shared ones (Martin M1/M2,\n"
                 "Scottie S1/S2/DX, Robot 36/72, PD 50-290, SC-2-180); the program: the build's corvilux.\n"
                 "The closing note's table: demodulator_table -o demodulator-table.md\n");
}

bool parseModes(const std::string& text, std::vector<int32_t>& modes) {
    modes.clear();
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        char* end = nullptr;
        const long code = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || code < 0 || code > 255) return false;
        modes.push_back(static_cast<int32_t>(code));
        at = comma + 1;
    }
    return !modes.empty();
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const bool ok = sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                    static_cast<sf_count_t>(samples.size());
    return sf_close(f) == 0 && ok;
}

// The text of a string value in a one-line JSON object (no escapes: our own paths).
std::optional<std::string> jsonText(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":\"";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + tag.size(), end = line.find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(from, end - from);
}

// Runs the program; its standard output, or nullopt when it could not be run.
std::optional<std::string> run(const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& a : args) command += "'" + a + "' ";
    command += "2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
    return out;
}

// PSNR in dB over the part of the picture the signal carries, all three channels.
double psnr(const QImage& decoded, const RgbPicture& card, const TestSignal& s) {
    double squares = 0;
    long count = 0;
    for (int y = s.firstRow; y < s.endRow && y < decoded.height(); ++y)
        for (int x = s.firstColumn; x < s.endColumn && x < decoded.width(); ++x) {
            const QRgb p = decoded.pixel(x, y);
            const uint8_t* q = card.at(x, y);
            const double dr = qRed(p) - q[0], dg = qGreen(p) - q[1], db = qBlue(p) - q[2];
            squares += dr * dr + dg * dg + db * db;
            count += 3;
        }
    if (count == 0) return 0;
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squares / count));
}

std::string cell(const std::optional<double>& classic, const std::optional<double>& fine) {
    auto figure = [](const std::optional<double>& v) {
        char text[16];
        if (v) std::snprintf(text, sizeof text, "%.1f", *v);
        return v ? std::string(text) : std::string("none");
    };
    return figure(classic) + " / " + figure(fine);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return 0;
        }
        if ((a == "--corvilux" || a == "--modes" || a == "-o") && i + 1 >= argc) {
            std::fprintf(stderr, "demodulator_table: %s needs a value\n", a.c_str());
            return 2;
        }
        if (a == "--corvilux") {
            o.corvilux = argv[++i];
        } else if (a == "--modes") {
            if (!parseModes(argv[++i], o.modes)) {
                std::fprintf(stderr, "demodulator_table: --modes: '%s' is not a list of VIS codes\n", argv[i]);
                return 2;
            }
        } else if (a == "-o") {
            o.output = argv[++i];
        } else {
            std::fprintf(stderr, "demodulator_table: unknown argument '%s'\n", a.c_str());
            printUsage(stderr);
            return 2;
        }
    }

    const SSTVModeTable modes = filledModeTable();
    std::string table = "| Mode | clean | 10 dB SNR | 0 dB SNR | -3 dB SNR |\n|---|---|---|---|---|\n";
    for (const int32_t vis : o.modes) {
        const SSTVMode& mode = modes[static_cast<size_t>(vis)];
        if (mode.numLines == 0) {
            std::fprintf(stderr, "demodulator_table: no mode has VIS code %d\n", vis);
            return 2;
        }
        const RgbPicture card = photoCard(mode.pixelsPerLine, mode.numLines);
        TestSignalOptions options;
        options.amplitude = kAmplitude;
        // Scottie as stations send it: a single starting sync after the header, then the
        // first line (on the receiver's own line clock its line 0 would fall inside the header).
        options.publishedTiming = mode.colorType == ColorType::ScottieRGB;
        const TestSignal clean = makeTestSignal(modes, vis, card, options);
        if (clean.samples.empty()) {
            std::fprintf(stderr, "demodulator_table: the generator does not send VIS code %d\n", vis);
            return 2;
        }
        TempDir dir;
        std::vector<std::string> recordings;
        for (size_t k = 0; k < std::size(kSnrs); ++k) {
            std::vector<int16_t> samples = clean.samples;
            if (kSnrs[k] < kClean)
                addNoise(samples, NoiseKind::White, whiteNoiseDbfs(kAmplitude, kSnrs[k]), static_cast<uint64_t>(vis) * 100 + 7);
            recordings.push_back(dir.file("snr" + std::to_string(k) + ".wav"));
            if (!writeWav(recordings.back(), samples)) {
                std::fprintf(stderr, "demodulator_table: cannot write %s\n", recordings.back().c_str());
                return 1;
            }
        }
        // [0]: classic, [1]: the defaults; per recording, the first picture's PSNR.
        std::optional<double> figures[2][std::size(kSnrs)];
        for (int d = 0; d < 2; ++d) {
            const std::string folder = dir.file(d == 0 ? "classic" : "new");
            std::vector<std::string> args{o.corvilux, "decode", "--json", "-j", "4", "-o", folder + "/"};
            if (d == 0) args.push_back("--classic");
            args.insert(args.end(), recordings.begin(), recordings.end());
            std::filesystem::create_directories(folder);
            const std::optional<std::string> out = run(args);
            if (!out) {
                std::fprintf(stderr, "demodulator_table: %s did not run\n", o.corvilux.c_str());
                return 1;
            }
            size_t at = 0;
            while (at < out->size()) {
                const size_t end = std::min(out->find('\n', at), out->size());
                const std::string line = out->substr(at, end - at);
                at = end + 1;
                const std::optional<std::string> input = jsonText(line, "input"), file = jsonText(line, "file");
                if (!input || !file) continue;
                for (size_t k = 0; k < recordings.size(); ++k) {
                    if (recordings[k] != *input || figures[d][k]) continue;
                    const QImage picture = QImage(QString::fromStdString(*file)).convertToFormat(QImage::Format_RGB32);
                    if (!picture.isNull()) figures[d][k] = psnr(picture, card, clean);
                }
            }
        }
        table += std::string("| ") + mode.name;
        for (size_t k = 0; k < std::size(kSnrs); ++k) table += " | " + cell(figures[0][k], figures[1][k]);
        table += " |\n";
        std::fprintf(stderr, "%s done\n", mode.name);
    }
    table += "\nPSNR in dB of the picture as decoded, classic (`decode --classic`) / new (`decode`), of the "
             "test generator's photo-like card; white noise, SNR in 3 kHz.\n";

    if (o.output.empty()) {
        std::fputs(table.c_str(), stdout);
        return 0;
    }
    FILE* f = std::fopen(o.output.c_str(), "w");
    if (!f || std::fputs(table.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "demodulator_table: cannot write %s\n", o.output.c_str());
        return 1;
    }
    return 0;
}
