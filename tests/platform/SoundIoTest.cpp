// Capture and playback on a real sound server: a signal played into the loopback sink
// comes back bit-exact through capture; no server and a server that dies fail cleanly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "ChildProcess.h"
#include "common/Log.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundCapture.h"
#include "support/PulseServer.h"
#include "platform/audio/SoundPlayback.h"

namespace corvilux::test {
namespace {

// The condition is tested before the clock, so one that already holds returns true without running
// any events. The timeout is looked at only between turns of the event loop, so a slow turn can
// overrun it.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        // The 20 ms cap keeps a steady flow of events from holding the loop, so the condition is
        // looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Keeps audio and timer events flowing while time passes; a plain sleep would stall whatever this
// thread's event loop delivers.
void processEventsFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Random full-scale-ish samples, none zero, so the signal cannot be confused with silence.
std::vector<int16_t> testSignal(int n) {
    std::vector<int16_t> s(static_cast<size_t>(n));
    // The fixed seed gives the same signal on every run, so a shorter signal is the beginning of a
    // longer one.
    uint32_t x = 12345;
    for (int16_t& v : s) {
        x = x * 1664525u + 1013904223u;
        // The remainder lies in 0 to 40000, so the samples span -20000 to 20000. The upper half of
        // x is taken because the low bits of such a generator repeat with short periods.
        v = int16_t(int((x >> 16) % 40001) - 20000);
        if (v == 0) v = 1;
    }
    return s;
}

// Where the whole signal starts in the first n samples of the ring, or -1.
int findSignal(const InputRing& ring, int n, const std::vector<int16_t>& signal) {
    // The ring is read as a plain array from its first slot. The signal must have at least 32
    // samples for the quick test below, and with fewer than signal.size() samples in the ring the
    // loop never runs.
    const int length = int(signal.size());
    for (int k = 0; k + length <= n; ++k) {
        // A cheap look at 32 samples rejects nearly every position, so the full comparison runs
        // only where the signal probably starts.
        if (!std::equal(signal.begin(), signal.begin() + 32, ring.inputRing + k)) continue;
        if (std::equal(signal.begin(), signal.end(), ring.inputRing + k)) return k;
    }
    return -1;
}

using SoundLoopback = PulseServerTest;

TEST_F(SoundLoopback, PlayedSamplesComeBackExactlyAndPlaybackEndsAfterTheWithheldBuffer) {
    // The rings are declared before the capture and the playback that use them, so they are
    // destroyed after them.
    auto captured = std::make_unique<InputRing>();
    auto played = std::make_unique<InputRing>(); // the playback's copy for the receiver
    auto output = std::make_unique<OutputRing>();

    std::vector<int32_t> chunkSamples;
    float loudest = 0;
    SoundCapture capture(*captured, [&](float level) {
        loudest = std::max(loudest, level);
        // Notes the write index at each level callback; the differences between neighbours give
        // the chunk sizes checked at the end.
        chunkSamples.push_back(captured->inputWriteIndex.load());
    });
    const auto input = SoundCapture::findInput("radio_in");
    ASSERT_TRUE(input.has_value());
    ASSERT_TRUE(capture.startSound(*input)) << capture.errorString().toStdString();
    EXPECT_TRUE(capture.isRunning());
    // The server delivers nothing for the first second or two.
    ASSERT_TRUE(processEventsUntil([&] { return captured->inputWriteIndex.load() > 0; }, 15000));

    constexpr int kSignalSamples = 44100;
    const std::vector<int16_t> signal = testSignal(kSignalSamples);
    // The whole signal and both counters are in place before playback starts, so the sound never
    // has to wait for a producer.
    std::copy(signal.begin(), signal.end(), output->outputRing);
    output->outputWriteIndex.store(kSignalSamples);
    // 44100 + 22050 = 66150 samples, which is 6 * 11025: four buffers of signal and two more after
    // it. The write index stays at 44100, so the two counters differ on purpose.
    output->samplesGenerated.store(kSignalSamples + 22050); // six buffers of 11025

    SoundPlayback playback(*output, *played);
    const auto sink = SoundPlayback::findOutput("radio");
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(playback.startSoundOutput(*sink)) << playback.errorString().toStdString();
    EXPECT_TRUE(playback.isRunning());

    // The flag and the device's played time are waited for separately, as the flag alone does not
    // say how much has been heard.
    ASSERT_TRUE(processEventsUntil([&] { return output->allDoneSendingSSTVPic.load(); }, 20000));
    // Three silent buffers and five filled ones are played; the sixth is withheld.
    ASSERT_TRUE(processEventsUntil([&] { return playback.processedUSecs() >= 1900000; }, 10000))
        << playback.processedUSecs();
    // Captured sound arrives some time after it was played, so the search is repeated over the
    // growing ring until the signal is complete in it.
    int found = -1;
    processEventsUntil(
        [&] { return (found = findSignal(*captured, captured->inputWriteIndex.load(), signal)) >= 0; }, 10000);
    // Half a second more gives a wrongly played sixth buffer time to show up in the played time,
    // which is checked against its upper limit below.
    processEventsFor(500);
    ASSERT_GE(found, 0) << "signal not found in " << captured->inputWriteIndex.load() << " captured samples";
    // Capture was running before playback began, so the 0.75 s of primed silence came first.
    ASSERT_GE(found, 3 * 11025);
    // 3 * 11025 = 33075 samples are 0.75 s at 44100 a second. The assertion before this keeps the
    // pointer from going below the start of the ring.
    EXPECT_TRUE(std::all_of(captured->inputRing + found - 3 * 11025, captured->inputRing + found,
                            [](int16_t s) { return s == 0; }));
    // Eight buffers of 0.25 s make 2000000 microseconds; a ninth would bring 2250000 and break the
    // limit.
    EXPECT_LE(playback.processedUSecs(), 2050000);
    // The withheld buffer counts as played here, so the total reaches all 66150 generated samples.
    EXPECT_EQ(output->samplesPlayed.load(), 6 * 11025);
    // The receiver's copy ends with the 44100 written samples: neither the primed silence nor the
    // two buffers after the signal are in it.
    EXPECT_EQ(played->inputWriteIndex.load(), kSignalSamples);
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), played->inputRing));
    // The signal's peak is close to 20000, and 20000 / 32768 is about 0.61, so levels are
    // fractions of full scale.
    EXPECT_NEAR(loudest, 20000.0f / 32768.0f, 0.01f);

    // Chunks of about 3000 samples.
    std::vector<int32_t> sizes;
    // Starts at 1 because the first entry has no earlier index to subtract; a single callback
    // would leave the list empty.
    for (size_t i = 1; i < chunkSamples.size(); ++i) sizes.push_back(chunkSamples[i] - chunkSamples[i - 1]);
    ASSERT_FALSE(sizes.empty());
    // The median is used so that a few odd chunks, such as those at the start, do not decide the
    // result. The limits are half and twice the expected 3000.
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const int32_t median = sizes[sizes.size() / 2];
    EXPECT_GE(median, 1500);
    EXPECT_LE(median, 6000);

    playback.stopSoundOutput();
    EXPECT_FALSE(playback.isRunning());
    EXPECT_EQ(playback.processedUSecs(), 0);
    // A second stop must do no harm, here and for the capture below.
    playback.stopSoundOutput();
    capture.stopSound();
    EXPECT_FALSE(capture.isRunning());
    capture.stopSound();
}

