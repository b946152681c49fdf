// The canvas view and its controls through the widgets: slider arithmetic, drags with
// the mouse and with touches, the "Center" buttons, repainting on a change of mode, and
// the mode's cut-out of the canvas.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cstring>
#include <random>

#include "AppHarness.h"
#include "receiver/Adjustments.h"
#include "receiver/LinePainter.h"
#include "screens/Controls.h"
#include "screens/main/SSTVView.h"
#include "support/EngineProbe.h"

namespace corvilux::test {
namespace {

// Moves the slider as a user does: through its handle, which reports the change.
void moveSlider(FloatSlider* slider, float value, int stepsPerUnit) {
    slider->handle()->setValue(int(std::lround(double(value) * stepsPerUnit)));
}

// A picture's worth of levels in the store, as after a reception; the worker is held.
struct StoredPicture {
    explicit StoredPicture(ViewController& vc) : engine(vc.engine()) {
        engine.receiver().setHoldReceiver(true);
        std::mt19937 random(7);
        for (int i = 0; i < kLevelStoreSize; ++i) ReceiverProbe::state(engine).levelStore[i] = uint8_t((i / 700 * 37 + random() % 9) & 0xFF);
        ReceiverProbe::state(engine).oldSampCounter.store(kLevelStoreSize);
    }
    ~StoredPicture() { engine.receiver().setHoldReceiver(false); }
    SSTVEngine& engine;
};

// The painter carries the colour differences of its last line from call to call.
struct PainterState {
    float red[640];
    float blue[640];
};

PainterState painterState(SSTVEngine& e) {
    std::lock_guard<std::mutex> lock(e.receiver().canvas().painterLock);
    PainterState s;
    std::memcpy(s.red, e.receiver().canvas().redDiffLine, sizeof s.red);
    std::memcpy(s.blue, e.receiver().canvas().blueDiffLine, sizeof s.blue);
    return s;
}

// The canvas as the painter leaves a cleared one for the current mode, offset and skew,
// starting from the colour differences before.
std::vector<uint8_t> expectedCanvas(SSTVEngine& e, const PainterState& before) {
    auto canvas = std::make_unique<Canvas>();
    ClearSSTVScreen(*canvas);
    std::memcpy(canvas->redDiffLine, before.red, sizeof before.red);
    std::memcpy(canvas->blueDiffLine, before.blue, sizeof before.blue);
    const int32_t code = e.visCode();
    const SSTVMode& m = e.sstvModes()[size_t(code)];
    paintLines(*canvas, e.receiver().levelStore(), m,
               {e.receiver().oldSampCounter(), 0, m.numLines, e.receiver().sstvOffset(), e.sstvSkew()});
    return {canvas->pixels, canvas->pixels + kCanvasBytes};
}

bool canvasIs(SSTVEngine& e, const std::vector<uint8_t>& expected) {
    std::lock_guard<std::mutex> lock(e.receiver().canvas().painterLock);
    return std::memcmp(e.receiver().canvas().pixels, expected.data(), kCanvasBytes) == 0;
}

// Counts the canvas view's paint events.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void mouseDrag(QWidget* view, QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), button, button, modifiers);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, button, modifiers);
    QCoreApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), button, Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(view, &release);
}

TEST(Adjustments, SliderArithmeticThroughTheSliders) {
    struct Case {
        Idiom idiom;
        int32_t visCode;
        float phase;
        float skew;
        int32_t offset;
        double sstvSkew;
    };
    const Case cases[] = {
        {Idiom::Phone, 44, 500, 200, 446, 0.98},    // Martin M1, 446.446 ms
        {Idiom::Phone, 8, 500, 0, 150, 1.0},        // Robot 36C
        {Idiom::Tablet, 76, -1100, -100, -2310, 1.01}, // Scottie DX
        {Idiom::Tablet, 44, 0, 100, 0, 0.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visCode);
        AppHarness app({.idiom = c.idiom});
        ViewController& vc = app.vc();
        vc.setSSTVMode(c.visCode);
        moveSlider(vc.sstvPhaseSlider, c.phase, 2);
        moveSlider(vc.sstvSkewSlider, c.skew, 20);
        EXPECT_EQ(vc.sstvPhaseSlider->value(), c.phase);
        EXPECT_EQ(vc.sstvSkewSlider->value(), c.skew);
        EXPECT_EQ(vc.engine().receiver().sstvOffset(), c.offset);
        EXPECT_EQ(vc.engine().sstvSkew(), c.sstvSkew);
    }
}

TEST(Adjustments, MouseDragsMovePhaseAndSkew) {
    AppHarness app;
    ViewController& vc = app.vc();
    SSTVView* view = vc.theSSTVView;
    vc.sstvPhaseSlider->setValue(100);
    vc.sstvSkewSlider->setValue(10);

    // Left button: one finger, 10 points right lowers the phase by 20.
    mouseDrag(view, {50, 50}, {60, 50}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 80.0f);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 10.0f);
    // Right button, or Ctrl with the left: two fingers, 10 points down raises skew by 0.5.
    mouseDrag(view, {50, 50}, {50, 60}, Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 10.5f);
    mouseDrag(view, {50, 60}, {50, 70}, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 11.0f);
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 80.0f);
    EXPECT_EQ(vc.engine().sstvSkew(), double(10000.0f - 11.0f) / 10000);
    // Positions are in the parent's coordinates.
    EXPECT_EQ(lastTouchX, 50 + view->x());
    EXPECT_EQ(lastTouchY, 70 + view->y());

    // A drag cannot push a slider past its end.
    vc.sstvPhaseSlider->setValue(-1090);
    mouseDrag(view, {10, 50}, {100, 50}, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(vc.sstvPhaseSlider->value(), -1100.0f);
}

