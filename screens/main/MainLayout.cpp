// The main screen's controls for the phone and the tablet, their frames in each
// orientation, the navigation bar's buttons and the phone's bottom toolbar.
#include <QApplication>
#include <algorithm>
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
#include "screens/main/MainLayout.h"
#include "screens/main/MainScreenState.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

// The handle of the skew slider moves in 0.05 steps, the amount a drag changes it by
// per point; the phase slider's in 0.5 steps.
constexpr int kSkewStepsPerUnit = 20;
constexpr int kPhaseStepsPerUnit = 2;
constexpr int kVolumeSteps = MainScreenControls::kVolumeSteps;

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
    controller_->layout().layoutPass();
}

void View::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) controller_->viewWillAppear(false);
}

MainScreenLayout::MainScreenLayout(ViewController& controller, MainScreenControls& controls)
    : controller_(controller), c_(controls) {}

bool MainScreenLayout::isPad() const { return controller_.isPad(); }

void MainScreenLayout::loadView() {
    theViewController = &controller_;
    c_.theView = new View(&controller_);
    c_.theView->resize(isPad() ? QSize(768, 1024 - NavigationStack::kBarHeight)
                            : QSize(320, kPhoneBottomToolbarMinHeight));
    sstvLog("loadView %s", describe(c_.theView).constData());
    sstvLog("%s", controller_.environment().documentsFolder.toLocal8Bit().constData());
}

// ---- Phone ----

void MainScreenLayout::buildPhone() {
    loadView();
    QPalette black = c_.theView->palette();
    black.setColor(QPalette::Window, Qt::black);
    c_.theView->setPalette(black);
    c_.theView->setAutoFillBackground(true);

    c_.theSSTVView = new SSTVView(c_.theView);
    c_.theSSTVView->setGeometry(0, 30, 320, 256);
    sstvLog("%s", describe(c_.theSSTVView).constData());

    c_.label1 = caption(QStringLiteral("Phase:"), QRect(10, 290, 100, 20), c_.theView, true);
    c_.sstvPhaseSlider =
        new FloatSlider(kPhaseSliderRange.minimum, kPhaseSliderRange.maximum, kPhaseStepsPerUnit, c_.theView);
    c_.sstvPhaseSlider->setGeometry(10, 310, 290, 20);
    QObject::connect(c_.sstvPhaseSlider, &FloatSlider::valueChanged, &controller_,
                     [this] { controller_.readControls(c_.sstvPhaseSlider); });

    c_.label2 = caption(QStringLiteral("Skew:"), QRect(10, 340, 100, 20), c_.theView, true);
    c_.sstvSkewSlider =
        new FloatSlider(kPhoneSkewSliderRange.minimum, kPhoneSkewSliderRange.maximum, kSkewStepsPerUnit, c_.theView);
    c_.sstvSkewSlider->setGeometry(10, 360, 290, 20);
    QObject::connect(c_.sstvSkewSlider, &FloatSlider::valueChanged, &controller_,
                     [this] { controller_.readControls(c_.sstvSkewSlider); });

    c_.volumeProgress = new LevelBar(c_.theView);
    c_.volumeProgress->setRange(0, kVolumeSteps);
    c_.volumeProgress->setValue(0);
    c_.volumeProgress->setTextVisible(false);
    c_.volumeProgress->setGeometry(10, 10, 290, 30);

    c_.statusLabel = caption(QString(), QRect(40, 393, 270, 20), c_.theView, true);
    QFont small = c_.statusLabel->font();
    small.setPixelSize(12);
    c_.statusLabel->setFont(small);

    if (!hasBottomToolbar_) {
        c_.infoButton = new QToolButton(c_.theView);
        c_.infoButton->setAutoRaise(true);
        c_.infoButton->setIcon(lightInfoIcon());
        c_.infoButton->setIconSize(QSize(16, 16));
        c_.infoButton->setGeometry(10, 395, 16, 16);
        c_.infoButton->setToolTip(QStringLiteral("Setup"));
        QObject::connect(c_.infoButton, &QToolButton::clicked, &controller_,
                         [this] { controller_.infoButtonPressed(c_.infoButton); });
    }
}

