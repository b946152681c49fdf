// `corvilux decode` end to end: test signals written as audio files, decoded by the real
// binary, the pictures compared with their source.
#include <gtest/gtest.h>

#include <set>
#include <sndfile.h>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "cli/CliSupport.h"
#include "support/PngText.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

// Martin M1 decodes at 28.0 dB at phase 0 and skew 1 (the receiver reads each pixel about
// one pixel late: the level filter's delay and reading at a pixel's start; moved into place
// the same picture gives 33 dB). Two colours swapped give 10 dB, so 25 dB leaves room for
// harmless change and none for a misplaced scan. A picture a line off hardly moves the
// figure on this smooth card: the reported start time, exact to a millisecond, catches it.
constexpr double kMartinPsnr = 25.0;
// Robot 36C has pixels shorter than a level (0.28 ms against 0.5 ms) and colour differences
// shared by two lines: 22.8 dB at phase 0.
constexpr double kRobotPsnr = 20.5;

const SSTVModeTable kModes = filledModeTable();

struct Sample {
    RgbPicture card;
    TestSignal signal;
};

Sample makeSample(int32_t vis, const TestSignalOptions& options = {}) {
    const SSTVMode& m = kModes[static_cast<size_t>(vis)];
    Sample s{testCard(m.pixelsPerLine, m.numLines), {}};
    s.signal = makeTestSignal(kModes, vis, s.card, options);
    return s;
}

QImage loadPicture(const std::string& path) {
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

double number(const std::optional<std::string>& text) { return text ? std::stod(*text) : -1e9; }

// A header, the picture, the wait for its end: one PNG named after the recording in the
// current folder, the shown rectangle, and one JSON line describing it.
TEST(Decode, WavPictureIsSavedUnderTheRecordingsNameAndDescribedInJson) {
    TempDir dir;
    const Sample s = makeSample(44);
    ASSERT_TRUE(writeAudio(dir.file("m1.wav"), s.signal.samples, 44100, SF_FORMAT_WAV));

    const std::time_t before = std::time(nullptr);
    const RunResult r = runCorvilux({"decode", "m1.wav", "--json"}, dir, inFolder(dir.path()));
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::vector<std::string> names = pictureNames(dir);
    ASSERT_EQ(names.size(), 1u) << describe(r);
    EXPECT_EQ(names[0], "m1-1-Martin_M1.png");

    const QImage picture = loadPicture(dir.file(names[0]));
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 256);
    const double figure = psnr(picture, s.card, s.signal, false);
    std::printf("PSNR Martin M1 from WAV: %.2f dB\n", figure);
    EXPECT_GE(figure, kMartinPsnr);

    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << describe(r);
    EXPECT_EQ(jsonField(out[0], "file"), "./" + names[0]);
    EXPECT_EQ(jsonField(out[0], "input"), "m1.wav");
    EXPECT_EQ(jsonField(out[0], "mode"), "Martin M1");
    EXPECT_EQ(jsonField(out[0], "vis"), "44");
    EXPECT_EQ(jsonField(out[0], "lines"), "256");
    EXPECT_EQ(jsonField(out[0], "complete"), "true");
    EXPECT_NEAR(number(jsonField(out[0], "start")), s.signal.pictureStartSeconds, 0.001);

    // The file says the same: mode, code, the recording and the start within it.
    const auto text = pngText(dir.file(names[0]));
    expectPictureChunks(text, "Martin M1", 44, before, after);
    EXPECT_EQ(text.count("Source") ? text.at("Source") : "", "m1.wav");
    EXPECT_EQ(text.count("Start Seconds") ? text.at("Start Seconds") : "", *jsonField(out[0], "start"));
    // Of the measurements, the header's tone offset: none, the signal being tuned right.
    EXPECT_EQ(text.count("Offset Hz") ? text.at("Offset Hz") : "", "0.0");
    EXPECT_EQ(jsonField(out[0], "offset_hz"), "0.0");
    // And what was measured of it: the clock of its line syncs, ours.
    ASSERT_TRUE(text.count("Clock ppm"));
    EXPECT_NEAR(std::stod(text.at("Clock ppm")), 0, 2);
    EXPECT_NEAR(number(jsonField(out[0], "clock_ppm")), 0, 2);
    EXPECT_EQ(jsonField(out[0], "header"), "true");
    // And the SNR, from the line syncs: a clean signal tops it.
    ASSERT_TRUE(jsonField(out[0], "snr_db").has_value()) << out[0];
    EXPECT_GE(number(jsonField(out[0], "snr_db")), 40) << out[0];
    EXPECT_EQ(text.count("SNR") ? text.at("SNR") : "", *jsonField(out[0], "snr_db"));
    EXPECT_EQ(text.size(), 9u) << "nothing else measured yet, so no more";
}

