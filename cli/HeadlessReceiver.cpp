// The receiver without a window, its Qt start-up and its progress bar.
#include "cli/HeadlessReceiver.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/Log.h"
#include "common/SampleRate.h"

namespace corvilux::cli {
namespace {

constexpr int16_t kSilentBlock[kInputBlockSize]{};

void qtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg || logEnabled.load())
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int64_t maximumCompletionSamples() {
    return 95000 + 50000 + 110000 + static_cast<int64_t>(kLevelStoreSize * kSamplesPerLevel) + 2 * kInputBlockSize;
}

CommandQt::CommandQt(QtNeeds needs) {
    if (needs == QtNeeds::Drawing && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(qtMessage);
    if (QCoreApplication::instance() != nullptr) return;
    if (needs == QtNeeds::Drawing) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    else if (needs == QtNeeds::Audio) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
}

CommandQt::~CommandQt() = default;

void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

HeadlessReceiver::HeadlessReceiver(const ReceiverSetup& setup, Delivery delivery, Handler handler)
    : handler_(std::move(handler)) {
    MainThreadPoster* poster = &queue_;
    if (delivery == Delivery::EventLoop) {
        loopPoster_ = std::make_unique<QtMainThreadPoster>(handler_);
        poster = loopPoster_.get();
    }
    engine_ = std::make_unique<SSTVEngine>(*poster);
    SSTVEngine& e = *engine_;
    e.InitSSTVStuff();
    e.receiver().setAutoType(setup.autoMode);
    e.receiver().setAutoStart(setup.autoStart);
    e.receiver().setAutoSave(setup.autoSave);
    e.receiver().setOptions(setup.options);
    e.receiver().setPaintWhileReceiving(setup.paintWhileReceiving);
    if (setup.mode) e.setVISCode(*setup.mode);
    if (setup.skew) e.setSSTVSkew(*setup.skew);
}

void HeadlessReceiver::feed(const int16_t* block) {
    engine_->SSTVDemod(kInputBlockSize, block);
    drain();
}

void HeadlessReceiver::drain() {
    if (loopPoster_) {
        loopPoster_->drain();
        return;
    }
    EngineMessage m;
    while (queue_.pop(m)) {
        if (handler_) handler_(m);
    }
}

bool HeadlessReceiver::pictureUnderWay() const {
    const int32_t s = engine_->receiver().decodeState();
    return s == kDecodeHeaderRead || s == kDecodePictureStart || s == kDecodeReceiving ||
           s == kDecodePictureComplete || s == kDecodeDone || engine_->receiver().saveHeld();
}

int64_t HeadlessReceiver::finishOnSilence(const std::function<void()>& afterBlock) {
    SSTVEngine& e = *engine_;
    // Through the input ring, as capture would deliver the quiet that follows: what is still
    // waiting there goes first.
    auto takeWaiting = [&] {
        while (waitingSamples(e.receiver().inputRing()) >= kInputBlockSize) {
            e.workerPass();
            drain();
            if (afterBlock) afterBlock();
        }
    };
    takeWaiting();
    const int64_t most = maximumCompletionSamples();
    int64_t fed = 0;
    for (; pictureUnderWay() && fed < most; fed += kInputBlockSize) {
        soundInputCallback(e.receiver().inputRing(), kSilentBlock, kInputBlockSize);
        takeWaiting();
    }
    return fed;
}

ProgressBar::ProgressBar(std::string label, double totalSeconds, double minimumSeconds)
    : label_(std::move(label)), total_(totalSeconds),
      shown_(totalSeconds > 0 && totalSeconds >= minimumSeconds && ::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::update(double seconds) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 30;
    const double fraction = std::clamp(seconds / total_, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3d%%  %.0f / %.0f s ", label_.c_str(), bar.c_str(),
                 static_cast<int>(fraction * 100), std::max(seconds, 0.0), total_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace corvilux::cli
