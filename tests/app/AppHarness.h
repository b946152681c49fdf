// Running the application inside a test: offscreen, with its own settings file and
// folders, on the process's private sound server; and small helpers to drive it.
#pragma once

#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "screens/main/ViewController.h"
#include "support/ImagePsnr.h"

namespace corvilux {
class SpectrumView;
}

namespace corvilux::test {

// The process's sound: its private PulseAudio server when pulseaudio is installed,
// otherwise no server at all. Decided once, before Qt's first audio call.
bool soundServerRunning();
void ensureSound();

struct HarnessOptions {
    Idiom idiom = Idiom::Phone;
    bool landscape = false;
    int phoneWindowHeight = kPhoneWindowHeight;
    float systemVersion = 7.0f;
    QString settingsFile = QString(); // empty: a fresh file in the harness's folder
};

// One launch of the application through its delegate, torn down at the end of the test.
class AppHarness {
public:
    explicit AppHarness(const HarnessOptions& options = {});
    ~AppHarness();

    ViewController& vc() { return *delegate_->viewController(); }
    AppDelegate& delegate() { return *delegate_; }
    NavigationStack& window() { return *delegate_->window(); }
    UserDefaults& defaults() { return *defaults_; }
    QString folder() const { return dir_.path(); }
    QString documentsFolder() const { return dir_.path() + QStringLiteral("/Documents"); }
    QString picturesFolder() const { return dir_.path() + QStringLiteral("/Pictures"); }

private:
    QTemporaryDir dir_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<AppDelegate> delegate_;
};

// The application run as a second process ("--launch --verbose ARGS") in the home folder
// home, on this process's sound server unless env says otherwise. Once its start-up is
// done (its log's last start-up line), whileRunning runs (readLog gives the log so far),
// then the process is ended.
struct Launch {
    bool finished = false; // ended within the time allowed
    int exitCode = -1;     // -1 when it crashed or was killed
    std::string log;       // stdout and stderr
    bool has(const std::string& text) const { return log.find(text) != std::string::npos; }
};
enum class End { Terminate, Kill };
Launch launchApp(const QString& home, const QStringList& args, End end = End::Terminate,
                 const QProcessEnvironment& extraEnv = QProcessEnvironment(),
                 const std::function<void(const std::function<const std::string&()>& readLog)>& whileRunning =
                     nullptr);
inline bool has(const Launch& l, const std::string& text) { return l.has(text); }

// Processes events until pred holds or timeoutMs pass; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs);
void processEvents(int forMs = 0);

// Collects what the log writes to stderr while it lives (the log is switched on).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text(); // what was written so far
private:
    int savedFd_ = -1;
    std::string path_;
    bool wasEnabled_ = false;
};

// A picture with broad gradients and bands, as an opaque QImage.
QImage testPicture(int width, int height);

// A tone of hz at amplitude (of full scale), as the capture hands it on.
std::vector<int16_t> tone(double hz, double amplitude, int count);

// The waterfall of a picture coming in: the tones sweep the video band over a sync line.
void fillWaterfall(SpectrumView& spectrum);

// Fills the canvas with picture (cropped to the canvas), under the painter lock.
void paintIntoCanvas(SSTVEngine& engine, const QImage& picture);

} // namespace corvilux::test