// Tones a few hundredths of a hertz low measure as a tiny negative offset: the JSON line and
// the file say 0.0, as for a signal tuned right, not "-0.0", which reads as "low".
TEST(Decode, OffsetThatRoundsToZeroHasNoSign) {
    TempDir dir;
    TestSignalOptions options;
    options.frequencyOffsetHz = -0.03;
    options.transmittedLines = 40;
    const Sample s = makeSample(44, options);
    ASSERT_TRUE(writeAudio(dir.file("m1.wav"), s.signal.samples, 44100, SF_FORMAT_WAV));

    const RunResult r = runCorvilux({"decode", "m1.wav", "--json", "-o", "m1.png"}, dir, inFolder(dir.path()));
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "offset_hz"), "0.0") << r.out;
    EXPECT_EQ(r.out.find(":-0"), std::string::npos) << "no figure reads -0: " << r.out;
    const auto text = pngText(dir.file("m1.png"));
    EXPECT_EQ(text.count("Offset Hz") ? text.at("Offset Hz") : "", "0.0");
}

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
};

class DecodeFormat : public ::testing::TestWithParam<FormatCase> {};

// Other containers, rates and channel counts reach the receiver as the same signal.
TEST_P(DecodeFormat, DecodesAsWellAsTheOriginal) {
    const FormatCase c = GetParam();
    TempDir dir;
    TestSignalOptions options;
    options.sampleRate = c.rate;
    const Sample s = makeSample(44, options);
    const std::string file = dir.file(std::string("m1.") + (c.format == SF_FORMAT_FLAC ? "flac" : "wav"));
    ASSERT_TRUE(writeAudio(file, s.signal.samples, c.rate, c.format, c.channels));

    const std::string png = dir.file("m1.png");
    const RunResult r = runCorvilux({"decode", file, "-o", png, "--json"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "vis"), "44");
    EXPECT_NEAR(number(jsonField(r.out, "start")), s.signal.pictureStartSeconds, 0.001);
    const double figure = psnr(loadPicture(png), s.card, s.signal, false);
    std::printf("PSNR Martin M1 from %s: %.2f dB\n", c.name, figure);
    EXPECT_GE(figure, kMartinPsnr);
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat,
                         ::testing::Values(FormatCase{"FLAC44100Mono", SF_FORMAT_FLAC, 44100, 1},
                                           FormatCase{"Wav48000Stereo", SF_FORMAT_WAV, 48000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Raw samples on standard input decode as the file does; the start time is kept.
TEST(Decode, StandardInputCarriesRawSamples) {
    TempDir dir;
    const Sample s = makeSample(44);
    ASSERT_TRUE(writeRaw(dir.file("m1.raw"), s.signal.samples));
    const std::string png = dir.file("in.png");
    const RunResult r = runCorvilux({"decode", "-", "-o", png, "--json"}, dir, withStdin(dir.file("m1.raw")));
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "input"), "-");
    EXPECT_NEAR(number(jsonField(r.out, "start")), s.signal.pictureStartSeconds, 0.001);
    EXPECT_GE(psnr(loadPicture(png), s.card, s.signal, false), kMartinPsnr);
}

TEST(Decode, StandardInputAtAnotherRateIsResampled) {
    TempDir dir;
    TestSignalOptions options;
    options.sampleRate = 22050;
    const Sample s = makeSample(2, options); // B&W 8 sec
    ASSERT_TRUE(writeRaw(dir.file("bw.raw"), s.signal.samples));
    const std::string png = dir.file("bw.png");
    const RunResult r =
        runCorvilux({"decode", "-", "--rate", "22050", "-o", png, "--json"}, dir, withStdin(dir.file("bw.raw")));
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "vis"), "2");
    EXPECT_GE(psnr(loadPicture(png), s.card, s.signal, true), 20.0);
}

