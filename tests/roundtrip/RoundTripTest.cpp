// Pictures through `corvilux encode` and back through `corvilux decode`, in every mode that
// can be sent; the encode command's stream against the app's playback path; its bad input.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "modes/SSTVModes.h"
#include "roundtrip/RoundTripSupport.h"
#include "platform/pictures/PicturePreparation.h"
#include "transmitter/ToneSynth.h"

namespace corvilux::test {
namespace {

// Picture preparation draws with Qt Gui (the overlay needs fonts): one application object.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QCoreApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "roundtrip_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};
const ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The part of the decoded picture that carries the sent one: the mode's geometry less the
// columns the receiver paints white.
struct CompareArea {
    int width;
    int height;
    bool luminance;
};

CompareArea compareArea(const SSTVMode& mode) {
    const bool margin = lineLayout(mode.colorType).whiteRightMargin;
    return {std::min(mode.pixelsPerLine - (margin ? mode.rightMargin : 0), mode.displayWidth),
            std::min(mode.numLines, mode.displayHeight), mode.colorType == ColorType::Monochrome};
}

std::string saveCard(const TempDir& dir, const QImage& card, const std::string& name = "card.png") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(card.save(QString::fromStdString(path), "PNG"));
    return path;
}

// Decodes a recording with --json and the receiver options given; the VIS code it reports
// and the picture it wrote.
struct Decoded {
    std::optional<long> vis;
    QImage picture;
    std::string log;
};

Decoded decode(const TempDir& dir, const std::string& audio, const std::string& png,
               const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"decode", audio, "-o", png, "--json"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = runCorvilux(args, dir);
    Decoded d;
    d.log = "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
    if (r.status != 0) return d;
    d.vis = jsonInteger(r.out, "vis");
    d.picture = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    return d;
}

// One row per mode that can be sent: the PSNR its decode with the defaults must reach, and
// where the same recording decodes better with the plain demodulator (--plain-demodulator)
// or with the receiver of before every improvement (--classic), by how much at most.
struct RoundTripCase {
    int32_t vis;
    double minimumPsnr;
    double plainAhead = 0;
    double classicAhead = 0;
};

constexpr double kRequiredPsnr = 20.0;

// Each mode is held to the figure it reaches, less a margin for rounding in the picture
// scaling.
constexpr double reached(double psnrDb) { return psnrDb - 0.5; }

// The receiver places and straightens the lines by their syncs and numbers them from the
// header's end (B&W and SC-1 lines the mode table's start delay leaves before the store are
// missing at the top); what still costs, from the mode table's line timing, not the decode
// itself:
// - Martin M2 and M4: the table starts green 0.7 ms before the sync's end, where Martin M1
//   and M3 start it 0.57 ms after, so one of the three scans is read early (the fine
//   demodulator reads our scans where they are sent: one after the other from the sync).
const RoundTripCase kRoundTripCases[] = {
    {2, reached(19.90)},  {4, reached(31.53)},  {6, reached(20.44)},  {8, reached(26.27)},  {10, reached(22.56)},
    {12, reached(31.85)}, {14, reached(25.34)}, {18, reached(20.08)}, {22, reached(22.09)}, {30, reached(26.15)},
    {32, reached(24.34)}, {36, reached(28.95)}, {40, reached(24.34)}, {44, reached(28.95)}, {48, reached(26.25)},
    {52, reached(23.95)}, {56, reached(30.23)}, {60, reached(33.68)}, {76, reached(37.05)}, {126, reached(28.95)},
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << "VIS " << c.vis << ", at least " << c.minimumPsnr << " dB"; }

double minimumPsnrOf(int32_t vis) {
    for (const RoundTripCase& c : kRoundTripCases)
        if (c.vis == vis) return c.minimumPsnr;
    return kRequiredPsnr;
}

class ModeRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ModeRoundTrip, DecodedPictureMatchesTheSentOne) {
    const RoundTripCase c = GetParam();
    const SSTVModeTable modes = filledModeTable();
    const SSTVMode& mode = modes[static_cast<size_t>(c.vis)];
    TempDir dir;
    const QImage card = makeTestCard();
    const std::string cardPath = saveCard(dir, card);
    const std::string wav = dir.file("sent.wav");

    const RunResult enc = runCorvilux({"encode", cardPath, "-m", std::to_string(c.vis), "-o", wav}, dir);
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_NE(enc.out.find(mode.name), std::string::npos) << enc.out;

    const Decoded d = decode(dir, wav, dir.file("decoded.png"));
    ASSERT_FALSE(d.picture.isNull()) << d.log;
    EXPECT_EQ(d.vis, std::optional<long>(c.vis)) << d.log;
    EXPECT_EQ(d.picture.width(), mode.displayWidth);
    EXPECT_EQ(d.picture.height(), mode.displayHeight);

    const CompareArea area = compareArea(mode);
    const QImage reference = scaledToMode(card, mode.pixelsPerLine, mode.numLines);
    const double figure = psnr(d.picture, reference, area.width, area.height, area.luminance);
    RecordProperty("psnr_db", std::to_string(figure));

    // The same recording with the plain demodulator (everything else as by default), and
    // with the receiver of before every improvement (--classic).
    double others[2] = {0, 0};
    const char* switches[2] = {"--plain-demodulator", "--classic"};
    for (int k = 0; k < 2; ++k) {
        const Decoded o = decode(dir, wav, dir.file("other.png"), {switches[k]});
        ASSERT_FALSE(o.picture.isNull()) << switches[k] << ": " << o.log;
        others[k] = psnr(o.picture, reference, area.width, area.height, area.luminance);
    }
    std::printf("PSNR %-12s (VIS %3d) over %dx%d%s: %.2f dB; plain demodulator %.2f dB, classic %.2f dB\n", mode.name,
                c.vis, area.width, area.height, area.luminance ? " (grey)" : "", figure, others[0], others[1]);
    EXPECT_GE(figure, c.minimumPsnr);
    EXPECT_GE(figure + c.plainAhead, others[0]) << "the plain demodulator's picture is better";
    EXPECT_GE(figure + c.classicAhead, others[1]) << "the classic receiver's picture is better";
}

const auto caseName = [](const auto& info) { return modeCaseName(info.param.vis); };

INSTANTIATE_TEST_SUITE_P(EveryTransmittableMode, ModeRoundTrip, ::testing::ValuesIn(kRoundTripCases), caseName);

TEST(ModeRoundTripTable, CoversEveryTransmittableMode) {
    ASSERT_EQ(std::size(kRoundTripCases), kTransmittableVISCodes.size());
    for (size_t k = 0; k < kTransmittableVISCodes.size(); ++k) EXPECT_EQ(kRoundTripCases[k].vis, kTransmittableVISCodes[k]);
}

// A recording at 48000 Hz is resampled on input and decodes as well as the original.
TEST(ResampledRoundTrip, FortyEightKilohertzRecordingDecodes) {
    const SSTVModeTable modes = filledModeTable();
    const int32_t vis = 8; // Robot 36C
    const SSTVMode& mode = modes[vis];
    TempDir dir;
    const QImage card = makeTestCard();
    const std::string wav = dir.file("sent.wav");
    ASSERT_EQ(runCorvilux({"encode", saveCard(dir, card), "-m", "Robot 36C", "-o", wav}, dir).status, 0);

    const std::optional<WavData> original = readWav(wav);
    ASSERT_TRUE(original.has_value());
    ASSERT_EQ(original->rate, 44100);
    const std::vector<int16_t> at48k = resample(original->samples, 44100, 48000);
    ASSERT_FALSE(at48k.empty());
    const std::string wav48 = dir.file("sent-48k.wav");
    ASSERT_TRUE(writeWav(wav48, at48k, 48000));

    const Decoded d = decode(dir, wav48, dir.file("decoded.png"));
    ASSERT_FALSE(d.picture.isNull()) << d.log;
    EXPECT_EQ(d.vis, std::optional<long>(vis)) << d.log;
    const CompareArea area = compareArea(mode);
    const double figure = psnr(d.picture, scaledToMode(card, mode.pixelsPerLine, mode.numLines), area.width,
                               area.height, false);
    std::printf("PSNR Robot 36C at 48000 Hz: %.2f dB\n", figure);
    EXPECT_GE(figure, minimumPsnrOf(vis));
}

double meanOf(const QImage& image, QRect area, int (*channel)(QRgb)) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += channel(image.pixel(x, y));
    return sum / (area.width() * area.height());
}

int redOf(QRgb p) { return qRed(p); }
int blueOf(QRgb p) { return qBlue(p); }

