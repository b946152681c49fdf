// The corvilux program's other commands: modes, help, version, unknown commands; and
// listen, without a sound server and on real audio through a private one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/PhotoCard.h"
#include "support/PngText.h"
#include "support/PulseServer.h"
#include "support/TestSignal.h"

namespace corvilux::test {
namespace {

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

TEST(Modes, ListsEveryModeOnceInCodeOrder) {
    TempDir dir;
    const RunResult r = runCorvilux({"modes"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> rows = lines(r.out);
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin()); // the heading
    ASSERT_EQ(rows.size(), 40u) << r.out;
    EXPECT_NE(rows.front().find("Robot 12C"), std::string::npos);
    EXPECT_NE(rows.front().find("160x128"), std::string::npos);
    EXPECT_NE(rows.back().find("MR175"), std::string::npos);
    int martinM1 = 0, sendable = 0, previous = -1;
    for (const std::string& row : rows) {
        const int code = std::stoi(row);
        EXPECT_GT(code, previous) << row;
        previous = code;
        martinM1 += row.find("Martin M1") != std::string::npos;
        // The second Martin M1 code, and only it, is marked; short names are shown.
        EXPECT_EQ(row.find("Martin M1 (alt. code)") != std::string::npos, code == 126) << row;
        if (code == 44) {
            EXPECT_NE(row.find(" m1 "), std::string::npos) << row;
        }
        sendable += row.size() >= 3 && row.compare(row.size() - 3, 3, "yes") == 0;
    }
    EXPECT_EQ(martinM1, 2);
    EXPECT_EQ(sendable, 20);
    EXPECT_EQ(runCorvilux({"modes", "extra"}, dir).status, 2);
}

TEST(Program, HelpVersionAndUnknownCommands) {
    TempDir dir;
    const RunResult help = runCorvilux({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"listen", "decode", "encode", "transmit", "modes", "--verbose", "--list-devices"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(runCorvilux({"help"}, dir).out, help.out);

    const RunResult decodeHelp = runCorvilux({"help", "decode"}, dir);
    EXPECT_EQ(decodeHelp.status, 0);
    EXPECT_EQ(decodeHelp.out.rfind("usage: corvilux decode", 0), 0u) << decodeHelp.out;
    EXPECT_EQ(runCorvilux({"listen", "--help"}, dir).out.rfind("usage: corvilux listen", 0), 0u);

    const RunResult version = runCorvilux({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("corvilux ", 0), 0u) << version.out;

    for (const std::vector<std::string>& args : {std::vector<std::string>{"recieve"}, {"--loud"}, {"help", "nope"}}) {
        const RunResult r = runCorvilux(args, dir);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(lines(r.err).size(), 1u) << describe(r);
    }
}

// The environment a child sees when no sound server can be reached; restored afterwards so
// the other tests of this process keep theirs.
class NoSoundServer {
public:
    NoSoundServer() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        useNoSoundServer();
    }
    ~NoSoundServer() {
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "PULSE_SERVER", "PULSE_CLIENTCONFIG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST(ListenWithoutSoundServer, ExitsTwoNamingTheProblemAndTheDeviceList) {
    TempDir dir;
    NoSoundServer none;
    const RunResult r = runCorvilux({"listen", "--out", dir.file("pictures")}, dir, withTimeout(60000));
    EXPECT_EQ(r.status, 2) << describe(r);
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << describe(r);
    EXPECT_NE(err[0].find("--list-devices"), std::string::npos) << err[0];
    EXPECT_TRUE(r.out.empty()) << r.out;

    const RunResult list = runCorvilux({"listen", "--list-devices"}, dir, withTimeout(60000));
    EXPECT_EQ(list.status, 2) << describe(list);
    EXPECT_EQ(lines(list.err).size(), 1u) << describe(list);
}

class ListenRealAudio : public PulseServerTest {};

// A B&W picture played into the sink comes back on its monitor: listen prints the receiver's
// status as it goes, saves the picture, and ends cleanly on Ctrl-C.
TEST_F(ListenRealAudio, MonitorOfThePlayedSignalGivesAPicture) {
    TempDir dir;
    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const RgbPicture card = testCard(160, 120);
    const TestSignal signal = makeTestSignal(modes, 2, card);
    ASSERT_TRUE(writeAudio(dir.file("bw.wav"), signal.samples, 44100, SF_FORMAT_WAV));

    const RunResult list = runCorvilux({"listen", "--list-devices"}, dir, withTimeout(60000));
    EXPECT_EQ(list.status, 0) << describe(list);
    EXPECT_NE(list.out.find("radio_in"), std::string::npos) << list.out;

    const std::string out = dir.file("listen.out"), err = dir.file("listen.err");
    const std::time_t started = std::time(nullptr);
    Child listener;
    ASSERT_TRUE(listener.start({"listen", "--device", "radio_in", "--out", dir.file("pictures")}, out, err));
    ASSERT_TRUE(waitForListening(out)) << readText(err);

    std::string error;
    ASSERT_TRUE(playIntoSink(dir.file("bw.wav"), &error)) << error;
    auto saved = [&] {
        const std::vector<std::string> paths = savedPictures(dir.file("pictures"));
        return paths.empty() ? std::string() : paths.front();
    };
    ASSERT_TRUE(waitUntil([&] { return !saved().empty(); }, 30000)) << readText(out) << readText(err);
    ASSERT_TRUE(waitUntil([&] { return readText(out).find("Mode: SSTV Decode: Reception Done") != std::string::npos; },
                          10000))
        << readText(out);
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);

    const std::string text = readText(out);
    EXPECT_NE(text.find("Line "), std::string::npos);
    EXPECT_NE(text.find("Mode: SSTV Decode: Getting Picture"), std::string::npos);
    EXPECT_NE(text.find("Saved image SSTV-"), std::string::npos);
    const QImage picture = QImage(QString::fromStdString(saved())).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(picture.size(), QSize(320, 256));
    const double figure = psnr(picture, card, signal, true);
    std::printf("PSNR B&W 8 sec over real audio: %.2f dB\n", figure);
    EXPECT_GE(figure, 15.0);
    // The header's mode and code in the file; no recording to name.
    const auto chunks = pngText(saved());
    expectPictureChunks(chunks, "B&W 8 sec", 2, started, std::time(nullptr));
    EXPECT_EQ(chunks.count("Source") + chunks.count("Start Seconds"), 0u);
}

// A noisy recording (Robot 36C, white noise at 10 dB SNR in 3 kHz) played into the sink:
// listen paints it from the fine demodulator, says the SNR it measured after the picture,
// and the picture keeps most of what the same signal gives in-process at its best phase
// (23.9 dB on this card, the plain demodulator 16.7 dB): at the phase the alignment finds it
// came out between 20.6 and 22.8 dB over the sound server in runs on a busy machine, where
// the capture starts anywhere in the receiver's block grid.
TEST_F(ListenRealAudio, NoisyRecordingKeepsItsPictureAndItsSnrIsSaid) {
    TempDir dir;
    const SSTVModeTable modes = filledModeTable();
    const SSTVMode& mode = modes[8];
    const RgbPicture card = photoCard(mode.pixelsPerLine, mode.numLines);
    TestSignalOptions options;
    options.amplitude = 4000;
    TestSignal signal = makeTestSignal(modes, 8, card, options);
    addNoise(signal.samples, NoiseKind::White, whiteNoiseDbfs(options.amplitude, 10), 8);
    ASSERT_TRUE(writeAudio(dir.file("noisy.wav"), signal.samples, 44100, SF_FORMAT_WAV));

    const std::string out = dir.file("listen.out"), err = dir.file("listen.err");
    Child listener;
    ASSERT_TRUE(listener.start({"listen", "--device", "radio_in", "--out", dir.file("pictures")}, out, err));
    ASSERT_TRUE(waitForListening(out)) << readText(err);
    std::string error;
    ASSERT_TRUE(playIntoSink(dir.file("noisy.wav"), &error)) << error;
    auto saved = [&] {
        const std::vector<std::string> paths = savedPictures(dir.file("pictures"));
        return paths.empty() ? std::string() : paths.front();
    };
    ASSERT_TRUE(waitUntil([&] { return !saved().empty(); }, 60000)) << readText(out) << readText(err);
    ASSERT_TRUE(waitUntil([&] { return readText(out).find("SNR ") != std::string::npos; }, 10000)) << readText(out);
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);

    const std::string text = readText(out);
    const size_t at = text.find("SNR ");
    const double snr = std::atof(text.c_str() + at + 4);
    EXPECT_NEAR(snr, 10, 1.5) << text.substr(at, 20);
    const QImage picture = QImage(QString::fromStdString(saved())).convertToFormat(QImage::Format_RGB32);
    const double figure = psnr(picture, card, signal, false);
    std::printf("PSNR Robot 36C at 10 dB SNR over real audio: %.2f dB (SNR said %.1f dB)\n", figure, snr);
    EXPECT_GE(figure, 20.0);
}

// Without --out, listen saves where the window saves and lists pictures: the documents
// folder, or the pictures folder with the window's "saveToPhotos" setting on. Home is a
// folder of the test's, with the settings file the window would have written.
class ListenDefaultFolder : public PulseServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        setenv("HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/.config/Corvilux");
        writeText(home + "/.config/Corvilux/Corvilux.conf",
                  std::string("[General]\nsaveToPhotos=") + (GetParam() ? "true" : "false") + "\n");
    }
    void TearDown() override {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
        PulseServerTest::TearDown();
    }

    TempDir dir;
    const std::string home = dir.file("home");

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_PICTURES_DIR"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_P(ListenDefaultFolder, SavesWhereTheWindowDoes) {
    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const TestSignal signal = makeTestSignal(modes, 2, testCard(160, 120));
    ASSERT_TRUE(writeAudio(dir.file("bw.wav"), signal.samples, 44100, SF_FORMAT_WAV));
    const std::string documents = home + "/Documents/Corvilux", pictures = home + "/Pictures/Corvilux";
    const std::string expected = GetParam() ? pictures : documents, other = GetParam() ? documents : pictures;

    const std::string out = dir.file("listen.out"), err = dir.file("listen.err");
    Child listener;
    ASSERT_TRUE(listener.start({"listen", "--device", "radio_in"}, out, err));
    ASSERT_TRUE(waitForListening(out)) << readText(err);
    std::string error;
    ASSERT_TRUE(playIntoSink(dir.file("bw.wav"), &error)) << error;
    auto saved = [](const std::string& folder) { return savedPictures(folder); };
    ASSERT_TRUE(waitUntil([&] { return !saved(expected).empty(); }, 30000)) << readText(out) << readText(err);
    ASSERT_TRUE(waitUntil([&] { return readText(out).find("Saved image SSTV-") != std::string::npos; }, 10000))
        << readText(out);
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);
    EXPECT_EQ(saved(expected).size(), 1u);
    EXPECT_TRUE(saved(other).empty());
    EXPECT_EQ(readText(out).find(" to Photos") != std::string::npos, GetParam()) << readText(out);
}

INSTANTIATE_TEST_SUITE_P(SaveToPhotos, ListenDefaultFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// A listener on the sink's monitor, and B&W 8 sec pictures (120 lines, 8 s) to play into it.
class ListenSurvives : public PulseServerTest {
protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SSTVModeTable modes{};
        CreateSSTVModes(modes);
        signal = makeTestSignal(modes, 2, card);
        ASSERT_TRUE(writeAudio(dir.file("bw.wav"), signal.samples, 44100, SF_FORMAT_WAV));
    }

    // device: the input to name, or empty for the default one.
    void startListener(const std::string& device) {
        std::vector<std::string> args{"listen", "--out", pictures};
        if (!device.empty()) args.insert(args.end(), {"--device", device});
        ASSERT_TRUE(listener.start(args, out, err));
        ASSERT_TRUE(waitForListening(out)) << readText(err);
    }

    // Plays the picture and waits until listen has shown line 70 of it.
    void playUntilLine70(SinkPlayer& player) {
        std::string error;
        ASSERT_TRUE(player.start(dir.file("bw.wav"), &error)) << error;
        ASSERT_TRUE(waitUntil([&] { return lastProgressLine(readText(out)) >= 70; }, 30000)) << readText(out);
    }

    // The top rows, received before the input ended, are the card's; the rest is whatever
    // the silence painted.
    void expectTopRowsOfTheCard(const std::string& path) {
        const QImage picture = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(picture.size(), QSize(320, 256)) << path;
        const double figure = psnr(picture, card, signal.firstRow, 60, signal.firstColumn, signal.endColumn, true);
        EXPECT_GE(figure, 15.0) << path;
    }

    TempDir dir;
    const std::string pictures = dir.file("pictures");
    const std::string out = dir.file("listen.out"), err = dir.file("listen.err");
    const RgbPicture card = testCard(160, 120);
    TestSignal signal;
    Child listener;
};

class ListenSurvivesWithInput : public ListenSurvives, public ::testing::WithParamInterface<std::string> {};

// The sound server dies at line 70: the partial picture is completed and saved; listen
// waits, and when the server is back it receives the next picture on the same input, named
// or the default one; Ctrl-C ends it with 0.
TEST_P(ListenSurvivesWithInput, SoundServerKilledAndRestarted) {
    startListener(GetParam());
    if (HasFatalFailure()) return;
    {
        SinkPlayer player;
        playUntilLine70(player);
        server->crash();
    }
    // The picture is saved first, then listen says it waits.
    ASSERT_TRUE(waitUntil([&] { return readText(err).find("waiting for it to come back") != std::string::npos; }, 20000))
        << readText(out) << readText(err);
    ASSERT_EQ(savedPictures(pictures).size(), 1u) << readText(out) << readText(err);
    expectTopRowsOfTheCard(savedPictures(pictures).front());
    EXPECT_EQ(listener.wait(1500), -1) << "listen ended with the server: " << readText(err);

    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
    ASSERT_TRUE(waitUntil([&] { return readText(err).find("receiving again") != std::string::npos; }, 20000))
        << readText(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(playIntoSink(dir.file("bw.wav"), &error)) << error;
    ASSERT_TRUE(waitUntil([&] { return savedPictures(pictures).size() == 2; }, 30000)) << readText(out) << readText(err);

    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);
    const std::vector<std::string> saved = savedPictures(pictures);
    ASSERT_EQ(saved.size(), 2u);
    // Which of the two is which: the one after the restart is the whole card.
    double best = 0;
    for (const std::string& path : saved) {
        const QImage picture = QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
        best = std::max(best, psnr(picture, card, signal, true));
    }
    EXPECT_GE(best, 15.0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ListenSurvivesWithInput, ::testing::Values("radio_in", ""),
                         [](const auto& info) { return info.param.empty() ? std::string("Default") : std::string("Named"); });

// Ctrl-C at line 70: the picture under way is completed with silence and saved; exit 0.
TEST_F(ListenSurvives, InterruptMidPictureSavesIt) {
    startListener("radio_in");
    if (HasFatalFailure()) return;
    SinkPlayer player;
    playUntilLine70(player);
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);
    const std::vector<std::string> saved = savedPictures(pictures);
    ASSERT_EQ(saved.size(), 1u) << readText(out) << readText(err);
    expectTopRowsOfTheCard(saved.front());
    EXPECT_NE(readText(out).find("Saved image SSTV-"), std::string::npos) << readText(out);
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// Without a command, and with only the window's options, the program is the application;
// with no display it says so in one line and points at the headless receiver.
TEST(Program, WindowOptionsOpenTheApplicationAndNeedADisplay) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--idiom", "tablet"}, {"--idiom=phone"}}) {
        const RunResult r = runCorvilux(args, dir, withTimeout(60000));
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 2) << all;
        EXPECT_NE(all.find("corvilux listen"), std::string::npos) << all;
        EXPECT_EQ(all.find("unknown option"), std::string::npos) << all;
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
    }
}

} // namespace
} // namespace corvilux::test
