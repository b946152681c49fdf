// `corvilux transmit` on a real sound server: played into a null sink while `corvilux listen`
// captures its monitor; Ctrl-C; and no sound server at all.
#include <QImage>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "modes/SSTVModes.h"
#include "roundtrip/RoundTripSupport.h"
#include "support/PngText.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

using Clock = std::chrono::steady_clock;

// Polls until ready() or timeoutMs passes.
template <typename Ready>
bool waitUntil(Ready ready, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> pngFiles(const TempDir& dir) {
    std::vector<std::string> pngs;
    for (const std::string& name : dir.entries())
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && name[0] != '.') pngs.push_back(name);
    return pngs;
}

// listen on the sink's monitor, saving into received, its output in work's listen.out and
// listen.err; back once it waits for a header and capture delivers.
void startListener(Child& listener, const TempDir& work, const TempDir& received) {
    ASSERT_TRUE(listener.start({CORVILUX_BINARY, "listen", "--device", "radio_in", "--out", received.path()},
                               work.file("listen.out"), work.file("listen.err")));
    ASSERT_TRUE(waitUntil([&] { return readText(work.file("listen.out")).find("Waiting for VIS Start") != std::string::npos; },
                          20000))
        << readText(work.file("listen.err"));
    // Capture hands over nothing for its first second or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
}

class TransmitRealAudio : public PulseServerTest {};

// Robot 36C: 38 s of picture. The transmitting side's own decode (--save-loopback) and an
// independent receiver on the sink's monitor both get the picture.
TEST_F(TransmitRealAudio, ListenerOnTheMonitorReceivesThePicture) {
    TempDir work;
    TempDir received;
    const QImage card = makeTestCard();
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(card.save(QString::fromStdString(cardPath), "PNG"));

    Child listener;
    const std::string listenOut = work.file("listen.out");
    ASSERT_NO_FATAL_FAILURE(startListener(listener, work, received));

    const std::string loopback = work.file("loopback.png");
    const RunResult sent = runCorvilux(
        {"transmit", cardPath, "-m", "Robot 36C", "--device", "radio", "--save-loopback", loopback}, work, 180000);
    ASSERT_EQ(sent.status, 0) << sent.err;

    ASSERT_TRUE(waitUntil([&] { return !pngFiles(received).empty(); }, 30000))
        << "listen saved nothing:\n" << readText(listenOut) << readText(work.file("listen.err"));
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(work.file("listen.err"));

    SSTVModeTable modes{};
    CreateSSTVModes(modes);
    const SSTVMode& mode = modes[8];
    const QImage reference = scaledToMode(card, mode.pixelsPerLine, mode.numLines);
    const QImage heard =
        QImage(QString::fromStdString(received.file(pngFiles(received).front()))).convertToFormat(QImage::Format_RGB32);
    const QImage own = QImage(QString::fromStdString(loopback)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(heard.isNull());
    ASSERT_FALSE(own.isNull());
    // Both files name the mode the header carried.
    for (const std::string& path : {received.file(pngFiles(received).front()), loopback})
        expectPictureChunks(pngText(path), "Robot 36C", 8, 0, std::time(nullptr));
    // The transmitter's own decode starts with the header at its first sample, as a decoded
    // file does, and is held to the file's figure. The listener's capture starts at an
    // arbitrary sample, and the header detector analyses every 49 samples, so its picture
    // starts up to 1.1 ms (four Robot 36C pixels, eight of colour difference) earlier or
    // later. Decoding the file after 0 to 48 samples of silence gives 14.9 to 21.9 dB: the
    // listener is held to the worst of those.
    const double ownPsnr = psnr(own, reference, mode.pixelsPerLine, mode.numLines, false);
    const double heardPsnr = psnr(heard, reference, mode.pixelsPerLine, mode.numLines, false);
    std::printf("PSNR Robot 36C over real audio: loopback %.2f dB, listener %.2f dB\n", ownPsnr, heardPsnr);
    EXPECT_GE(ownPsnr, 20.0);
    EXPECT_GE(heardPsnr, 14.87 - 0.5);
}

// The station's IDs after a B&W 8 picture: the listener on the monitor names the callsign
// in its status after "Reception Done" and in the picture it saves, as does the loopback.
TEST_F(TransmitRealAudio, ListenerNamesTheCallsignOfTheFskId) {
    TempDir work;
    TempDir received;
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));

    Child listener;
    const std::string listenOut = work.file("listen.out");
    ASSERT_NO_FATAL_FAILURE(startListener(listener, work, received));

    const std::string loopback = work.file("loopback.png");
    const RunResult sent = runCorvilux({"transmit", cardPath, "-m", "bw8", "--device", "radio", "--save-loopback",
                                        loopback, "--callsign", "dl1abc/p", "--fsk-id", "--cw-id"},
                                       work, 120000);
    ASSERT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(waitUntil([&] { return !pngFiles(received).empty(); }, 30000))
        << "listen saved nothing:\n" << readText(listenOut) << readText(work.file("listen.err"));
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(work.file("listen.err"));

    const std::string heard = readText(listenOut);
    const size_t done = heard.find("Mode: SSTV Decode: Reception Done");
    ASSERT_NE(done, std::string::npos) << heard;
    EXPECT_NE(heard.find("FSK ID: DL1ABC/P", done), std::string::npos) << heard;
    for (const std::string& path : {received.file(pngFiles(received).front()), loopback}) {
        const auto chunks = pngText(path);
        ASSERT_EQ(chunks.count("Callsign"), 1u) << path;
        EXPECT_EQ(chunks.at("Callsign"), "DL1ABC/P") << path;
    }
}