// A portrait camera picture (stored on its side, EXIF 6) goes out upright, and the text
// overlay shows in the decoded picture.
TEST(PictureOptionsRoundTrip, ExifOrientationAndTextOverlayReachTheDecode) {
    TempDir dir;
    // Stored 256 x 320: left half red, right half blue. Turned clockwise it stands 320 x 256
    // with red on top and blue below; unturned it would be red left, blue right.
    QImage stored(256, 320, QImage::Format_RGB32);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 256; ++x) stored.setPixel(x, y, x < 128 ? qRgb(230, 0, 0) : qRgb(0, 0, 230));
    const std::string jpeg = dir.file("portrait.jpg");
    {
        QFile f(QString::fromStdString(jpeg));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpegWithExifOrientation(stored, 6));
    }
    const std::string wav = dir.file("sent.wav");
    const RunResult enc = runCorvilux({"encode", jpeg, "-m", "Robot 36C", "-o", wav, "--text", "CQ DE TEST",
                                       "--text-color", "#FFFFFF", "--text-size", "large"},
                                      dir);
    ASSERT_EQ(enc.status, 0) << enc.err;

    const Decoded d = decode(dir, wav, dir.file("decoded.png"));
    ASSERT_FALSE(d.picture.isNull()) << d.log;
    EXPECT_EQ(d.vis, std::optional<long>(8)) << d.log;

    // Upright: red above, blue below, across the whole width.
    const QRect lowerLeft(20, 180, 120, 60), upperRight(180, 90, 120, 30), lowerRight(180, 180, 120, 60);
    EXPECT_GT(meanOf(d.picture, upperRight, redOf), 150);
    EXPECT_LT(meanOf(d.picture, upperRight, blueOf), 80);
    EXPECT_GT(meanOf(d.picture, lowerLeft, blueOf), 150);
    EXPECT_LT(meanOf(d.picture, lowerLeft, redOf), 80);
    EXPECT_GT(meanOf(d.picture, lowerRight, blueOf), 150);

    // White text of about 62 pixels from (10, 10) over the red: bright pixels there, none
    // in the blue half.
    auto brightPixels = [&](QRect area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = d.picture.pixel(x, y);
                if (qRed(p) > 180 && qGreen(p) > 150 && qBlue(p) > 150) ++n;
            }
        return n;
    };
    EXPECT_GT(brightPixels(QRect(10, 10, 300, 70)), 800);
    EXPECT_EQ(brightPixels(QRect(0, 150, 320, 100)), 0);

    // Without the text nothing bright is there.
    const std::string plainWav = dir.file("plain.wav");
    ASSERT_EQ(runCorvilux({"encode", jpeg, "-m", "Robot 36C", "-o", plainWav}, dir).status, 0);
    const Decoded plain = decode(dir, plainWav, dir.file("plain.png"));
    ASSERT_FALSE(plain.picture.isNull()) << plain.log;
    int plainBright = 0;
    for (int y = 10; y < 80; ++y)
        for (int x = 10; x < 310; ++x) {
            const QRgb p = plain.picture.pixel(x, y);
            if (qRed(p) > 180 && qGreen(p) > 150 && qBlue(p) > 150) ++plainBright;
        }
    EXPECT_EQ(plainBright, 0);
}