// -o FILE takes the first picture; further ones are numbered before the extension.
TEST(Decode, OutputFileIsNumberedForFurtherPictures) {
    TempDir dir;
    const Sample s = makeSample(2);
    ASSERT_TRUE(writeAudio(dir.file("bw.wav"), s.signal.samples, 44100, SF_FORMAT_WAV));
    const RunResult r = runCorvilux({"decode", "bw.wav", "bw.wav", "-o", "pic.png", "--json"}, dir, inFolder(dir.path()));
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << describe(r);
    EXPECT_EQ(jsonField(out[0], "file"), "pic.png");
    EXPECT_EQ(jsonField(out[1], "file"), "pic-2.png");
    for (const char* name : {"pic.png", "pic-2.png"}) {
        const QImage p = loadPicture(dir.file(name));
        EXPECT_EQ(p.size(), QSize(320, 256)) << name;
        // The named file and its numbered neighbour carry the chunks as a saved picture does.
        const auto text = pngText(dir.file(name));
        expectPictureChunks(text, "B&W 8 sec", 2, 0, std::time(nullptr));
        EXPECT_EQ(text.count("Source") ? text.at("Source") : "", "bw.wav") << name;
        EXPECT_EQ(text.count("Start Seconds"), 1u) << name;
    }
}