void MainScreenLayout::addPhoneBarButtons() {
    sstvLog("addiPhoneToolbarButtons systemVersion %g", double(systemVersion));
    const int width = systemVersion >= 7.0f ? 180 : 215;
    c_.startStopBarButton = makeBarButton(startStopTitle(controller_.receptionControl()));
    auto* save = makeBarButton(QStringLiteral("Save"));
    auto* view = makeBarButton(QStringLiteral("View"));
    c_.txRxBarButton = makeBarButton(txRxTitle(controller_.transmitState()));
    QObject::connect(c_.startStopBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.startStopButton(c_.startStopBarButton); });
    QObject::connect(save, &QToolButton::clicked, &controller_, [this, save] { controller_.saveImageButton(save); });
    QObject::connect(view, &QToolButton::clicked, &controller_, [this, view] { controller_.fileButton(view); });
    QObject::connect(c_.txRxBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.txRxButton(c_.txRxBarButton); });
    navigationToolbar_ = makeToolbar(c_.theView, {c_.startStopBarButton.data(), save, view, c_.txRxBarButton.data()});
    navigationToolbar_->setFixedSize(width, kToolbarHeight); // clips what does not fit

    c_.modeBarButton = makeBarButton(QStringLiteral("Mode"));
    QObject::connect(c_.modeBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.modeButton(c_.modeBarButton); });
    NavigationStack::setLeftItems(c_.theView, {c_.modeBarButton.data()});
    NavigationStack::setRightItems(c_.theView, {navigationToolbar_.data()});
    controller_.enableDisableTxButton();
}

void MainScreenLayout::positionPortraitPhone() {
    sstvLog("positionViewsPortait");
    if (c_.theSSTVView) c_.theSSTVView->setGeometry(0, 30, 320, 256);
    if (c_.volumeProgress) c_.volumeProgress->setGeometry(10, 10, 290, 30);
    if (c_.sstvPhaseSlider) c_.sstvPhaseSlider->setGeometry(10, 310, 290, 20);
    if (c_.sstvSkewSlider) c_.sstvSkewSlider->setGeometry(10, 360, 290, 20);
    if (c_.statusLabel) c_.statusLabel->setGeometry(40, 393, 270, 20);
    if (c_.infoButton) c_.infoButton->setGeometry(10, 395, 16, 16);
}

// ---- Tablet ----

