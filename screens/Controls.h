// Controls the screens share: a slider with a floating-point value, an on/off switch.
#pragma once

#include <QAbstractButton>
#include <QProgressBar>
#include <QWidget>

class QSlider;

namespace corvilux {

// A horizontal slider whose value is a float within [minimum, maximum]. Setting the value
// in code reports nothing; a user's move reports every intermediate value through
// valueChanged. The handle moves in steps of 1 / stepsPerUnit.
class FloatSlider : public QWidget {
    Q_OBJECT
public:
    FloatSlider(float minimum, float maximum, int stepsPerUnit, QWidget* parent = nullptr);

    float value() const { return value_; }
    float minimum() const { return minimum_; }
    float maximum() const { return maximum_; }
    // Keeps the value within the range (NaN becomes the minimum), stores it exactly.
    void setValue(float value);
    void setRange(float minimum, float maximum);

    QSlider* handle() const { return slider_; }

signals:
    void valueChanged(float value);

private:
    void showValue();

    QSlider* slider_;
    float minimum_;
    float maximum_;
    int stepsPerUnit_;
    float value_;
    bool showing_ = false;
};

// A progress bar drawn as a thin bar along the top of its frame (9 points high), as
// level meters are; the frame may be taller.
class LevelBar : public QProgressBar {
    Q_OBJECT
public:
    explicit LevelBar(QWidget* parent = nullptr);
    static constexpr int kBarHeight = 9;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An on/off switch, sized by itself (51 x 31 points). A tap toggles it and emits clicked().
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    bool isOn() const { return isChecked(); }
    void setOn(bool on) { setChecked(on); }
    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvilux
