// ON AIR: a red label with the transmission's progress and the time still to go, shown
// only while the transmitter is keyed. The progress is what playback has taken of the
// transmission's planned length.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace corvilux {

class ViewController;

class OnAirIndicator : public QWidget {
    Q_OBJECT
public:
    // compact: one line for the status bar; otherwise the label above the bar (side panel).
    OnAirIndicator(ViewController& controller, bool compact, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* remainingLabel() const { return remaining_; }
    // Seconds still to send, and the part sent (0 to 1), as last shown.
    double secondsLeft() const { return secondsLeft_; }
    double fractionSent() const { return fraction_; }

    static constexpr int kRefreshMs = 200;

    // Reads the transmitter's position now.
    void refresh();

private:
    void followState();

    ViewController& controller_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* remaining_ = nullptr;
    QTimer* timer_ = nullptr;
    double totalSeconds_ = 0.0;
    double secondsLeft_ = 0.0;
    double fraction_ = 0.0;
};

} // namespace corvilux