void MainScreenLayout::buildPad() {
    loadView();

    c_.theSSTVView = new SSTVView(c_.theView);
    c_.theSSTVView->setGeometry(64, 30, 640, 512);
    sstvLog("createPadUI %s", describe(c_.theSSTVView).constData());
    NavigationStack::setTitle(c_.theView, QStringLiteral("SSTV"));

    c_.statusLabel = caption(QString(), QRect(64, 552, 640, 30), c_.theView, false);

    c_.sstvPhaseSlider =
        new FloatSlider(kPhaseSliderRange.minimum, kPhaseSliderRange.maximum, kPhaseStepsPerUnit, c_.theView);
    c_.sstvPhaseSlider->setGeometry(64, 600, 540, 20);
    QObject::connect(c_.sstvPhaseSlider, &FloatSlider::valueChanged, &controller_,
                     [this] { controller_.readControls(c_.sstvPhaseSlider); });
    c_.label3 = caption(QStringLiteral("Phase"), QRect(64, 625, 100, 20), c_.theView, false);
    c_.zeroPhaseCenterButton = new QPushButton(QStringLiteral("Center"), c_.theView);
    c_.zeroPhaseCenterButton->setGeometry(630, 595, 80, 40);
    QObject::connect(c_.zeroPhaseCenterButton, &QPushButton::clicked, &controller_,
                     [this] { controller_.zeroPhaseButton(c_.zeroPhaseCenterButton); });

    c_.sstvSkewSlider =
        new FloatSlider(kPadSkewSliderRange.minimum, kPadSkewSliderRange.maximum, kSkewStepsPerUnit, c_.theView);
    c_.sstvSkewSlider->setGeometry(64, 660, 540, 20);
    QObject::connect(c_.sstvSkewSlider, &FloatSlider::valueChanged, &controller_,
                     [this] { controller_.readControls(c_.sstvSkewSlider); });
    c_.label4 = caption(QStringLiteral("Skew"), QRect(64, 685, 100, 20), c_.theView, false);
    c_.zeroSkewCenterButton = new QPushButton(QStringLiteral("Center"), c_.theView);
    c_.zeroSkewCenterButton->setGeometry(630, 655, 80, 40);
    QObject::connect(c_.zeroSkewCenterButton, &QPushButton::clicked, &controller_,
                     [this] { controller_.zeroSkewButton(c_.zeroSkewCenterButton); });

    c_.volumeProgress = new LevelBar(c_.theView);
    c_.volumeProgress->setRange(0, kVolumeSteps);
    c_.volumeProgress->setValue(0);
    c_.volumeProgress->setTextVisible(false);
    c_.volumeProgress->setGeometry(64, 10, 640, 30);

    auto makeSwitch = [this](void (ViewController::*action)(ToggleSwitch*)) {
        auto* s = new ToggleSwitch(c_.theView);
        QObject::connect(s, &ToggleSwitch::clicked, &controller_, [this, s, action] { (controller_.*action)(s); });
        return s;
    };
    c_.autoControl = makeSwitch(&ViewController::autoButton);
    c_.label1 = caption(QStringLiteral("Auto Start"), QRect(200, 735, 100, 30), c_.theView, false);
    c_.autoTypeControl = makeSwitch(&ViewController::autoTypeButton);
    c_.label2 = caption(QStringLiteral("Auto Mode"), QRect(200, 795, 100, 30), c_.theView, false);
    c_.autoSaveControl = makeSwitch(&ViewController::autoSaveButton);
    c_.label6 = caption(QStringLiteral("Auto Save"), QRect(200, 855, 100, 30), c_.theView, false);
    c_.saveToPhotosControl = makeSwitch(&ViewController::SaveToPhotosButton);
    c_.label7 = caption(QStringLiteral("Save To Photos"), QRect(584, 855, 160, 30), c_.theView, false);
    c_.autoAlignControl = makeSwitch(&ViewController::autoAlignButton);
    c_.label8 = caption(QStringLiteral("Auto Align"), QRect(584, 795, 160, 30), c_.theView, false);
    c_.autoControl->move(64, 735);
    c_.autoTypeControl->move(64, 795);
    c_.autoSaveControl->move(64, 855);
    c_.saveToPhotosControl->move(448, 855);
    c_.autoAlignControl->move(448, 795);
}

void MainScreenLayout::addPadBarButtons() {
    NavigationStack::setTitle(c_.theView, QStringLiteral("SSTV"));
    c_.modeBarButton = makeBarButton(QStringLiteral("Mode"));
    QObject::connect(c_.modeBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.modePopoverButton(c_.modeBarButton); });

    auto* help = makeBarButton(QStringLiteral("Help"));
    auto* apps = makeBarButton(QStringLiteral("Apps"));
    c_.startStopBarButton = makeBarButton(startStopTitle(controller_.receptionControl()));
    auto* save = makeBarButton(QStringLiteral("Save"));
    auto* view = makeBarButton(QStringLiteral("View Saved"));
    c_.txRxBarButton = makeBarButton(txRxTitle(controller_.transmitState()));
    QObject::connect(help, &QToolButton::clicked, &controller_, [this, help] { controller_.helpButton(help); });
    QObject::connect(apps, &QToolButton::clicked, &controller_, [this, apps] { controller_.otherAppsButton(apps); });
    QObject::connect(c_.startStopBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.startStopButton(c_.startStopBarButton); });
    QObject::connect(save, &QToolButton::clicked, &controller_, [this, save] { controller_.saveImageButton(save); });
    QObject::connect(view, &QToolButton::clicked, &controller_, [this, view] { controller_.fileButton(view); });
    QObject::connect(c_.txRxBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.txRxButton(c_.txRxBarButton); });

    NavigationStack::setLeftItems(c_.theView, {c_.modeBarButton.data()});
    // Left to right, a fixed space between each two.
    NavigationStack::setRightItems(c_.theView, {help, makeFixedSpace(), apps, makeFixedSpace(),
                                                c_.startStopBarButton.data(), makeFixedSpace(), save, makeFixedSpace(),
                                                view, makeFixedSpace(), c_.txRxBarButton.data()});
}

// ---- Desktop ----

void MainScreenLayout::buildDesktop() {
    desktop_ = true;
    buildPad();
    c_.zeroPhaseCenterButton->setToolTip(QStringLiteral("Phase back to 0"));
    c_.zeroSkewCenterButton->setToolTip(QStringLiteral("Skew back to 0"));
    c_.sstvPhaseSlider->setToolTip(QStringLiteral("Phase: moves the picture left or right (drag on the picture too)"));
    c_.sstvSkewSlider->setToolTip(QStringLiteral("Skew: straightens a slanted picture (drag on the picture too)"));
    c_.volumeProgress->setToolTip(QStringLiteral("Input level; while sending, the output level"));
    c_.autoControl->setToolTip(QStringLiteral("Auto Start: a picture starts when its header is heard"));
    c_.autoTypeControl->setToolTip(QStringLiteral("Auto Mode: the mode follows the header heard"));
    c_.autoSaveControl->setToolTip(QStringLiteral("Auto Save: each complete picture is saved"));
    c_.saveToPhotosControl->setToolTip(QStringLiteral("Save To Photos: saved pictures go to the pictures folder"));
    c_.autoAlignControl->setToolTip(
        QStringLiteral("Auto Align: checked headers, mistuning and slant corrected; off gives the plain receiver"));
    c_.statusLabel->setToolTip(QStringLiteral("What the receiver is doing"));
    c_.theSSTVView->setToolTip(QStringLiteral("The received picture; drag to adjust phase and skew"));
}

// The bar buttons of the tablet, placed by the desktop window instead of a bar.
void MainScreenLayout::addDesktopButtons() {
    NavigationStack::setTitle(c_.theView, QStringLiteral("SSTV"));
    auto button = [this](const QString& title, const QString& tip) {
        auto* b = new QToolButton(c_.theView);
        b->setText(title);
        b->setToolTip(tip);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return b;
    };
    c_.modeBarButton = button(QStringLiteral("Mode"), QStringLiteral("The mode to receive and transmit in"));
    c_.startStopBarButton = button(startStopTitle(controller_.receptionControl()),
                                   QStringLiteral("Start a picture now, or stop the one under way"));
    c_.saveBarButton = button(QStringLiteral("Save"), QStringLiteral("Save the picture (Ctrl+S)"));
    c_.viewSavedBarButton = button(QStringLiteral("View Saved"), QStringLiteral("The saved pictures"));
    c_.txRxBarButton = button(txRxTitle(controller_.transmitState()),
                              QStringLiteral("Transmit a picture, or come back to receiving"));
    QObject::connect(c_.modeBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.modePopoverButton(c_.modeBarButton); });
    QObject::connect(c_.startStopBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.startStopButton(c_.startStopBarButton); });
    QObject::connect(c_.saveBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.saveImageButton(c_.saveBarButton); });
    QObject::connect(c_.viewSavedBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.fileButton(c_.viewSavedBarButton); });
    QObject::connect(c_.txRxBarButton, &QToolButton::clicked, &controller_,
                     [this] { controller_.txRxButton(c_.txRxBarButton); });
}

void MainScreenLayout::positionPortraitPad() {
    sstvLog("positionViewsPortait");
    if (!c_.label7) return; // not built yet
    c_.theSSTVView->setGeometry(64, 30, 640, 512);
    c_.volumeProgress->setGeometry(64, 10, 640, 30);
    c_.statusLabel->setGeometry(64, 552, 640, 30);
    c_.sstvPhaseSlider->setGeometry(64, 600, 540, 20);
    c_.label3->setGeometry(64, 625, 100, 20);
    c_.zeroPhaseCenterButton->setGeometry(630, 595, 80, 40);
    c_.sstvSkewSlider->setGeometry(64, 660, 540, 20);
    c_.label4->setGeometry(64, 685, 100, 20);
    c_.zeroSkewCenterButton->setGeometry(630, 655, 80, 40);
    c_.autoControl->move(64, 735);
    c_.label1->setGeometry(200, 735, 100, 30);
    c_.autoTypeControl->move(64, 795);
    c_.label2->setGeometry(200, 795, 100, 30);
    c_.autoSaveControl->move(64, 855);
    c_.label6->setGeometry(200, 855, 100, 30);
    c_.saveToPhotosControl->move(448, 855);
    c_.label7->setGeometry(584, 855, 160, 30);
    c_.autoAlignControl->move(448, 795);
    c_.label8->setGeometry(584, 795, 160, 30);
    if (c_.routeView) c_.routeView->setGeometry(450, 740, 170, 22);
}

void MainScreenLayout::positionLandscapePad() {
    sstvLog("positionViewsLandscape");
    if (!c_.label7) return;
    c_.theSSTVView->setGeometry(24, 30, 640, 512);
    c_.volumeProgress->setGeometry(24, 10, 640, 30);
    c_.statusLabel->setGeometry(24, 552, 640, 30);
    c_.sstvPhaseSlider->setGeometry(24, 595, 540, 20);
    c_.label3->setGeometry(24, 620, 100, 20);
    c_.zeroPhaseCenterButton->setGeometry(585, 595, 80, 40);
    c_.sstvSkewSlider->setGeometry(24, 655, 540, 20);
    c_.label4->setGeometry(24, 680, 100, 20);
    c_.zeroSkewCenterButton->setGeometry(585, 655, 80, 40);
    c_.autoControl->move(690, 40);
    c_.label1->setGeometry(790, 40, 100, 30);
    c_.autoTypeControl->move(690, 100);
    c_.label2->setGeometry(790, 100, 100, 30);
    c_.autoSaveControl->move(690, 160);
    c_.label6->setGeometry(790, 160, 100, 30);
    c_.saveToPhotosControl->move(690, 220);
    c_.label7->setGeometry(790, 220, 160, 30);
    // In the right column, below the switches; the receiver's switch below it.
    if (c_.routeView) c_.routeView->setGeometry(690, 290, 170, 22);
    c_.autoAlignControl->move(690, 340);
    c_.label8->setGeometry(790, 340, 160, 30);
}

// ---- Both idioms ----

void MainScreenLayout::createRouteButton() {
    c_.routeView = new RouteView(&controller_, c_.theView);
    if (isPad()) {
        c_.routeView->setGeometry(450, 740, 44, 34);
    } else {
        c_.routeView->setGeometry(10, 420, 44, 34);
        QPalette p = c_.routeView->palette();
        p.setColor(QPalette::Button, Qt::black);
        p.setColor(QPalette::Window, Qt::black);
        c_.routeView->setPalette(p);
        c_.routeView->setAutoFillBackground(true);
    }
    c_.routeView->show();
    sstvLog("%g %g", double(c_.routeView->width()), double(c_.routeView->height()));
    if (!isPad() && systemVersion >= 7.0f) {
        routeTimer_ = new QTimer(&controller_);
        routeTimer_->setInterval(250);
        QObject::connect(routeTimer_, &QTimer::timeout, &controller_, [this] { checkForRoutes(); });
        routeTimer_->start();
        checkForRoutes();
    }
    c_.routeView->setRouteButtonImage(QIcon(isPad() ? QStringLiteral(":/AirPlayIconWhite.png")
                                                 : QStringLiteral(":/AirPlayIconBlack.png")));
    // The tablet moves it with its positioning pass.
    if (isPad() && c_.theView->isVisible()) willAnimateRotation(orientation_);
}