// Ctrl-C stops at once: exit 130, nothing saved.
TEST_F(TransmitRealAudio, InterruptStopsAtOnce) {
    TempDir work;
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));
    const std::string loopback = work.file("loopback.png");
    Child transmitter;
    ASSERT_TRUE(transmitter.start(
        {CORVILUX_BINARY, "transmit", cardPath, "-m", "Martin M1", "--device", "radio", "--save-loopback", loopback},
        work.file("tx.out"), work.file("tx.err")));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_EQ(transmitter.wait(0), -1) << "ended early: " << readText(work.file("tx.err"));
    const auto interruptedAt = Clock::now();
    transmitter.signal(SIGINT);
    EXPECT_EQ(transmitter.wait(5000), 130) << readText(work.file("tx.err"));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - interruptedAt).count(), 2.0);
    EXPECT_FALSE(std::filesystem::exists(loopback));
}

// The sound server dies mid-way: one line, exit 2 as for no sound server; nothing saved.
TEST_F(TransmitRealAudio, SoundServerGoneMidWayExitsTwo) {
    TempDir work;
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));
    const std::string loopback = work.file("loopback.png");
    Child transmitter;
    ASSERT_TRUE(transmitter.start(
        {CORVILUX_BINARY, "transmit", cardPath, "-m", "Martin M1", "--device", "radio", "--save-loopback", loopback},
        work.file("tx.out"), work.file("tx.err")));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ASSERT_EQ(transmitter.wait(0), -1) << "ended early: " << readText(work.file("tx.err"));
    server->crash();
    const int status = transmitter.wait(30000);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error; // for the tests after this one
    EXPECT_EQ(status, 2) << readText(work.file("tx.err"));
    const std::string err = readText(work.file("tx.err"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(loopback));
}

// No sound server: one line naming the problem, exit 2.
TEST(TransmitWithoutSoundServer, ExitsTwoWithOneLine) {
    useNoSoundServer();
    TempDir work;
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));
    const RunResult r = runCorvilux({"transmit", cardPath, "-m", "Robot 36C"}, work, 60000);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("output device"), std::string::npos) << r.err;
}

// A mode that does not exist is refused before any sound is made.
TEST(TransmitBadInput, UnknownModeIsRefused) {
    useNoSoundServer();
    TempDir work;
    const std::string cardPath = work.file("card.png");
    ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));
    const RunResult r = runCorvilux({"transmit", cardPath, "-m", "PD 91"}, work, 60000);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown mode 'PD 91'; nearest: PD 90 (VIS 99)"), std::string::npos) << r.err;
}

} // namespace
} // namespace corvilux::test