// Two transmissions in one recording: the receiver goes back to waiting after the first.
// -o DIR/ creates the folder; the pictures are named after the recording and numbered in
// it, or with --name-by-time by their time of saving, kept apart.
TEST(Decode, OutputFolderGetsEveryPictureOfTheRecording) {
    TempDir dir;
    const Sample s = makeSample(2);
    std::vector<int16_t> two = s.signal.samples;
    two.insert(two.end(), s.signal.samples.begin(), s.signal.samples.end());
    ASSERT_TRUE(writeAudio(dir.file("two.wav"), two, 44100, SF_FORMAT_WAV));
    const std::pair<std::vector<std::string>, std::set<std::string>> cases[] = {
        {{"-o", "out/"}, {"two-1-B_W_8_sec.png", "two-2-B_W_8_sec.png"}},
        {{"-o", "bytime/", "--name-by-time"}, {}},
    };
    // Names without a stem of their own, and standard input.
    std::filesystem::copy_file(dir.file("two.wav"), dir.file(".wav"));
    const RunResult hidden = runCorvilux({"decode", ".wav", "-o", "stemless/"}, dir, inFolder(dir.path()));
    ASSERT_EQ(hidden.status, 0) << describe(hidden);
    EXPECT_TRUE(std::filesystem::exists(dir.file("stemless/recording-2-B_W_8_sec.png"))) << hidden.out;
    ASSERT_TRUE(writeRaw(dir.file("two.raw"), two));
    const RunResult piped = runCorvilux({"decode", "-", "-o", dir.file("piped") + "/"}, dir, withStdin(dir.file("two.raw")));
    ASSERT_EQ(piped.status, 0) << describe(piped);
    EXPECT_TRUE(std::filesystem::exists(dir.file("piped/stdin-2-B_W_8_sec.png"))) << piped.out;
    for (const auto& [options, expected] : cases) {
        std::vector<std::string> args{"decode", "two.wav"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = runCorvilux(args, dir, inFolder(dir.path()));
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(lines(r.out).size(), 2u) << describe(r);
        const std::string folder = dir.file(options[1]);
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
        ASSERT_EQ(names.size(), 2u);
        if (!expected.empty()) {
            EXPECT_EQ(names, expected);
        }
        for (const std::string& n : names) {
            if (expected.empty()) {
                EXPECT_TRUE(isPictureName(n)) << n;
            }
            EXPECT_GE(psnr(loadPicture(folder + n), s.card, s.signal, true), 20.0) << n;
        }
    }
}

// Several recordings decoded side by side, each by its own engine: the reports, the names
// and the pictures are those of a decode one recording after the other, in the order given,
// whichever recording finishes first; a recording that cannot be read does not stop the rest.
TEST(Decode, SeveralRecordingsAtOnceReportInTheOrderGiven) {
    TempDir dir;
    const Sample m1 = makeSample(44), bw = makeSample(2), s1 = makeSample(60);
    ASSERT_TRUE(writeAudio(dir.file("long.wav"), m1.signal.samples, 44100, SF_FORMAT_WAV));
    ASSERT_TRUE(writeAudio(dir.file("short.wav"), bw.signal.samples, 44100, SF_FORMAT_WAV));
    ASSERT_TRUE(writeAudio(dir.file("mid.flac"), s1.signal.samples, 44100, SF_FORMAT_FLAC));
    const std::vector<std::string> inputs{"long.wav", "short.wav", "missing.wav", "mid.flac", "short.wav"};
    const std::vector<std::string> expectedFiles{"one/long-1-Martin_M1.png", "one/short-1-B_W_8_sec.png",
                                                 "one/mid-1-Scottie_S1.png", "one/short-1-B_W_8_sec-2.png"};

    std::vector<RunResult> runs;
    for (const char* jobs : {"1", "4"}) {
        std::vector<std::string> args{"decode"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"-o", std::string(jobs) == "1" ? "one/" : "four/", "--json", "-j", jobs});
        runs.push_back(runCorvilux(args, dir, inFolder(dir.path())));
    }
    for (const RunResult& r : runs) {
        EXPECT_EQ(r.status, 2) << "a recording could not be read\n" << describe(r);
        const std::vector<std::string> err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << describe(r);
        EXPECT_NE(err[0].find("missing.wav"), std::string::npos) << err[0];
    }
    const std::vector<std::string> one = lines(runs[0].out), four = lines(runs[1].out);
    ASSERT_EQ(one.size(), expectedFiles.size()) << describe(runs[0]);
    ASSERT_EQ(four.size(), expectedFiles.size()) << describe(runs[1]);
    const std::vector<std::string> readable{"long.wav", "short.wav", "mid.flac", "short.wav"};
    for (size_t i = 0; i < expectedFiles.size(); ++i) {
        EXPECT_EQ(jsonField(one[i], "input"), readable[i]);
        EXPECT_EQ(jsonField(one[i], "file"), expectedFiles[i]);
        std::string other = expectedFiles[i];
        other.replace(0, 3, "four");
        EXPECT_EQ(jsonField(four[i], "file"), other);
        // The same line but for the folder.
        std::string same = four[i];
        same.replace(same.find("four/"), 5, "one/");
        EXPECT_EQ(same, one[i]);
        const QImage a = loadPicture(dir.file(expectedFiles[i])), b = loadPicture(dir.file(other));
        EXPECT_FALSE(a.isNull()) << expectedFiles[i];
        EXPECT_TRUE(a == b) << other << " differs from the picture decoded alone";
    }
    EXPECT_GE(psnr(loadPicture(dir.file(expectedFiles[0])), m1.card, m1.signal, false), kMartinPsnr);

    // Exit status 1 when none of them holds a picture, whatever the number of jobs.
    std::vector<int16_t> quiet(44100 * 2);
    ASSERT_TRUE(writeAudio(dir.file("quiet.wav"), quiet, 44100, SF_FORMAT_WAV));
    const RunResult none = runCorvilux({"decode", "quiet.wav", "quiet.wav", "quiet.wav", "-j", "3", "-o", "none/"}, dir,
                                       inFolder(dir.path()));
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_EQ(runCorvilux({"decode", "quiet.wav", "-j", "0"}, dir, inFolder(dir.path())).status, 2);
}

class DecodeHeaderless : public ::testing::TestWithParam<double> {};