void MainScreenLayout::checkForRoutes() {
    if (!c_.routeView) return;
    c_.routeView->setVisible(c_.routeView->wirelessRoutesAvailable());
}

void MainScreenLayout::viewWillLayoutSubviews() {
    if (!c_.theView) return;
    const int w = c_.theView->width();
    const int h = c_.theView->height();
    sstvLog("viewWillLayoutSubviews %g %g", double(w), double(h));
    if (isPad()) return;
    if (h >= kPhoneBottomToolbarMinHeight && !hasBottomToolbar_) {
        auto* setup = makeBarButton(QStringLiteral("Setup"));
        auto* help = makeBarButton(QStringLiteral("Help"));
        auto* apps = makeBarButton(QStringLiteral("Apps"));
        QObject::connect(setup, &QToolButton::clicked, &controller_,
                         [this, setup] { controller_.infoButtonPressed(setup); });
        QObject::connect(help, &QToolButton::clicked, &controller_, [this, help] { controller_.helpButton(help); });
        QObject::connect(apps, &QToolButton::clicked, &controller_,
                         [this, apps] { controller_.otherAppsButton(apps); });
        bottomToolbar_ = makeToolbar(c_.theView, {setup, help, apps});
        bottomToolbar_->setGeometry(0, h - kToolbarHeight, 320, kToolbarHeight);
        bottomToolbar_->show();
        hasBottomToolbar_ = true;
    }
    if (bottomToolbar_) keepBottomToolbarClear(h);
}

// A desktop window can grow and shrink: the toolbar follows the bottom edge, but never
// rises over the controls above it (the route button ends 6 points above its lowest
// place), and the window may not shrink below the height that shows both.
void MainScreenLayout::keepBottomToolbarClear(int height) {
    bottomToolbar_->move(0, std::max(height, kPhoneBottomToolbarMinHeight) - kToolbarHeight);
    c_.theView->setMinimumHeight(kPhoneBottomToolbarMinHeight);
    QWidget* window = c_.theView->window();
    if (window == c_.theView.data()) return; // not in a window yet
    const int around = window->height() - height; // the navigation bar
    if (window->minimumHeight() < kPhoneBottomToolbarMinHeight + around)
        window->setMinimumHeight(kPhoneBottomToolbarMinHeight + around);
}

void MainScreenLayout::layoutPass() {
    viewWillLayoutSubviews();
    if (!c_.theView) return;
    // A window turned to landscape proportions counts as a rotation.
    const InterfaceOrientation seen = c_.theView->width() > c_.theView->height() ? InterfaceOrientation::LandscapeRight
                                                                                 : InterfaceOrientation::Portrait;
    if (seen != orientation_ && shouldAutorotate(seen)) {
        orientation_ = seen;
        willAnimateRotation(seen);
    }
}

bool MainScreenLayout::shouldAutorotate(InterfaceOrientation orientation) const {
    sstvLog("ViewController shouldAutorotateToInterfaceOrientation %d", int(orientation));
    if (isPad()) return true;
    return orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
}

void MainScreenLayout::willAnimateRotation(InterfaceOrientation orientation) {
    sstvLog("ViewController willAnimateRotationToInterfaceOrientation %d", int(orientation));
    const bool portrait =
        orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    if (!portrait && !isLandscape(orientation)) return;
    if (desktop_) return; // the desktop window's layouts place the controls
    if (isPad()) {
        if (portrait)
            positionPortraitPad();
        else
            positionLandscapePad();
    } else {
        if (portrait)
            positionPortraitPhone();
        else
            positionLandscapePhone();
    }
}

void MainScreenLayout::rotate() {
    const InterfaceOrientation next =
        isLandscape(orientation_) ? InterfaceOrientation::Portrait : InterfaceOrientation::LandscapeRight;
    if (!c_.theView || desktop_ || !shouldAutorotate(next)) return;
    QWidget* window = c_.theView->window();
    window->resize(window->height(), window->width());
}

} // namespace corvilux
