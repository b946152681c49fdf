// The main screen's controls for the phone and the tablet, their frames in each
// orientation, the navigation bar's buttons and the phone's bottom toolbar.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include "common/Log.h"
#include "receiver/Adjustments.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/RouteView.h"
#include "screens/main/SSTVView.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

// The handle of the skew slider moves in 0.05 steps, the amount a drag changes it by
// per point; the phase slider's in 0.5 steps.
constexpr int kSkewStepsPerUnit = 20;
constexpr int kPhaseStepsPerUnit = 2;
constexpr int kPhoneBottomToolbarMinHeight = 504; // points of root view
constexpr int kToolbarHeight = 44;

QByteArray describe(const QWidget* w) {
    const QRect g = w->geometry();
    return QStringLiteral("<%1: %2; frame = (%3 %4; %5 %6)>")
        .arg(QString::fromLatin1(w->metaObject()->className()))
        .arg(quintptr(w), 0, 16)
        .arg(g.x())
        .arg(g.y())
        .arg(g.width())
        .arg(g.height())
        .toLocal8Bit();
}

QLabel* caption(const QString& text, const QRect& frame, QWidget* parent, bool whiteOnBlack) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    if (whiteOnBlack) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        p.setColor(QPalette::Window, Qt::black);
        label->setPalette(p);
        label->setAutoFillBackground(true);
    }
    return label;
}

QIcon lightInfoIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("i"));
    return QIcon(pm);
}

QWidget* makeToolbar(QWidget* parent, const QList<QToolButton*>& buttons) {
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true); // opaque
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    for (QToolButton* b : buttons) {
        b->setParent(bar);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(b);
    }
    return bar;
}

} // namespace

// ---- The root view ----

View::View(ViewController* controller, QWidget* parent) : QWidget(parent), controller_(controller) {}

void View::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    controller_->layoutPass();
}

void View::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) controller_->viewWillAppear(false);
}

void ViewController::myloadView() {
    theViewController = this;
    theView = new View(this);
    theView->resize(isPad() ? QSize(768, 1024 - NavigationStack::kBarHeight)
                            : QSize(320, kPhoneBottomToolbarMinHeight));
    sstvLog("loadView %s", describe(theView).constData());
    sstvLog("%s", environment_.documentsFolder.toLocal8Bit().constData());
}

// ---- Phone ----

void ViewController::createPhoneUI() {
    engine_->receiver().setIsPad(false);
    myloadView();
    QPalette black = theView->palette();
    black.setColor(QPalette::Window, Qt::black);
    theView->setPalette(black);
    theView->setAutoFillBackground(true);

    theSSTVView = new SSTVView(theView);
    theSSTVView->setGeometry(0, 30, 320, 256);
    sstvLog("%s", describe(theSSTVView).constData());

    label1 = caption(QStringLiteral("Phase:"), QRect(10, 290, 100, 20), theView, true);
    sstvPhaseSlider = new FloatSlider(kPhaseSliderRange.minimum, kPhaseSliderRange.maximum, kPhaseStepsPerUnit, theView);
    sstvPhaseSlider->setGeometry(10, 310, 290, 20);
    connect(sstvPhaseSlider, &FloatSlider::valueChanged, this, [this] { readControls(sstvPhaseSlider); });

    label2 = caption(QStringLiteral("Skew:"), QRect(10, 340, 100, 20), theView, true);
    sstvSkewSlider = new FloatSlider(kPhoneSkewSliderRange.minimum, kPhoneSkewSliderRange.maximum, kSkewStepsPerUnit, theView);
    sstvSkewSlider->setGeometry(10, 360, 290, 20);
    connect(sstvSkewSlider, &FloatSlider::valueChanged, this, [this] { readControls(sstvSkewSlider); });

    volumeProgress = new LevelBar(theView);
    volumeProgress->setRange(0, kVolumeSteps);
    volumeProgress->setValue(0);
    volumeProgress->setTextVisible(false);
    volumeProgress->setGeometry(10, 10, 290, 30);

    statusLabel = caption(QString(), QRect(40, 393, 270, 20), theView, true);
    QFont small = statusLabel->font();
    small.setPixelSize(12);
    statusLabel->setFont(small);

    if (!hasBottomToolbar) {
        infoButton = new QToolButton(theView);
        infoButton->setAutoRaise(true);
        infoButton->setIcon(lightInfoIcon());
        infoButton->setIconSize(QSize(16, 16));
        infoButton->setGeometry(10, 395, 16, 16);
        infoButton->setToolTip(QStringLiteral("Setup"));
        connect(infoButton, &QToolButton::clicked, this, [this] { infoButtonPressed(infoButton); });
    }
    startUpSequence();
}

