// The float slider and the switch.
#include "screens/Controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>

#include <cmath>

namespace corvilux {

// A float range is carried by an integer QSlider whose positions are the value times
// stepsPerUnit_. The exact float lives in value_, and the handle shows the nearest step. Values
// set in code run from setRange() through setValue() to showValue(), with showing_ raised around
// each write to the slider so that its signal is ignored. A user's move runs the other way,
// through the connected lambda, which updates value_ and emits valueChanged. The level bar and the
// switch keep no fields of their own and paint from the state of their Qt base classes.
FloatSlider::FloatSlider(float minimum, float maximum, int stepsPerUnit, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum), stepsPerUnit_(stepsPerUnit < 1 ? 1 : stepsPerUnit),
      value_(minimum <= 0 && maximum >= 0 ? 0.0f : minimum) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setTracking(true);
    layout->addWidget(slider_);
    // Needs slider_ to exist, and also places the handle at the starting value.
    setRange(minimum, maximum);
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        if (showing_) return;
        value_ = static_cast<float>(position) / static_cast<float>(stepsPerUnit_);
        // The ends of the integer range are rounded, so a position can lie just outside the
        // limits: a maximum of 0.96 at 10 steps gives position 10, read back as 1.0 and cut to
        // 0.96.
        if (value_ < minimum_) value_ = minimum_;
        if (value_ > maximum_) value_ = maximum_;
        emit valueChanged(value_);
    });
}

void FloatSlider::setRange(float minimum, float maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    // Narrowing the range can make QSlider move its handle and signal; unguarded, that would
    // replace value_ with a rounded step.
    showing_ = true;
    slider_->setRange(static_cast<int>(std::lround(minimum * stepsPerUnit_)),
                      static_cast<int>(std::lround(maximum * stepsPerUnit_)));
    showing_ = false;
    setValue(value_);
}

void FloatSlider::setValue(float value) {
    // NaN fails both comparisons below, so it would pass them and reach the rounding.
    if (std::isnan(value)) value = minimum_;
    if (value < minimum_) value = minimum_;
    if (value > maximum_) value = maximum_;
    value_ = value;
    showValue();
}

void FloatSlider::showValue() {
    showing_ = true;
    // Only the handle is rounded: 0.333 at 10 steps shows at position 3 while value_ stays 0.333.
    slider_->setValue(static_cast<int>(std::lround(static_cast<double>(value_) * stepsPerUnit_)));
    showing_ = false;
}

LevelBar::LevelBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, width() - 1.0, qMin(kBarHeight, height()) - 1.0);
    const qreal radius = track.height() / 2;
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(track, radius, radius);
    const int span = maximum() - minimum();
    // An empty range draws the bare track, as does a value below the minimum.
    const qreal fraction = span > 0 ? qreal(value() - minimum()) / span : 0;
    if (fraction > 0) {
        QRectF filled = track;
        // Never narrower than it is high, so the ends stay round: 2% of a 99 wide, 8 high track is
        // drawn 8 wide, not 1.98.
        filled.setWidth(qMax(track.height(), track.width() * fraction));
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawRoundedRect(filled, radius, radius);
    }
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    resize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const QColor on = QColor(76, 217, 100);
    const QColor off = palette().color(QPalette::Mid);
    p.setPen(QPen(isChecked() ? on.darker(115) : off.darker(120), 1));
    p.setBrush(isChecked() ? on : palette().color(QPalette::Base));
    p.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 2;
    // At 51 x 31 the track is 49 x 29 and the knob 27, so x is 2 when off and 22 when on.
    const qreal x = isChecked() ? track.right() - knob - 1 : track.left() + 1;
    p.setPen(QPen(off.darker(130), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

} // namespace corvilux