// A recording without a header: --mode and --start put the picture where it is, both when
// the start lies before the mode's start delay has passed (0.5 s) and after (3 s).
TEST_P(DecodeHeaderless, ModeAndStartFindThePicture) {
    const double start = GetParam();
    TempDir dir;
    TestSignalOptions options;
    options.visHeader = false;
    options.leadInSamples = std::llround(start * 44100);
    const Sample s = makeSample(8, options); // Robot 36C
    ASSERT_TRUE(writeAudio(dir.file("r36.wav"), s.signal.samples, 44100, SF_FORMAT_WAV));

    char startText[32];
    std::snprintf(startText, sizeof startText, "%g", start);
    const RunResult r =
        runCorvilux({"decode", "r36.wav", "--mode", "robot-36c", "--start", startText, "-o", "r36.png", "--json"}, dir,
                    inFolder(dir.path()));
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "vis"), "8");
    EXPECT_NEAR(number(jsonField(r.out, "start")), start, 0.001);
    const double figure = psnr(loadPicture(dir.file("r36.png")), s.card, s.signal, false);
    std::printf("PSNR Robot 36C without header, start %g s: %.2f dB\n", start, figure);
    EXPECT_GE(figure, kRobotPsnr);

    if (start > 1) { // without the hints and the start from line syncs nothing starts a picture
        const RunResult none = runCorvilux({"decode", "r36.wav", "--no-headerless", "-o", "none.png"}, dir, inFolder(dir.path()));
        EXPECT_EQ(none.status, 1) << describe(none);
        EXPECT_FALSE(std::filesystem::exists(dir.file("none.png")));
        // With it, the syncs start the picture in its mode, without a header.
        const RunResult found = runCorvilux({"decode", "r36.wav", "-o", "found.png", "--json"}, dir, inFolder(dir.path()));
        ASSERT_EQ(found.status, 0) << describe(found);
        EXPECT_EQ(jsonField(found.out, "vis"), "8");
        EXPECT_EQ(jsonField(found.out, "header"), "false");
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, DecodeHeaderless, ::testing::Values(0.5, 3.0),
                         [](const auto& info) { return info.param < 1 ? "HalfSecond" : "ThreeSeconds"; });