void ViewController::addiPhoneToolbarButtons() {
    sstvLog("addiPhoneToolbarButtons systemVersion %g", double(systemVersion));
    const int width = systemVersion >= 7.0f ? 180 : 215;
    startStopBarButton = makeBarButton(QStringLiteral("Start"));
    auto* save = makeBarButton(QStringLiteral("Save"));
    auto* view = makeBarButton(QStringLiteral("View"));
    txRxBarButton = makeBarButton(QStringLiteral("Tx"));
    connect(startStopBarButton, &QToolButton::clicked, this, [this] { startStopButton(startStopBarButton); });
    connect(save, &QToolButton::clicked, this, [this, save] { saveImageButton(save); });
    connect(view, &QToolButton::clicked, this, [this, view] { fileButton(view); });
    connect(txRxBarButton, &QToolButton::clicked, this, [this] { txRxButton(txRxBarButton); });
    navigationToolbar = makeToolbar(theView, {startStopBarButton.data(), save, view, txRxBarButton.data()});
    navigationToolbar->setFixedSize(width, kToolbarHeight); // clips what does not fit

    modeBarButton = makeBarButton(QStringLiteral("Mode"));
    connect(modeBarButton, &QToolButton::clicked, this, [this] { modeButton(modeBarButton); });
    NavigationStack::setLeftItems(theView, {modeBarButton.data()});
    NavigationStack::setRightItems(theView, {navigationToolbar.data()});
    enableDisableTxButton();
}

void ViewController::positionViewsPortaitiPhone() {
    sstvLog("positionViewsPortait");
    if (theSSTVView) theSSTVView->setGeometry(0, 30, 320, 256);
    if (volumeProgress) volumeProgress->setGeometry(10, 10, 290, 30);
    if (sstvPhaseSlider) sstvPhaseSlider->setGeometry(10, 310, 290, 20);
    if (sstvSkewSlider) sstvSkewSlider->setGeometry(10, 360, 290, 20);
    if (statusLabel) statusLabel->setGeometry(40, 393, 270, 20);
    if (infoButton) infoButton->setGeometry(10, 395, 16, 16);
}

void ViewController::positionViewsLandscapeiPhone() {}

// ---- Tablet ----

void ViewController::createPadUI() {
    engine_->receiver().setIsPad(true);
    myloadView();

    theSSTVView = new SSTVView(theView);
    theSSTVView->setGeometry(64, 30, 640, 512);
    sstvLog("createPadUI %s", describe(theSSTVView).constData());
    NavigationStack::setTitle(theView, QStringLiteral("SSTV"));

    statusLabel = caption(QString(), QRect(64, 552, 640, 30), theView, false);

    sstvPhaseSlider = new FloatSlider(kPhaseSliderRange.minimum, kPhaseSliderRange.maximum, kPhaseStepsPerUnit, theView);
    sstvPhaseSlider->setGeometry(64, 600, 540, 20);
    connect(sstvPhaseSlider, &FloatSlider::valueChanged, this, [this] { readControls(sstvPhaseSlider); });
    label3 = caption(QStringLiteral("Phase"), QRect(64, 625, 100, 20), theView, false);
    zeroPhaseCenterButton = new QPushButton(QStringLiteral("Center"), theView);
    zeroPhaseCenterButton->setGeometry(630, 595, 80, 40);
    connect(zeroPhaseCenterButton, &QPushButton::clicked, this, [this] { zeroPhaseButton(zeroPhaseCenterButton); });

    sstvSkewSlider = new FloatSlider(kPadSkewSliderRange.minimum, kPadSkewSliderRange.maximum, kSkewStepsPerUnit, theView);
    sstvSkewSlider->setGeometry(64, 660, 540, 20);
    connect(sstvSkewSlider, &FloatSlider::valueChanged, this, [this] { readControls(sstvSkewSlider); });
    label4 = caption(QStringLiteral("Skew"), QRect(64, 685, 100, 20), theView, false);
    zeroSkewCenterButton = new QPushButton(QStringLiteral("Center"), theView);
    zeroSkewCenterButton->setGeometry(630, 655, 80, 40);
    connect(zeroSkewCenterButton, &QPushButton::clicked, this, [this] { zeroSkewButton(zeroSkewCenterButton); });

    volumeProgress = new LevelBar(theView);
    volumeProgress->setRange(0, kVolumeSteps);
    volumeProgress->setValue(0);
    volumeProgress->setTextVisible(false);
    volumeProgress->setGeometry(64, 10, 640, 30);

    auto makeSwitch = [this](void (ViewController::*action)(ToggleSwitch*)) {
        auto* s = new ToggleSwitch(theView);
        connect(s, &ToggleSwitch::clicked, this, [this, s, action] { (this->*action)(s); });
        return s;
    };
    autoControl = makeSwitch(&ViewController::autoButton);
    label1 = caption(QStringLiteral("Auto Start"), QRect(200, 735, 100, 30), theView, false);
    autoTypeControl = makeSwitch(&ViewController::autoTypeButton);
    label2 = caption(QStringLiteral("Auto Mode"), QRect(200, 795, 100, 30), theView, false);
    autoSaveControl = makeSwitch(&ViewController::autoSaveButton);
    label6 = caption(QStringLiteral("Auto Save"), QRect(200, 855, 100, 30), theView, false);
    saveToPhotosControl = makeSwitch(&ViewController::SaveToPhotosButton);
    label7 = caption(QStringLiteral("Save To Photos"), QRect(584, 855, 160, 30), theView, false);
    autoControl->move(64, 735);
    autoTypeControl->move(64, 795);
    autoSaveControl->move(64, 855);
    saveToPhotosControl->move(448, 855);

    startUpSequence();
}

