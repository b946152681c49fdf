// The on-air indicator: follows the transmit state, reads the played position on a timer.
#include "screens/desktop/OnAirIndicator.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>

#include "common/SampleRate.h"
#include "screens/desktop/DesktopTransmit.h"
#include "screens/main/ViewController.h"

namespace corvilux {

OnAirIndicator::OnAirIndicator(ViewController& controller, bool compact, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    label_ = new QLabel(QStringLiteral("ON AIR"), this);
    label_->setAlignment(Qt::AlignCenter);
    // Red whatever the palette: it has to be seen from across the shack.
    label_->setStyleSheet(compact ? QStringLiteral("QLabel { background: #d00000; color: white; font-weight: bold; "
                                                   "padding: 1px 6px; border-radius: 3px; }")
                                  : QStringLiteral("QLabel { background: #d00000; color: white; font-weight: bold; "
                                                   "font-size: 18pt; padding: 4px; border-radius: 4px; }"));
    label_->setToolTip(QStringLiteral("The transmitter is keyed; Esc stops it"));
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setToolTip(QStringLiteral("How much of the picture has been sent"));
    remaining_ = new QLabel(this);
    remaining_->setToolTip(QStringLiteral("Time until the transmission ends"));
    QBoxLayout* layout = compact ? static_cast<QBoxLayout*>(new QHBoxLayout(this)) : new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    if (compact) {
        bar_->setFixedWidth(120);
        bar_->setFixedHeight(12);
        layout->addWidget(bar_);
        layout->addWidget(remaining_);
    } else {
        auto* row = new QHBoxLayout;
        row->addWidget(bar_, 1);
        row->addWidget(remaining_);
        layout->addLayout(row);
    }
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &OnAirIndicator::refresh);
    connect(&controller_, &ViewController::statesChanged, this, &OnAirIndicator::followState);
    setVisible(false);
    followState();
}

void OnAirIndicator::followState() {
    const bool onAir = controller_.transmitState() == TransmitState::Transmitting;
    if (onAir && !timer_->isActive()) {
        // The transmission's length with the values it was started with.
        totalSeconds_ = controller_.engine().transmitter().transmissionSeconds();
        timer_->start();
    } else if (!onAir) {
        timer_->stop();
    }
    refresh();
    setVisible(onAir);
}

void OnAirIndicator::refresh() {
    const int32_t played = controller_.engine().transmitter().outputRing().samplesPlayed.load(std::memory_order_acquire);
    const double playedSeconds = static_cast<double>(played) / kSampleRateHz;
    secondsLeft_ = std::max(0.0, totalSeconds_ - playedSeconds);
    fraction_ = totalSeconds_ > 0.0 ? std::clamp(playedSeconds / totalSeconds_, 0.0, 1.0) : 0.0;
    bar_->setValue(static_cast<int>(fraction_ * 1000));
    remaining_->setText(QStringLiteral("%1 left").arg(DesktopTransmit::durationText(secondsLeft_)));
}

} // namespace corvilux
