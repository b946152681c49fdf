// The receiver without a window, as decode, listen and transmit's loopback share it: the Qt
// start-up of a command, the engine set up for receiving, blocks fed and messages handed on
// by the calling thread, a picture still arriving finished on silence, and a progress bar.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "platform/QtMainThreadPoster.h"

namespace corvilux::cli {

// Silence fed after the end of the input to finish a picture, at most: the inserted 2.15 s,
// the longest wait and start delay, a full level store and two blocks.
int64_t maximumCompletionSamples();

// The Qt a command needs: none (files only), the core (audio) or the GUI one (text drawing;
// the offscreen platform unless another was asked for). Qt's own warnings show only with
// --verbose, so a failure reads as the command's one line.
enum class QtNeeds { Nothing, Audio, Drawing };

class CommandQt {
public:
    explicit CommandQt(QtNeeds needs);
    CommandQt(const CommandQt&) = delete;
    CommandQt& operator=(const CommandQt&) = delete;
    ~CommandQt();

private:
    int argc_ = 1;
    char name_[9] = "corvilux";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// Ends the process without running Qt's audio teardown at exit (libpulse's thread can abort
// it), once everything has been stopped, saved and written.
[[noreturn]] void leave(int status);

struct ReceiverSetup {
    bool autoMode = true;         // a header sets the mode
    bool autoStart = true;        // a header starts a picture
    bool autoSave = true;         // a completed picture is saved (the engine's saveImage)
    std::optional<int32_t> mode;  // the mode to start in
    std::optional<double> skew;   // the line-clock factor, near 1
    ReceiverOptions options;      // the improvements beyond the plain receiver
    bool paintWhileReceiving = true; // off: a fine picture is painted once, at its end
};

// How posted messages reach the handler. Polled: drain() hands them on (the engine runs on
// this thread, or nothing waits in an event loop). EventLoop: also as soon as the Qt event
// loop of this thread runs (a worker thread runs the engine).
enum class Delivery { Polled, EventLoop };

class HeadlessReceiver {
public:
    using Handler = std::function<void(const EngineMessage&)>;

    HeadlessReceiver(const ReceiverSetup& setup, Delivery delivery, Handler handler);
    HeadlessReceiver(const HeadlessReceiver&) = delete;
    HeadlessReceiver& operator=(const HeadlessReceiver&) = delete;

    SSTVEngine& engine() { return *engine_; }

    // One block of kInputBlockSize samples through the receiver on this thread, then the
    // messages it posted.
    void feed(const int16_t* block);
    // The messages posted so far, to the handler.
    void drain();

    // A picture is under way: its header read, or it is being received or just completed
    // (and its save waits for the FSK ID that may follow).
    bool pictureUnderWay() const;
    // After the input has ended and no other thread runs the engine: the samples still
    // waiting in the input ring, then silence, until the picture under way is complete (and
    // saved, with Auto Save). Nothing when none is under way. afterBlock runs after each
    // block the receiver has taken. Returns the silence fed.
    int64_t finishOnSilence(const std::function<void()>& afterBlock = {});

private:
    MessageQueue queue_;
    std::unique_ptr<QtMainThreadPoster> loopPoster_;
    Handler handler_;
    std::unique_ptr<SSTVEngine> engine_;
};

// A progress bar on standard error, when that is a terminal and the whole takes at least
// minimumSeconds: "label [####......]  42%  12 / 30 s", redrawn at most ten times a second.
class ProgressBar {
public:
    ProgressBar(std::string label, double totalSeconds, double minimumSeconds);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar();

    void update(double seconds);
    // Removes the bar (before other output); the next update draws it again.
    void clear();

private:
    std::string label_;
    double total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace corvilux::cli