TEST(Adjustments, TouchDragsCountTheirFingers) {
    AppHarness app;
    ViewController& vc = app.vc();
    StoredPicture stored(vc);
    SSTVView* view = vc.theSSTVView;
    QPointingDevice* screen = QTest::createTouchDevice();
    PaintCounter counter;
    view->installEventFilter(&counter);

    auto drag = [&](int fingers, QPoint delta) {
        auto begin = QTest::touchEvent(view, screen);
        for (int i = 0; i < fingers; ++i) begin.press(i, QPoint(40 + 30 * i, 40));
        begin.commit();
        auto move = QTest::touchEvent(view, screen);
        for (int i = 0; i < fingers; ++i) move.move(i, QPoint(40 + 30 * i, 40) + delta);
        move.commit();
        auto end = QTest::touchEvent(view, screen);
        for (int i = 0; i < fingers; ++i) end.release(i, QPoint(40 + 30 * i, 40) + delta);
        end.commit();
    };
    drag(1, {10, 0});
    EXPECT_EQ(vc.sstvPhaseSlider->value(), -20.0f);
    drag(2, {0, 10});
    EXPECT_EQ(vc.sstvSkewSlider->value(), 0.5f);

    // Three fingers change nothing but still paint the picture again.
    vc.ClearSSTVScreen();
    const PainterState before = painterState(vc.engine());
    counter.paints = 0;
    drag(3, {10, 10});
    processEvents(50);
    EXPECT_EQ(vc.sstvPhaseSlider->value(), -20.0f);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 0.5f);
    EXPECT_TRUE(canvasIs(vc.engine(), expectedCanvas(vc.engine(), before)));
    EXPECT_GE(counter.paints, 1);
}

TEST(Adjustments, CenterButtonsAndModeChangeRepaintTheStoredPicture) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    StoredPicture stored(vc);
    PaintCounter counter;
    vc.theSSTVView->installEventFilter(&counter);

    vc.setSSTVMode(44); // Martin M1
    moveSlider(vc.sstvPhaseSlider, 300, 2);
    vc.ClearSSTVScreen();
    PainterState before = painterState(vc.engine());
    moveSlider(vc.sstvSkewSlider, 40, 20);
    EXPECT_TRUE(canvasIs(vc.engine(), expectedCanvas(vc.engine(), before)));

    // After Stop the same levels stay adjustable; a mode change paints them in the new mode.
    vc.stopButton(nullptr);
    vc.ClearSSTVScreen();
    before = painterState(vc.engine());
    counter.paints = 0;
    vc.setSSTVMode(8); // Robot 36C
    processEvents(50);
    EXPECT_GE(counter.paints, 1);
    EXPECT_TRUE(canvasIs(vc.engine(), expectedCanvas(vc.engine(), before)));

    vc.ClearSSTVScreen();
    before = painterState(vc.engine());
    vc.zeroPhaseCenterButton->click();
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 0.0f);
    EXPECT_EQ(vc.engine().receiver().sstvOffset(), 0);
    EXPECT_EQ(vc.engine().sstvSkew(), skewFromSlider(40));
    EXPECT_TRUE(canvasIs(vc.engine(), expectedCanvas(vc.engine(), before)));
    vc.ClearSSTVScreen();
    before = painterState(vc.engine());
    vc.zeroSkewCenterButton->click();
    EXPECT_EQ(vc.sstvSkewSlider->value(), 0.0f);
    EXPECT_EQ(vc.engine().sstvSkew(), 1.0);
    EXPECT_TRUE(canvasIs(vc.engine(), expectedCanvas(vc.engine(), before)));
}

TEST(Adjustments, TheViewShowsTheModesCutOutScaledToFill) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    vc.engine().receiver().setHoldReceiver(true);
    // Green inside the 320 x 256 rectangle, red beyond it.
    QImage canvas(canvasWidth, canvasHeight, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 320; ++x) canvas.setPixel(x, y, qRgb(0, 200, 0));
    paintIntoCanvas(vc.engine(), canvas);

    vc.setSSTVMode(2); // B&W 8 sec: a 160 x 120 picture in a 320 x 256 cut-out
    EXPECT_EQ(vc.theSSTVView->shownPicture().size(), QSize(320, 256));
    const QImage shown = vc.theSSTVView->grab().toImage();
    EXPECT_EQ(shown.size(), vc.theSSTVView->size() * shown.devicePixelRatio());
    for (QPoint p : {QPoint(2, 2), QPoint(shown.width() - 3, shown.height() - 3), QPoint(shown.width() / 2, 5)})
        EXPECT_EQ(QColor(shown.pixel(p)).red(), 0) << p.x() << "," << p.y();

    vc.setSSTVMode(94); // PD 290: the whole canvas
    EXPECT_EQ(vc.theSSTVView->shownPicture().size(), QSize(800, 616));
    const QImage whole = vc.theSSTVView->grab().toImage();
    EXPECT_GT(QColor(whole.pixel(whole.width() - 3, whole.height() - 3)).red(), 200);
    vc.engine().receiver().setHoldReceiver(false);
}

} // namespace
} // namespace corvilux::test