// Here the sound comes from a separate player, so the capture is checked without relying on the
// playback class.
TEST_F(SoundLoopback, AWavPlayedIntoTheSinkIsCapturedExactly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<int16_t> signal = testSignal(22050);
    const std::string wav = dir.filePath("signal.wav").toStdString();
    std::string error;
    ASSERT_TRUE(writeWav16Mono(wav, signal.data(), int64_t(signal.size()), 44100, &error)) << error;

    auto captured = std::make_unique<InputRing>();
    SoundCapture capture(*captured, nullptr);
    ASSERT_TRUE(capture.startSound(*SoundCapture::findInput("radio_in"))) << capture.errorString().toStdString();
    // The player starts only once samples arrive; sound played earlier could be missed and the
    // signal would never be found whole.
    ASSERT_TRUE(processEventsUntil([&] { return captured->inputWriteIndex.load() > 0; }, 15000));

    SinkPlayer player;
    ASSERT_TRUE(player.start(wav, &error)) << error;
    // Waiting through the event loop keeps the capture served while the player runs. The wait(0)
    // after it only collects the result of a player that has already ended.
    ASSERT_TRUE(processEventsUntil([&] { return !player.running(); }, 20000));
    EXPECT_TRUE(player.wait(0));
    int found = -1;
    processEventsUntil(
        [&] { return (found = findSignal(*captured, captured->inputWriteIndex.load(), signal)) >= 0; }, 10000);
    EXPECT_GE(found, 0);
    capture.stopSound();

    // A file that does not exist must give false and a message that names it.
    EXPECT_FALSE(playIntoSink(dir.filePath("missing.wav").toStdString(), &error));
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

TEST_F(SoundLoopback, DevicesAreFoundByIdOrPartOfTheirName) {
    EXPECT_TRUE(SoundCapture::findInput("radio_in").has_value());
    EXPECT_TRUE(SoundPlayback::findOutput("radio").has_value());
    // "RADI" is only a piece of the name found above, and in capitals, so neither the full name
    // nor the same case is needed.
    EXPECT_TRUE(SoundPlayback::findOutput("RADI").has_value());
    // An unknown name gives an empty result and not some other device in its place.
    EXPECT_FALSE(SoundCapture::findInput("no such input").has_value());
}

} // namespace