// With --level 0 the WAV holds exactly what the app's playback hands to the device: the engine drained
// buffer by buffer through the playback callback, with the worker's transmit half topping
// the ring up between buffers, until the end is raised.
TEST(EncodeStream, WavIsThePlaybackStreamOfTheApp) {
    TempDir dir;
    const QImage card = makeTestCard();
    const std::string cardPath = saveCard(dir, card);
    const std::string wav = dir.file("sent.wav");
    const double skew = 1.013;
    // --level 0: the stream as synthesised, untouched by the transmit level.
    ASSERT_EQ(
        runCorvilux({"encode", cardPath, "-m", "Martin M2", "--skew", "1.013", "--level", "0", "-o", wav}, dir).status,
        0);
    const std::optional<WavData> written = readWav(wav);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->rate, 44100);

    MessageQueue messages;
    auto engine = std::make_unique<SSTVEngine>(messages);
    engine->InitSSTVStuff();
    engine->buildToneTable();
    engine->setVISCode(40);
    engine->setSSTVSkew(skew);
    QString error;
    PictureToSend picture;
    picture.setImage(loadTaggedPicture(QString::fromStdString(cardPath), &error));
    const QImage toSend = addText(picture.theImageToSend, TextOverlay{});
    engine->resetOutputForTransmission();
    ASSERT_TRUE(engine->startSendingSSTVPic(
        [&](uint8_t* raw, int32_t w, int32_t h) { return drawScaledPicture(toSend, raw, w, h); }));

    std::vector<int16_t> played;
    std::vector<int16_t> buffer(frameCount);
    bool handedOver = false;
    for (int k = 0; k < 100000 && !handedOver; ++k) {
        engine->transmitHalf();
        handedOver = !soundOutputCallback(engine->transmitter().outputRing(), engine->receiver().inputRing(), buffer.data(), frameCount);
        played.insert(played.end(), buffer.begin(), buffer.end());
    }
    ASSERT_TRUE(handedOver);

    const std::vector<int16_t>& w = written->samples;
    EXPECT_EQ(static_cast<int64_t>(w.size()), static_cast<int64_t>(engine->transmitter().outputRing().samplesGenerated.load()));
    ASSERT_GE(played.size(), w.size());
    EXPECT_TRUE(std::equal(w.begin(), w.end(), played.begin())) << "the WAV differs from the played stream";
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(w.size()), played.end(),
                            [](int16_t s) { return s == 0; }));
    // The dead time is silence at the end of the file.
    ASSERT_GT(w.size(), static_cast<size_t>(kDeadTimeSamples));
    EXPECT_TRUE(std::all_of(w.end() - kDeadTimeSamples, w.end(), [](int16_t s) { return s == 0; }));
    EXPECT_NE(w[w.size() - kDeadTimeSamples - 1], 0);
}

// The transmit level: 1 dB below full scale by default, so a resampled file clips nowhere
// (at full scale it does); --level sets the peak; the level scales the samples and
// nothing else.
TEST(EncodeLevel, DefaultLeavesHeadroomAndLevelSetsThePeak) {
    TempDir dir;
    const std::string cardPath = saveCard(dir, makeTestCard());
    auto encoded = [&](std::vector<std::string> level) {
        std::vector<std::string> args{"encode", cardPath, "-m", "Martin M1", "-o", dir.file("level.wav")};
        args.insert(args.end(), level.begin(), level.end());
        EXPECT_EQ(runCorvilux(args, dir).status, 0);
        return readWav(dir.file("level.wav")).value_or(WavData{}).samples;
    };
    auto peakDb = [](const std::vector<int16_t>& samples) {
        int peak = 0;
        for (const int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
        return 20.0 * std::log10(peak / 32767.0);
    };
    auto clipped = [](const std::vector<int16_t>& samples) {
        return std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s >= 32767 || s <= -32767; });
    };
    const std::vector<int16_t> full = encoded({"--level", "0"});
    const std::vector<int16_t> standard = encoded({});
    const std::vector<int16_t> six = encoded({"--level", "6"});
    ASSERT_FALSE(full.empty());
    ASSERT_EQ(standard.size(), full.size());
    ASSERT_EQ(six.size(), full.size());

    EXPECT_LE(peakDb(standard), -1.0);
    EXPECT_NEAR(peakDb(standard), -1.0, 0.1);
    EXPECT_NEAR(peakDb(six), -6.0, 0.1);
    const long clippedFull = clipped(resample(full, 44100, 48000));
    const long clippedStandard = clipped(resample(standard, 44100, 48000));
    std::printf("Martin M1 resampled to 48 kHz: %ld samples clipped at full scale, %ld at the default level\n",
                clippedFull, clippedStandard);
    EXPECT_GT(clippedFull, 0);
    EXPECT_EQ(clippedStandard, 0);
    // Each sample is the unscaled one scaled and truncated toward zero: same tones, same timing.
    const double gain = std::pow(10.0, -6.0 / 20.0);
    for (size_t i = 0; i < full.size(); ++i)
        ASSERT_EQ(six[i], static_cast<int16_t>(full[i] * gain)) << "sample " << i;
}

// Bad input: one line naming the problem, exit status 2, and no file left behind.
struct BadInputCase {
    const char* label;
    std::vector<std::string> args; // "{card}", "{empty}", "{text}" and "{out}" are filled in
    const char* messagePart;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.label; }

class EncodeBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(EncodeBadInput, OneLineExitTwoNothingWritten) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    const std::string card = saveCard(dir, makeTestCard());
    const std::string empty = dir.file("empty.png");
    std::fclose(std::fopen(empty.c_str(), "w"));
    const std::string text = dir.file("notes.png");
    {
        std::FILE* f = std::fopen(text.c_str(), "w");
        std::fputs("these are notes, not a picture\n", f);
        std::fclose(f);
    }
    const std::string out = dir.file("out.wav");
    std::vector<std::string> args{"encode"};
    for (std::string a : c.args) {
        const std::pair<const char*, const std::string*> tokens[] = {
            {"{card}", &card}, {"{empty}", &empty}, {"{text}", &text}, {"{out}", &out}};
        for (const auto& [token, value] : tokens)
            if (const size_t at = a.find(token); at != std::string::npos) a.replace(at, std::strlen(token), *value);
        args.push_back(a);
    }
    const std::vector<std::string> before = dir.entries();
    const RunResult r = runCorvilux(args, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before) << "a file was left behind";
}

const BadInputCase kBadInputCases[] = {
    {"MissingPicture", {"{card}x", "-m", "Martin M1", "-o", "{out}"}, "card.pngx"},
    {"NotAPicture", {"{text}", "-m", "Martin M1", "-o", "{out}"}, "notes.png"},
    {"EmptyFile", {"{empty}", "-m", "Martin M1", "-o", "{out}"}, "empty.png"},
    {"EmptyModeSlotByCode", {"{card}", "-m", "1", "-o", "{out}"}, "unknown mode '1'; nearest: "},
    {"UnknownMode", {"{card}", "-m", "Martin M9", "-o", "{out}"}, "unknown mode"},
    {"NoMode", {"{card}", "-o", "{out}"}, "no mode"},
    {"NoOutput", {"{card}", "-m", "Martin M1"}, "no output"},
    {"NoPicture", {"-m", "Martin M1", "-o", "{out}"}, "no picture"},
    {"SkewZero", {"{card}", "-m", "Martin M1", "-o", "{out}", "--skew", "0"}, "--skew"},
    {"SkewNotANumber", {"{card}", "-m", "Martin M1", "-o", "{out}", "--skew", "fast"}, "--skew"},
    {"BadColour", {"{card}", "-m", "Martin M1", "-o", "{out}", "--text-color", "red"}, "--text-color"},
    {"BadSize", {"{card}", "-m", "Martin M1", "-o", "{out}", "--text-size", "huge"}, "--text-size"},
    {"UnknownOption", {"{card}", "-m", "Martin M1", "-o", "{out}", "--loud"}, "--loud"},
    {"TwoPictures", {"{card}", "{card}", "-m", "Martin M1", "-o", "{out}"}, "one picture"},
    {"LevelNegative", {"{card}", "-m", "Martin M1", "-o", "{out}", "--level", "-3"}, "--level"},
    {"LevelNotANumber", {"{card}", "-m", "Martin M1", "-o", "{out}", "--level", "loud"}, "--level"},
    {"OutputFolderMissing", {"{card}", "-m", "B&W 8 sec", "-o", "{out}/none/out.wav"}, "out.wav"},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncodeBadInput, ::testing::ValuesIn(kBadInputCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.label; });

// An unknown mode names the nearest modes, not every one.
TEST(EncodeBadInputMessage, UnknownModeNamesTheNearestModes) {
    TempDir dir;
    const RunResult r =
        runCorvilux({"encode", saveCard(dir, makeTestCard()), "-m", "MR74", "-o", dir.file("x.wav")}, dir);
    EXPECT_EQ(r.status, 2);
    const SSTVModeTable modes = filledModeTable();
    int named = 0;
    for (const int32_t code : listedVISCodes(modes)) {
        const std::string entry = std::string(modes[static_cast<size_t>(code)].name) + " (VIS " + std::to_string(code) + ")";
        named += r.err.find(entry) != std::string::npos;
    }
    EXPECT_GE(named, 1) << r.err;
    EXPECT_LE(named, 3) << r.err;
    EXPECT_NE(r.err.find("unknown mode 'MR74'; nearest: MR73 (VIS 134)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.wav")));
}

} // namespace
} // namespace corvilux::test
