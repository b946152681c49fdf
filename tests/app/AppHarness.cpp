// The test harness: sound choice, launches through the delegate, log capture, pictures.
#include "AppHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/Log.h"
#include "common/SampleRate.h"
#include "receiver/Canvas.h"
#include "screens/desktop/SpectrumView.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

// Runs the application for tests, either in this process through its delegate or as a child
// process whose merged output is polled until start-up shows in it. Both ways settle the sound
// choice first, and that choice is kept here for the rest of the process. The waiting helpers keep
// Qt's events moving while a test waits, because queued work and deletions need it. The remaining
// helpers make input a test can predict: pictures, tones, a filled canvas and waterfall, and the
// captured log.
int soundChoice = 0; // 0 undecided, 1 private server, 2 none

} // namespace

// Later calls return at the first check, so the choice can't change mid-process. A server that is
// installed but fails to start ends in the same no-server state as one that is missing.
void ensureSound() {
    if (soundChoice != 0) return;
    if (PulseServer::available()) {
        std::string error;
        if (PulseServer::shared(&error) != nullptr) {
            soundChoice = 1;
            return;
        }
        std::fprintf(stderr, "no private sound server: %s\n", error.c_str());
    }
    useNoSoundServer();
    soundChoice = 2;
}

bool soundServerRunning() {
    ensureSound();
    return soundChoice == 1;
}

AppHarness::AppHarness(const HarnessOptions& options) {
    ensureSound();
    QDir().mkpath(documentsFolder());
    LaunchOptions launch;
    launch.idiom = options.idiom;
    launch.landscape = options.landscape;
    launch.phoneWindowHeight = options.phoneWindowHeight;
    launch.systemVersion = options.systemVersion;
    // Two harnesses given the same settingsFile share settings; without one, the file goes away
    // with dir_.
    defaults_ = std::make_unique<UserDefaults>(options.settingsFile.isEmpty()
                                                   ? dir_.path() + QStringLiteral("/settings.conf")
                                                   : options.settingsFile);
    // The harness keeps ownership: defaults_ is declared before delegate_, so it outlives the
    // delegate that gets this pointer.
    launch.defaults = defaults_.get();
    launch.documentsFolder = documentsFolder();
    launch.picturesFolder = picturesFolder();
    delegate_ = makeAppDelegate(launch);
    delegate_->didFinishLaunchingWithOptions();
    processEvents();
}

AppHarness::~AppHarness() {
    // The delegate goes while its settings and folders still exist; the pass after it delivers the
    // deletions it queued.
    delegate_.reset();
    processEvents();
}

Launch launchApp(const QString& home, const QStringList& args, End end, const QProcessEnvironment& extraEnv,
                 const std::function<void(const std::function<const std::string&()>& readLog)>& whileRunning) {
    ensureSound(); // the child uses this process's sound server, or none
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    // Inserted last so that a caller's value replaces the ones set above.
    for (const QString& key : extraEnv.keys()) env.insert(key, extraEnv.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same test binary; its main hands over to the application when the first
    // argument is --launch.
    child.start(QCoreApplication::applicationFilePath(), QStringList{"--launch", "--verbose"} + args);
    Launch result;
    std::string out;
    auto readSome = [&] {
        child.waitForReadyRead(50);
        out += child.readAll().toStdString();
    };
    // The rating prompt's last value is the last line of a launch; the desktop window,
    // without one, says so itself.
    const bool up = waitUntil(
        [&] {
            // Reading comes first so the search sees the newest output; a child that exits early
            // ends the wait too.
            readSome();
            return out.find("lastReminded") != std::string::npos || out.find("desktop window ") != std::string::npos ||
                   child.state() == QProcess::NotRunning;
        },
        60000);
    if (up && child.state() == QProcess::Running) {
        if (whileRunning) whileRunning([&]() -> const std::string& {
            readSome();
            return out;
        });
        readSome();
        if (end == End::Terminate)
            child.terminate(); // SIGTERM
        else
            child.kill();
    }
    // finished stays false when the child overran these 30 s, even though the kill below then ends
    // it.
    result.finished = child.waitForFinished(30000);
    if (!result.finished) {
        child.kill();
        child.waitForFinished();
    }
    out += child.readAll().toStdString();
    result.log = out;
    result.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return result;
}

void processEvents(int forMs) {
    QDeadlineTimer deadline(forMs);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deleteLater deletions pending when no event loop is running, so
        // they are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (forMs > 0) QThread::msleep(5);
    } while (!deadline.hasExpired());
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // One last check, since pred may have come true after the loop tested it.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

LogCapture::LogCapture() {
    char name[] = "/tmp/corvilux-log-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    // Text buffered earlier still belongs to the old stderr, so it is flushed before descriptor 2
    // changes.
    std::fflush(stderr);
    savedFd_ = dup(2);
    dup2(fd, 2);
    close(fd);
    wasEnabled_ = logEnabled.exchange(true);
}

LogCapture::~LogCapture() {
    logEnabled.store(wasEnabled_);
    std::fflush(stderr);
    dup2(savedFd_, 2);
    close(savedFd_);
    unlink(path_.c_str());
}

std::string LogCapture::text() {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QImage testPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // With width 320, x = 79 gives 316 / 320 = band 0 and x = 80 gives band 1, where r is
            // 255 * 80 / 320 = 63.
            const int band = (x * 4) / width; // four broad vertical bands
            const int r = band == 0 ? 230 : (255 * x) / width;
            const int g = (255 * y) / height;
            const int b = band == 2 ? 40 : 255 - (255 * y) / height;
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

void paintIntoCanvas(SSTVEngine& engine, const QImage& picture) {
    const QImage p = picture.convertToFormat(QImage::Format_RGB32);
    std::lock_guard<std::mutex> lock(engine.receiver().canvas().painterLock);
    for (int y = 0; y < std::min<int>(p.height(), canvasHeight); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(p.constScanLine(y));
        uint8_t* row = engine.receiver().canvas().pixels + size_t(y) * kCanvasBytesPerRow;
        for (int x = 0; x < std::min<int>(p.width(), canvasWidth); ++x) {
            // Four bytes a pixel, alpha first, then red, green and blue.
            row[x * 4 + 0] = 255;
            row[x * 4 + 1] = uint8_t(qRed(line[x]));
            row[x * 4 + 2] = uint8_t(qGreen(line[x]));
            row[x * 4 + 3] = uint8_t(qBlue(line[x]));
        }
    }
}

std::vector<int16_t> tone(double hz, double amplitude, int count) {
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[size_t(i)] = int16_t(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / kSampleRateHz)));
    return samples;
}

void fillWaterfall(SpectrumView& spectrum) {
    for (int frame = 0; frame < SpectrumView::kWaterfallRows; ++frame) {
        // Frame 0 gives 1500 Hz, frame 99 gives 2292 Hz and frame 100 is back at 1500 Hz.
        const std::vector<int16_t> a = tone(1500.0 + (8 * frame) % 800, 0.2, 2205);
        const std::vector<int16_t> b = tone(1200.0, 0.05, 2205);
        spectrum.ring().push(a.data(), int32_t(a.size()));
        spectrum.ring().push(b.data(), int32_t(b.size()));
        spectrum.refresh();
    }
}

} // namespace corvilux::test