void ViewController::addToolbarButtons() {
    NavigationStack::setTitle(theView, QStringLiteral("SSTV"));
    modeBarButton = makeBarButton(QStringLiteral("Mode"));
    connect(modeBarButton, &QToolButton::clicked, this, [this] { modePopoverButton(modeBarButton); });

    auto* help = makeBarButton(QStringLiteral("Help"));
    auto* apps = makeBarButton(QStringLiteral("Apps"));
    startStopBarButton = makeBarButton(QStringLiteral("Start"));
    auto* save = makeBarButton(QStringLiteral("Save"));
    auto* view = makeBarButton(QStringLiteral("View Saved"));
    txRxBarButton = makeBarButton(QStringLiteral("Tx"));
    connect(help, &QToolButton::clicked, this, [this, help] { helpButton(help); });
    connect(apps, &QToolButton::clicked, this, [this, apps] { otherAppsButton(apps); });
    connect(startStopBarButton, &QToolButton::clicked, this, [this] { startStopButton(startStopBarButton); });
    connect(save, &QToolButton::clicked, this, [this, save] { saveImageButton(save); });
    connect(view, &QToolButton::clicked, this, [this, view] { fileButton(view); });
    connect(txRxBarButton, &QToolButton::clicked, this, [this] { txRxButton(txRxBarButton); });

    NavigationStack::setLeftItems(theView, {modeBarButton.data()});
    // Left to right, a fixed space between each two.
    NavigationStack::setRightItems(theView, {help, makeFixedSpace(), apps, makeFixedSpace(), startStopBarButton.data(),
                                             makeFixedSpace(), save, makeFixedSpace(), view, makeFixedSpace(),
                                             txRxBarButton.data()});
}

void ViewController::positionViewsPortait() {
    sstvLog("positionViewsPortait");
    if (!label7) return; // not built yet
    theSSTVView->setGeometry(64, 30, 640, 512);
    volumeProgress->setGeometry(64, 10, 640, 30);
    statusLabel->setGeometry(64, 552, 640, 30);
    sstvPhaseSlider->setGeometry(64, 600, 540, 20);
    label3->setGeometry(64, 625, 100, 20);
    zeroPhaseCenterButton->setGeometry(630, 595, 80, 40);
    sstvSkewSlider->setGeometry(64, 660, 540, 20);
    label4->setGeometry(64, 685, 100, 20);
    zeroSkewCenterButton->setGeometry(630, 655, 80, 40);
    autoControl->move(64, 735);
    label1->setGeometry(200, 735, 100, 30);
    autoTypeControl->move(64, 795);
    label2->setGeometry(200, 795, 100, 30);
    autoSaveControl->move(64, 855);
    label6->setGeometry(200, 855, 100, 30);
    saveToPhotosControl->move(448, 855);
    label7->setGeometry(584, 855, 160, 30);
    if (routeView) routeView->setGeometry(450, 740, 170, 22);
}

void ViewController::positionViewsLandscape() {
    sstvLog("positionViewsLandscape");
    if (!label7) return;
    theSSTVView->setGeometry(24, 30, 640, 512);
    volumeProgress->setGeometry(24, 10, 640, 30);
    statusLabel->setGeometry(24, 552, 640, 30);
    sstvPhaseSlider->setGeometry(24, 595, 540, 20);
    label3->setGeometry(24, 620, 100, 20);
    zeroPhaseCenterButton->setGeometry(585, 595, 80, 40);
    sstvSkewSlider->setGeometry(24, 655, 540, 20);
    label4->setGeometry(24, 680, 100, 20);
    zeroSkewCenterButton->setGeometry(585, 655, 80, 40);
    autoControl->move(690, 40);
    label1->setGeometry(790, 40, 100, 30);
    autoTypeControl->move(690, 100);
    label2->setGeometry(790, 100, 100, 30);
    autoSaveControl->move(690, 160);
    label6->setGeometry(790, 160, 100, 30);
    saveToPhotosControl->move(690, 220);
    label7->setGeometry(790, 220, 160, 30);
    // In the right column, below the switches.
    if (routeView) routeView->setGeometry(690, 290, 170, 22);
}

// ---- Both idioms ----

void ViewController::createRouteButton() {
    routeView = new RouteView(this, theView);
    if (isPad()) {
        routeView->setGeometry(450, 740, 44, 34);
    } else {
        routeView->setGeometry(10, 420, 44, 34);
        QPalette p = routeView->palette();
        p.setColor(QPalette::Button, Qt::black);
        p.setColor(QPalette::Window, Qt::black);
        routeView->setPalette(p);
        routeView->setAutoFillBackground(true);
    }
    routeView->show();
    sstvLog("%g %g", double(routeView->width()), double(routeView->height()));
    if (!isPad() && systemVersion >= 7.0f) {
        routeTimer = new QTimer(this);
        routeTimer->setInterval(250);
        connect(routeTimer, &QTimer::timeout, this, &ViewController::checkForRoutes);
        routeTimer->start();
        checkForRoutes();
    }
    routeView->setRouteButtonImage(QIcon(isPad() ? QStringLiteral(":/AirPlayIconWhite.png")
                                                 : QStringLiteral(":/AirPlayIconBlack.png")));
    // The tablet moves it with its positioning pass.
    if (isPad() && theView->isVisible()) willAnimateRotationToInterfaceOrientation(interfaceOrientation_, 0);
}

void ViewController::checkForRoutes() {
    if (!routeView) return;
    routeView->setVisible(routeView->wirelessRoutesAvailable());
}

void ViewController::viewWillLayoutSubviews() {
    if (!theView) return;
    const int w = theView->width();
    const int h = theView->height();
    sstvLog("viewWillLayoutSubviews %g %g", double(w), double(h));
    if (isPad()) return;
    if (h >= kPhoneBottomToolbarMinHeight && !hasBottomToolbar) {
        auto* setup = makeBarButton(QStringLiteral("Setup"));
        auto* help = makeBarButton(QStringLiteral("Help"));
        auto* apps = makeBarButton(QStringLiteral("Apps"));
        connect(setup, &QToolButton::clicked, this, [this, setup] { infoButtonPressed(setup); });
        connect(help, &QToolButton::clicked, this, [this, help] { helpButton(help); });
        connect(apps, &QToolButton::clicked, this, [this, apps] { otherAppsButton(apps); });
        bottomToolbar = makeToolbar(theView, {setup, help, apps});
        bottomToolbar->setGeometry(0, h - kToolbarHeight, 320, kToolbarHeight);
        bottomToolbar->show();
        hasBottomToolbar = true;
    } else if (bottomToolbar) {
        // A desktop window can grow: the toolbar stays at the bottom edge.
        bottomToolbar->move(0, h - kToolbarHeight);
    }
}

void ViewController::layoutPass() {
    viewWillLayoutSubviews();
    if (!theView) return;
    // A window turned to landscape proportions counts as a rotation.
    const InterfaceOrientation seen =
        theView->width() > theView->height() ? InterfaceOrientation::LandscapeRight : InterfaceOrientation::Portrait;
    if (seen != interfaceOrientation_ && shouldAutorotateToInterfaceOrientation(seen)) {
        interfaceOrientation_ = seen;
        willAnimateRotationToInterfaceOrientation(seen, 0);
    }
}

void ViewController::viewWillAppear(bool) { willAnimateRotationToInterfaceOrientation(interfaceOrientation_, 0); }

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const {
    sstvLog("ViewController shouldAutorotateToInterfaceOrientation %d", int(orientation));
    if (isPad()) return true;
    return orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
}

void ViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double) {
    sstvLog("ViewController willAnimateRotationToInterfaceOrientation %d", int(orientation));
    const bool portrait =
        orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    if (!portrait && !isLandscape(orientation)) return;
    if (isPad()) {
        if (portrait)
            positionViewsPortait();
        else
            positionViewsLandscape();
    } else {
        if (portrait)
            positionViewsPortaitiPhone();
        else
            positionViewsLandscapeiPhone();
    }
}

void ViewController::rotate() {
    const InterfaceOrientation next =
        isLandscape(interfaceOrientation_) ? InterfaceOrientation::Portrait : InterfaceOrientation::LandscapeRight;
    if (!theView || !shouldAutorotateToInterfaceOrientation(next)) return;
    QWidget* window = theView->window();
    window->resize(window->height(), window->width());
}

} // namespace corvilux