// Capture from the private server's input and playback of a transmission that never ends,
// with the rings they fill and drain.
struct EndlessDevices {
    // The order of the members matters: the capture and the playback are built from the rings
    // above them, and are destroyed before them.
    std::unique_ptr<InputRing> ring = std::make_unique<InputRing>();
    std::unique_ptr<InputRing> copy = std::make_unique<InputRing>();
    std::unique_ptr<OutputRing> output = endless();
    SoundCapture capture{*ring, nullptr};
    SoundPlayback playback{*output, *copy};

    static std::unique_ptr<OutputRing> endless() {
        auto ring = std::make_unique<OutputRing>();
        // 1 << 30 samples at 44100 a second last about 6.8 hours, far longer than any test here
        // waits.
        ring->samplesGenerated = 1 << 30; // never done
        return ring;
    }
};

// Qt's audio objects run the event loop while they are being deleted: a timer that stops
// whatever no longer runs, as the transmit command's PTT tick does, fires inside the stop
// itself and must find nothing left to stop (not the half-deleted device, twice).
TEST_F(SoundLoopback, AStopAskedForWhileTheDeviceIsBeingDeletedFindsItGone) {
    EndlessDevices devices;
    SoundCapture& capture = devices.capture;
    SoundPlayback& playback = devices.playback;
    ASSERT_TRUE(capture.startSound(*SoundCapture::findInput("radio_in"))) << capture.errorString().toStdString();
    ASSERT_TRUE(playback.startSoundOutput(*SoundPlayback::findOutput("radio")))
        << playback.errorString().toStdString();
    processEventsFor(300);
    ASSERT_TRUE(capture.isRunning() && playback.isRunning());

    // Set by hand before each outer stop: 0 keeps the timer's hands off, 1 lets it stop the
    // playback and 2 the capture.
    int tornDown = 0; // the stops the timer found to do, the outer ones included
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Calls the same stop again from inside the outer one, once isRunning() already says false
        // although the outer call has not returned.
        if (tornDown == 1 && !playback.isRunning()) playback.stopSoundOutput();
        if (tornDown == 2 && !capture.isRunning()) capture.stopSound();
    });
    tick.start(0); // due on every turn of the event loop
    // Must be set before the stop, since the timer can fire only while that call runs the event
    // loop.
    tornDown = 1;
    playback.stopSoundOutput();
    EXPECT_FALSE(playback.isRunning());
    EXPECT_EQ(playback.processedUSecs(), 0);
    tornDown = 2;
    capture.stopSound();
    EXPECT_FALSE(capture.isRunning());
    // The stage is still 2, so a timer left running could stop the capture in the middle of its
    // new start.
    tick.stop();
    // Both start again as new.
    ASSERT_TRUE(playback.startSoundOutput(*SoundPlayback::findOutput("radio")));
    ASSERT_TRUE(capture.startSound(*SoundCapture::findInput("radio_in")));
    processEventsFor(200);
    EXPECT_TRUE(playback.isRunning());
    EXPECT_TRUE(capture.isRunning());
}

// Runs in a process of its own, started by the SoundWithoutServer test, which reads the exit code
// and searches the printed log.
int noSoundServerChild() {
    useNoSoundServer();
    // The parent test looks for log lines in the output, so logging has to be on before the first
    // call.
    logEnabled = true;
    int failures = 0;
    auto ring = std::make_unique<InputRing>();
    auto output = std::make_unique<OutputRing>();
    QElapsedTimer timer;
    timer.start();

    SoundCapture capture(*ring, nullptr);
    capture.stopSound(); // nothing to stop: logs nothing
    CHILD_CHECK(failures, !capture.startSound(), "capture started without a server");
    CHILD_CHECK(failures, !capture.errorString().isEmpty(), "no capture error");
    CHILD_CHECK(failures, !capture.isRunning(), "capture running");
    capture.stopSound();
    SoundPlayback playback(*output, *ring);
    CHILD_CHECK(failures, !playback.startSoundOutput(), "playback started without a server");
    CHILD_CHECK(failures, !playback.errorString().isEmpty(), "no playback error");
    CHILD_CHECK(failures, !playback.isRunning(), "playback running");
    playback.stopSoundOutput();
    CHILD_CHECK(failures, SoundCapture::inputDevices().isEmpty(), "inputs listed without a server");
    // The limit covers both failed starts and the device listing together, so none of them may
    // hang while looking for a server.
    CHILD_CHECK(failures, timer.elapsed() < 10000, "took %lld ms", qint64(timer.elapsed()));
    std::printf("capture error: %s\nplayback error: %s\n", capture.errorString().toUtf8().constData(),
                playback.errorString().toUtf8().constData());
    return failures == 0 ? 0 : 1;
}

// Child of the SoundServerDies test. The server is declared before the devices, so they are
// destroyed while its object still exists.
int soundServerDiesChild() {
    logEnabled = true;
    int failures = 0;
    PulseServer server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    EndlessDevices devices;
    SoundCapture& capture = devices.capture;
    SoundPlayback& playback = devices.playback;
    CHILD_CHECK(failures, capture.startSound(*SoundCapture::findInput("radio_in")), "%s",
                capture.errorString().toUtf8().constData());
    CHILD_CHECK(failures, playback.startSoundOutput(*SoundPlayback::findOutput("radio")), "%s",
                playback.errorString().toUtf8().constData());
    // Half a second with both devices running, so that the server goes away under live streams and
    // not during their start.
    processEventsFor(500);
    server.stop();
    // The result is not used: the checks that follow say which of the two is still running.
    processEventsUntil([&] { return !capture.isRunning() && !playback.isRunning(); }, 15000);
    CHILD_CHECK(failures, !capture.isRunning(), "capture still running");
    CHILD_CHECK(failures, !playback.isRunning(), "playback still running");
    CHILD_CHECK(failures, !capture.errorString().isEmpty(), "no capture error");
    CHILD_CHECK(failures, !playback.errorString().isEmpty(), "no playback error");
    std::printf("capture error: %s\nplayback error: %s\n", capture.errorString().toUtf8().constData(),
                playback.errorString().toUtf8().constData());
    // Stopping again after the devices have stopped by themselves must do no harm.
    capture.stopSound();
    playback.stopSoundOutput();
    return failures == 0 ? 0 : 1;
}

// Starts a server, lets it crash and starts the next in its folder, says where that one
// is, and dies without any clean-up of its own.
int soundServerAbandonedChild() {
    PulseServer server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    server.crash();
    if (!server.start(&error)) {
        std::fprintf(stderr, "after a crash: %s\n", error.c_str());
        return 1;
    }
    std::printf("folder %s\nserver %d\n", server.runtimeDir().c_str(), int(server.pid()));
    // SIGKILL leaves no chance to flush, and output to a pipe is buffered, so without this the
    // parent would never see the folder and the process number.
    std::fflush(stdout);
    // This signal cannot be caught, so no destructor or exit handler runs and the clean-up has to
    // come from elsewhere.
    kill(getpid(), SIGKILL);
    return 1;
}

namespace {

// Running: neither gone nor a zombie left for init to reap.
bool processRunning(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // A process that is gone has no stat file, so the read fails and it counts as not running.
    if (!std::getline(stat, text)) return false;
    // The name stands in brackets and may itself hold spaces or brackets, so the last one is
    // sought. In "812 (pulseaudio) Z 1" it is at 15 and the state letter at 17.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST(SoundServerCleanUp, AServerAndItsFolderGoWithATestKilledOutright) {
    if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
    const ChildResult child = runChild("sound-server-abandoned", QProcessEnvironment::systemEnvironment());
    char folder[512] = {};
    int pid = 0;
    // The output must begin with the folder line. At most 511 characters are read, which leaves
    // room for the closing zero in the buffer of 512.
    ASSERT_EQ(std::sscanf(child.output.c_str(), "folder %511s\nserver %d", folder, &pid), 2) << child.output;
    ASSERT_GT(pid, 1);
    EXPECT_NE(std::string(folder).find("/corvilux-pulse-"), std::string::npos) << folder;
    // The clean-up goes on after the child has died, so both the process and the folder are polled
    // for up to ten seconds.
    QElapsedTimer timer;
    timer.start();
    while ((processRunning(pid) || std::filesystem::exists(folder)) && timer.elapsed() < 10000) QThread::msleep(20);
    EXPECT_FALSE(processRunning(pid)) << "the server outlived its test";
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST(SoundWithoutServer, StartFailsWithAMessageAndStopsAreHarmless) {
    const ChildResult child = runChild("no-sound-server", QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // The child calls both stops with nothing running, and such a stop must log nothing.
    EXPECT_EQ(child.output.find("Stop Sound Input"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("Stop Sound Output"), std::string::npos) << child.output;
    // This line is logged even though the start fails, and it proves that the log reached the
    // output, so the two absences above mean something.
    EXPECT_NE(child.output.find("Start Sound Output"), std::string::npos) << child.output;
}

TEST(SoundServerDies, CaptureAndPlaybackStopWithAnError) {
    if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
    const ChildResult child = runChild("sound-server-dies", QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Each line must appear somewhere in the output; their order is not checked.
    for (const char* line : {"GO!", "Start Sound Output", "Stop Sound Input", "stopping AQ", "Stop Sound Output"}) {
        EXPECT_NE(child.output.find(line), std::string::npos) << line << "\n" << child.output;
    }
}

} // namespace
} // namespace corvilux::test