// A file cut off in the middle of a sample, 100 lines into the picture: the picture is
// finished on silence and written; what arrived matches the source.
TEST(Decode, PictureCutShortIsCompletedWithSilence) {
    TempDir dir;
    const Sample s = makeSample(44);
    const std::string wav = dir.file("cut.wav");
    ASSERT_TRUE(writeAudio(wav, s.signal.samples, 44100, SF_FORMAT_WAV));
    const double cutSeconds = s.signal.pictureStartSeconds + 100.5 * 0.446446;
    std::filesystem::resize_file(wav, 44 + 2 * static_cast<uintmax_t>(cutSeconds * 44100) + 1);

    const RunResult r = runCorvilux({"decode", wav, "-o", dir.file("cut.png"), "--json"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(jsonField(r.out, "complete"), "false");
    const double received = number(jsonField(r.out, "lines"));
    EXPECT_GE(received, 99);
    EXPECT_LE(received, 101);
    const QImage picture = loadPicture(dir.file("cut.png"));
    EXPECT_GE(psnr(picture, s.card, 0, 99, 0, s.signal.endColumn, false), kMartinPsnr);
    EXPECT_LT(psnr(picture, s.card, 102, 256, 0, s.signal.endColumn, false), 15.0); // silence, not picture
}

// A sender whose line clock runs 0.1 % slow slants the picture when alignment is off; skew
// slider -10 gives the factor 1.001 that straightens it, and a phase of 3 slider units (one
// store position with Martin M2's 226.8 ms lines) moves it back from where the receiver's
// delay put it. With alignment on it comes out straight by itself.
TEST(Decode, SkewAndPhaseSlidersRepaintBeforeSaving) {
    TempDir dir;
    TestSignalOptions options;
    options.clockFactor = 1.001;
    const Sample s = makeSample(40, options); // Martin M2
    ASSERT_TRUE(writeAudio(dir.file("m2.wav"), s.signal.samples, 44100, SF_FORMAT_WAV));

    auto decodedPsnr = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"decode", "m2.wav", "-o", "m2.png"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = runCorvilux(args, dir, inFolder(dir.path()));
        EXPECT_EQ(r.status, 0) << describe(r);
        return psnr(loadPicture(dir.file("m2.png")), s.card, s.signal, false);
    };
    const double aligned = decodedPsnr({});
    const double slanted = decodedPsnr({"--no-align"});
    const double straightened = decodedPsnr({"--no-align", "--skew", "-10"});
    const double placed = decodedPsnr({"--no-align", "--skew", "-10", "--phase", "3"});
    EXPECT_GE(aligned, placed - 0.5);
    std::printf("PSNR Martin M2 with a 0.1 %% slow clock: %.2f dB, skew -10: %.2f dB, and phase 3: %.2f dB\n",
                slanted, straightened, placed);
    EXPECT_LT(slanted, 18.0);
    // Read at the controls' whole store position, up to half a pixel from where the syncs
    // put the lines (the fine demodulator reads a clean pixel over its own length).
    EXPECT_GE(straightened, kMartinPsnr - 0.5);
    EXPECT_GT(placed, straightened + 2.0);
}

struct BadInputCase {
    const char* name;
    std::vector<std::string> args; // {dir} is the temporary folder
    const char* message;           // part of the one line on stderr
    const char* standardInput = ""; // "": /dev/null; "{dir}": the folder; "closed": none
};

class DecodeBadInput : public ::testing::TestWithParam<BadInputCase> {};

// Exit 2 with one line that names the problem; no picture, no crash.
TEST_P(DecodeBadInput, ExitsTwoWithOneLine) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    writeText(dir.file("notes.txt"), "73 de nobody\nthis is no recording\n");
    writeText(dir.file("empty.wav"), "");
    writeText(dir.file("riff.wav"), std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(2000, '\x7f'));
    ASSERT_TRUE(writeAudio(dir.file("second.wav"), std::vector<int16_t>(44100), 44100, SF_FORMAT_WAV));
    std::vector<std::string> args{"decode"};
    for (std::string a : c.args) {
        if (const size_t at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path());
        args.push_back(a);
    }
    const std::string in = c.standardInput;
    const RunResult r = runCorvilux(args, dir, in == "closed" ? withStdinClosed() : in == "{dir}" ? withStdin(dir.path()) : RunOptions{});
    EXPECT_EQ(r.status, 2) << describe(r);
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << describe(r);
    EXPECT_NE(err[0].find(c.message), std::string::npos) << err[0];
    EXPECT_TRUE(pictureNames(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBadInput,
    ::testing::Values(BadInputCase{"MissingFile", {"{dir}/gone.wav"}, "gone.wav: no such file"},
                      BadInputCase{"NotAudio", {"{dir}/notes.txt"}, "notes.txt: not an audio file"},
                      BadInputCase{"EmptyFile", {"{dir}/empty.wav"}, "empty.wav: empty file"},
                      BadInputCase{"BrokenHeader", {"{dir}/riff.wav"}, "riff.wav"},
                      BadInputCase{"Folder", {"{dir}"}, "is a folder"},
                      BadInputCase{"UnknownMode", {"{dir}/notes.txt", "--mode", "Martin M9"}, "unknown mode 'Martin M9'"},
                      BadInputCase{"UnknownVIS", {"{dir}/notes.txt", "--mode", "1"}, "unknown mode '1'"},
                      BadInputCase{"BadOption", {"{dir}/notes.txt", "--loud"}, "unknown option '--loud'"},
                      BadInputCase{"MissingValue", {"{dir}/notes.txt", "--start"}, "--start needs a value"},
                      BadInputCase{"PhaseOutOfRange", {"{dir}/notes.txt", "--phase", "5000"}, "--phase"},
                      BadInputCase{"SkewNotANumber", {"{dir}/notes.txt", "--skew", "slow"}, "--skew"},
                      BadInputCase{"BadRate", {"-", "--rate", "fast"}, "--rate"},
                      BadInputCase{"StandardInputIsAFolder", {"-"}, "standard input is a folder", "{dir}"},
                      BadInputCase{"StandardInputClosed", {"-"}, "standard input is closed", "closed"},
                      BadInputCase{"NoRecording", {}, "no recording"},
                      BadInputCase{"StartBeyondTheEnd", {"{dir}/second.wav", "--start", "60"}, "ends before --start 60 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Audio without a picture: exit 1.
TEST(Decode, RecordingWithoutPictureExitsOne) {
    TempDir dir;
    std::vector<int16_t> hiss(3 * 44100);
    uint32_t x = 12345;
    for (int16_t& v : hiss) v = static_cast<int16_t>(((x = x * 1664525u + 1013904223u) >> 20) - 2048);
    ASSERT_TRUE(writeAudio(dir.file("hiss.wav"), hiss, 44100, SF_FORMAT_WAV));
    ASSERT_TRUE(writeAudio(dir.file("nothing.wav"), {}, 44100, SF_FORMAT_WAV));
    for (const char* file : {"hiss.wav", "nothing.wav"}) {
        const RunResult r = runCorvilux({"decode", file}, dir, inFolder(dir.path()));
        EXPECT_EQ(r.status, 1) << file << "\n" << describe(r);
        EXPECT_NE(r.err.find("no picture"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(pictureNames(dir).empty());
}

} // namespace
} // namespace corvilux::test
