// The desktop window: the letterboxed canvas, the side panel, the remembered geometry.
#include "screens/desktop/DesktopWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "common/MessageQueue.h"
#include "engine/SSTVEngine.h"
#include "platform/UserDefaults.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/RouteView.h"
#include "screens/main/SSTVView.h"
#include "screens/desktop/AudioMenu.h"
#include "screens/desktop/DesktopTransmit.h"
#include "screens/desktop/OnAirIndicator.h"
#include "screens/desktop/SpectrumView.h"
#include "screens/desktop/DesktopFiles.h"
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include "platform/audio/SoundCapture.h"
#include "screens/main/ViewController.h"

namespace corvilux {

// ---- The canvas frame ----

CanvasFrame::CanvasFrame(QWidget* canvas, std::function<QSize()> proportions, QWidget* parent)
    : QWidget(parent), canvas_(canvas), proportions_(std::move(proportions)) {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_->setParent(this);
    canvas_->show();
}

void CanvasFrame::place() {
    if (!canvas_) return;
    QSize shape = proportions_ ? proportions_() : QSize();
    if (shape.isEmpty()) shape = QSize(320, 256);
    const QSize fitted = shape.scaled(size(), Qt::KeepAspectRatio);
    const QPoint corner((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
    canvas_->setGeometry(QRect(corner, fitted));
}

void CanvasFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// ---- The window ----

DesktopWindow::DesktopWindow(ViewController& controller, QWidget* parent)
    : QMainWindow(parent), controller_(controller) {
    setWindowTitle(QStringLiteral("Corvilux"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    arrangeControls();
    stack_ = new NavigationStack(controller_.theView, this);
    setCentralWidget(stack_);
    files_ = new DesktopFiles(controller_, *this, [this] { return picturesFolder(); });
    setAcceptDrops(true);
    buildMenus();
    buildStatusBar();
    restoreGeometryFromDefaults();
}

DesktopWindow::~DesktopWindow() {
    controller_.askBeforeTransmitting = nullptr;
    if (controller_.recordState) controller_.recordState->setSampleTap(nullptr);
}

QAction* DesktopWindow::action(Action which) const { return actions_.value(int(which)); }

QString DesktopWindow::picturesFolder() const {
    const MainScreenEnvironment& env = controller_.environment();
    return controller_.engine().saveToPhotos() ? env.picturesFolder : env.documentsFolder;
}

void DesktopWindow::buildMenus() {
    ViewController& c = controller_;
    actions_.resize(int(Action::About) + 1);
    auto add = [this](QMenu* menu, Action which, const QString& text, const QString& tip,
                      const QKeySequence& keys, auto&& handler) {
        auto* a = menu->addAction(text);
        a->setStatusTip(tip);
        a->setToolTip(tip);
        menu->setToolTipsVisible(true);
        if (!keys.isEmpty()) a->setShortcut(keys);
        // Shortcuts work whichever screen of the stack is on top.
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, handler);
        actions_[int(which)] = a;
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(files_->openRecordingAction());
    add(file, Action::SavePicture, QStringLiteral("&Save Picture"), QStringLiteral("Save the picture on the canvas"),
        QKeySequence::Save, [&c] { c.saveImageButton(); });
    add(file, Action::OpenPicturesFolder, QStringLiteral("&Open Pictures Folder"),
        QStringLiteral("Show the folder the pictures are saved in"), QKeySequence(), [this] {
            const QString folder = picturesFolder();
            QDir().mkpath(folder);
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        });
    file->addSeparator();
    add(file, Action::Quit, QStringLiteral("&Quit"), QStringLiteral("Quit Corvilux"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        [] { QCoreApplication::quit(); });

    QMenu* receive = menuBar()->addMenu(QStringLiteral("&Receive"));
    add(receive, Action::StartStop, QStringLiteral("S&tart"),
        QStringLiteral("Start a picture now, or stop the one under way"), QKeySequence(Qt::CTRL | Qt::Key_Return),
        [&c] { c.startStopButton(); });
    receive->addSeparator();
    // The toggles act through the panel's switches, so both always agree.
    auto toggle = [&](Action which, const QString& text, const QString& tip, ToggleSwitch* control,
                      void (ViewController::*handler)(ToggleSwitch*)) {
        QAction* a = add(receive, which, text, tip, QKeySequence(), [&c, control, handler](bool on) {
            if (!control) return;
            control->setOn(on);
            (c.*handler)(control);
        });
        a->setCheckable(true);
    };
    toggle(Action::AutoStart, QStringLiteral("Auto &Start"), c.autoControl->toolTip(), c.autoControl,
           &ViewController::autoButton);
    toggle(Action::AutoMode, QStringLiteral("Auto &Mode"), c.autoTypeControl->toolTip(), c.autoTypeControl,
           &ViewController::autoTypeButton);
    toggle(Action::AutoSave, QStringLiteral("Auto Sa&ve"), c.autoSaveControl->toolTip(), c.autoSaveControl,
           &ViewController::autoSaveButton);
    receive->addSeparator();
    // Every mode of the table, as the mode picker lists them; the one in use checked.
    modesMenu_ = receive->addMenu(QStringLiteral("M&ode"));
    modesMenu_->setToolTipsVisible(true);
    auto* modeGroup = new QActionGroup(modesMenu_);
    const SSTVModeTable& table = c.engine().sstvModes();
    for (int32_t code = 0; code < kModeSlots; ++code) {
        const SSTVMode& mode = table[static_cast<size_t>(code)];
        if (mode.numLines <= 0) continue;
        QAction* a = modesMenu_->addAction(QString::fromLatin1(mode.name));
        a->setToolTip(QStringLiteral("Receive (and send) in %1, VIS code %2").arg(QString::fromLatin1(mode.name)).arg(code));
        a->setCheckable(true);
        a->setData(code);
        modeGroup->addAction(a);
        connect(a, &QAction::triggered, this, [&c, code] { c.setSSTVMode(code); });
    }
    receive->addSeparator();
    add(receive, Action::ResetPhase, QStringLiteral("Reset &Phase"), c.zeroPhaseCenterButton->toolTip(),
        QKeySequence(), [&c] { c.zeroPhaseButton(); });
    add(receive, Action::ResetSkew, QStringLiteral("Reset S&kew"), c.zeroSkewCenterButton->toolTip(), QKeySequence(),
        [&c] { c.zeroSkewButton(); });
    connect(receive, &QMenu::aboutToShow, this, &DesktopWindow::syncMenuChecks);

    QMenu* transmit = menuBar()->addMenu(QStringLiteral("&Transmit"));
    transmit->setToolTipsVisible(true);
    transmit_ = new DesktopTransmit(c, *stack_, this);
    c.askBeforeTransmitting = [this] { transmit_->confirmAndTransmit(); };
    add(transmit, Action::ChoosePicture, QStringLiteral("&Choose Picture…"),
        QStringLiteral("Choose the picture to transmit from a file"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        [this] { transmit_->choosePicture(); });
    add(transmit, Action::SetText, QStringLiteral("Te&xt…"), QStringLiteral("Write text over the picture to transmit"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), [this] { transmit_->showText(); });
    add(transmit, Action::Preview, QStringLiteral("&Preview"),
        QStringLiteral("Show the picture as it will be transmitted, text included"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), [this] { transmit_->showPreview(); });
    transmit->addSeparator();
    add(transmit, Action::Transmit, QStringLiteral("&Transmit…"),
        QStringLiteral("Send the picture, after a question naming the mode and how long it takes"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), [this] { transmit_->confirmAndTransmit(); });
    add(transmit, Action::StopTransmitting, QStringLiteral("&Stop"), QStringLiteral("Stop transmitting at once"),
        QKeySequence(Qt::Key_Escape), [&c] {
            if (c.transmitState() == TransmitState::Transmitting) c.switchToRxMode();
        });
    connect(transmit, &QMenu::aboutToShow, this, &DesktopWindow::syncMenuChecks);
    connect(transmit_, &DesktopTransmit::pictureChanged, this, &DesktopWindow::syncMenuChecks);

    audioMenu_ = new AudioMenu(c, this);
    menuBar()->addMenu(audioMenu_);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(files_->galleryAction());
    view->setToolTipsVisible(true);
    QAction* waterfall = add(view, Action::Waterfall, QStringLiteral("&Waterfall"),
                             QStringLiteral("Show the spectrum and waterfall of the input"), QKeySequence(),
                             [this](bool on) {
                                 spectrum_->setVisible(on);
                                 controller_.defaults().setBool(waterfallKey(), on);
                             });
    waterfall->setCheckable(true);
    const bool showWaterfall =
        !c.defaults().hasKey(waterfallKey()) || c.defaults().boolForKey(waterfallKey());
    waterfall->setChecked(showWaterfall);
    spectrum_->setVisible(showWaterfall);
    view->addSeparator();
    restartInto = [this](const QString& idiom) { restartIntoIdiom(idiom); };
    add(view, Action::PhoneLayout, QStringLiteral("&Phone Layout"),
        QStringLiteral("Start Corvilux again in the phone layout (the next start is the desktop window again)"),
        QKeySequence(), [this] {
            if (restartInto) restartInto(QStringLiteral("phone"));
        });
    add(view, Action::TabletLayout, QStringLiteral("&Tablet Layout"),
        QStringLiteral("Start Corvilux again in the tablet layout (the next start is the desktop window again)"),
        QKeySequence(), [this] {
            if (restartInto) restartInto(QStringLiteral("tablet"));
        });
    QAction* desktopLayout = add(view, Action::DesktopLayout, QStringLiteral("&Desktop Layout"),
                                 QStringLiteral("The layout in use"), QKeySequence(), [] {});
    desktopLayout->setCheckable(true);
    desktopLayout->setChecked(true);
    desktopLayout->setEnabled(false);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    add(help, Action::Manual, QStringLiteral("&Manual"), QStringLiteral("The manual"), QKeySequence::HelpContents,
        [&c] { c.helpButton(); });
    add(help, Action::About, QStringLiteral("&About Corvilux"), QStringLiteral("Version and licence"), QKeySequence(),
        [this] {
            auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Corvilux"),
                                        QStringLiteral("Corvilux %1\nA slow-scan television transceiver.")
                                            .arg(QCoreApplication::applicationVersion()),
                                        QMessageBox::Ok, this);
            box->setIconPixmap(windowIcon().pixmap(64, 64));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });

    syncMenuChecks();
    connect(&c, &ViewController::statesChanged, this, &DesktopWindow::syncMenuChecks);
}

void DesktopWindow::syncMenuChecks() {
    const ViewController& c = controller_;
    if (c.autoControl) action(Action::AutoStart)->setChecked(c.autoControl->isOn());
    if (c.autoTypeControl) action(Action::AutoMode)->setChecked(c.autoTypeControl->isOn());
    if (c.autoSaveControl) action(Action::AutoSave)->setChecked(c.autoSaveControl->isOn());
    action(Action::StartStop)->setText(c.receptionControl() == ReceptionControl::Start ? QStringLiteral("S&tart")
                                                                                      : QStringLiteral("S&top"));
    const bool transmitting = c.transmitState() == TransmitState::Transmitting;
    const bool picture = transmit_->pictureChosen();
    action(Action::ChoosePicture)->setEnabled(!transmitting);
    action(Action::SetText)->setEnabled(!transmitting && picture);
    action(Action::Preview)->setEnabled(!transmitting && picture);
    action(Action::Transmit)->setEnabled(!transmitting && (!c.txRxBarButton || c.txRxBarButton->isEnabled()));
    action(Action::StopTransmitting)->setEnabled(transmitting);
    const int32_t code = c.engine().visCode();
    for (QAction* a : modesMenu_->actions()) a->setChecked(a->data().toInt() == code);
    modesMenu_->setEnabled(!transmitting);
}

void DesktopWindow::buildStatusBar() {
    stateLabel_ = new QLabel(this);
    modeLabel_ = new QLabel(this);
    lineLabel_ = new QLabel(this);
    stateLabel_->setToolTip(QStringLiteral("What the receiver or transmitter is doing"));
    modeLabel_->setToolTip(QStringLiteral("The mode"));
    lineLabel_->setToolTip(QStringLiteral("The line of the picture under way"));
    statusBar()->addWidget(stateLabel_, 1);
    snrLabel_ = new QLabel(this);
    offsetLabel_ = new QLabel(this);
    clockLabel_ = new QLabel(this);
    snrLabel_->setToolTip(QStringLiteral("Signal to noise ratio of the picture"));
    offsetLabel_->setToolTip(QStringLiteral("How far the tones arrive from their frequencies"));
    clockLabel_->setToolTip(QStringLiteral("The sender's line clock against ours"));
    onAirStatus_ = new OnAirIndicator(controller_, true, this);
    statusBar()->addWidget(onAirStatus_);
    statusBar()->addPermanentWidget(snrLabel_);
    statusBar()->addPermanentWidget(offsetLabel_);
    statusBar()->addPermanentWidget(clockLabel_);
    statusBar()->addPermanentWidget(modeLabel_);
    statusBar()->addPermanentWidget(lineLabel_);
    onAirPanel_ = new OnAirIndicator(controller_, false, panel_);
    if (auto* side = qobject_cast<QVBoxLayout*>(panel_->layout())) side->insertWidget(0, onAirPanel_);
    receiverState_ = QStringLiteral("Listening");
    connect(&controller_, &ViewController::engineMessage, this, &DesktopWindow::showEngineMessage);
    connect(&controller_, &ViewController::statesChanged, this, &DesktopWindow::showStates);
    connect(&controller_, &ViewController::modeChanged, this, [this] {
        showMode();
        showLine();
    });
    showStates();
    showMode();
    showLine();
    showMeasurements();
}

void DesktopWindow::showEngineMessage(const EngineMessage& message) {
    switch (message.event) {
    case EngineEvent::WaitingForHeader: receiverState_ = QStringLiteral("Waiting for a header"); break;
    case EngineEvent::HeaderRead: receiverState_ = QStringLiteral("Header read"); break;
    case EngineEvent::PictureStarted:
        receiverState_ = QStringLiteral("Receiving a picture");
        linesShown_ = 0;
        break;
    case EngineEvent::LineProgress: linesShown_ = message.value; break;
    case EngineEvent::PictureComplete: receiverState_ = QStringLiteral("Picture received"); break;
    case EngineEvent::PictureSaved: receiverState_ = QStringLiteral("Picture saved"); break;
    case EngineEvent::PictureAbandoned: receiverState_ = QStringLiteral("Picture abandoned"); break;
    case EngineEvent::PictureMeasured: break; // the measurement labels show it
    case EngineEvent::CallsignRead: receiverState_ = QString::fromUtf8(message.text); break;
    case EngineEvent::Error: receiverState_ = QStringLiteral("Error: ") + QString::fromUtf8(message.text); break;
    case EngineEvent::TransmissionDone:
    case EngineEvent::None: return;
    }
    showStates();
    showLine();
    showMeasurements();
}

void DesktopWindow::showMeasurements() {
    const PictureMeasurements& m = controller_.engine().receiver().measurements();
    // Whole units; a figure that rounds to zero is shown as 0, without a sign.
    auto whole = [](std::optional<double> value) -> std::optional<double> {
        if (!value) return value;
        const double r = std::round(*value);
        return r == 0 ? 0.0 : r;
    };
    auto show = [](QLabel* label, std::optional<double> value, const QString& format) {
        label->setVisible(value.has_value());
        if (value) label->setText(format.arg(*value, 0, 'f', 0));
    };
    const std::optional<double> offset = whole(m.offsetHz());
    const std::optional<double> clock = whole(m.clockPpm());
    show(snrLabel_, whole(m.snrDb()), QStringLiteral("SNR %1 dB"));
    show(offsetLabel_, offset, offset && *offset > 0 ? QStringLiteral("Offset +%1 Hz") : QStringLiteral("Offset %1 Hz"));
    show(clockLabel_, clock, clock && *clock > 0 ? QStringLiteral("Clock +%1 ppm") : QStringLiteral("Clock %1 ppm"));
}

void DesktopWindow::restartIntoIdiom(const QString& idiom) {
    // Everything the next process reads is written first.
    controller_.saveDefaults();
    saveGeometryToDefaults();
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {QStringLiteral("--idiom"), idiom})) {
        controller_.SetSSTVTitle(QStringLiteral("Corvilux could not be started again in the %1 layout").arg(idiom));
        return;
    }
    QCoreApplication::quit();
}

void DesktopWindow::showStates() {
    stateLabel_->setText(controller_.transmitState() == TransmitState::Transmitting ? QStringLiteral("Transmitting")
                                                                                    : receiverState_);
}

void DesktopWindow::showMode() {
    modeLabel_->setText(QString::fromLatin1(controller_.engine().currentMode().name));
}

void DesktopWindow::showLine() {
    const int lines = controller_.engine().currentMode().numLines;
    lineLabel_->setText(linesShown_ < 0 ? QString()
                                        : QStringLiteral("Line %1 of %2").arg(std::min<int64_t>(linesShown_, lines)).arg(lines));
}

void DesktopWindow::arrangeControls() {
    ViewController& c = controller_;
    const SSTVEngine& engine = c.engine();
    canvasFrame_ = new CanvasFrame(
        c.theSSTVView,
        [&engine] {
            const SSTVMode& mode = engine.currentMode();
            return QSize(mode.displayWidth, mode.displayHeight);
        },
        c.theView);
    connect(&c, &ViewController::modeChanged, canvasFrame_, &CanvasFrame::place);

    // A long status text is cut, never widens the window.
    c.statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    c.statusLabel->setMinimumHeight(24);

    auto* centre = new QVBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(canvasFrame_, 1);
    centre->addWidget(c.statusLabel);
    spectrum_ = new SpectrumView(c.theView);
    centre->addWidget(spectrum_);
    // A copy of each captured chunk, on the main thread; pushing never waits.
    if (c.recordState) {
        SampleRing* ring = &spectrum_->ring();
        c.recordState->setSampleTap([ring](const int16_t* samples, int32_t count) { ring->push(samples, count); });
    }

    panel_ = new QWidget(c.theView);
    panel_->setFixedWidth(kPanelWidth);
    auto* side = new QVBoxLayout(panel_);
    side->setContentsMargins(8, 4, 8, 4);

    auto* buttons = new QGridLayout;
    buttons->addWidget(c.modeBarButton, 0, 0, 1, 2);
    buttons->addWidget(c.startStopBarButton, 1, 0);
    buttons->addWidget(c.txRxBarButton, 1, 1);
    buttons->addWidget(c.saveBarButton, 2, 0);
    buttons->addWidget(c.viewSavedBarButton, 2, 1);
    side->addLayout(buttons);

    c.volumeProgress->setFixedHeight(LevelBar::kBarHeight + 3);
    side->addWidget(c.volumeProgress);

    auto sliderRows = [side](QLabel* label, QPushButton* center, FloatSlider* slider) {
        auto* row = new QHBoxLayout;
        row->addWidget(label, 1);
        row->addWidget(center);
        side->addLayout(row);
        slider->setMinimumHeight(20);
        side->addWidget(slider);
    };
    sliderRows(c.label3, c.zeroPhaseCenterButton, c.sstvPhaseSlider);
    sliderRows(c.label4, c.zeroSkewCenterButton, c.sstvSkewSlider);

    auto* switches = new QGridLayout;
    int row = 0;
    for (auto [control, label] : {std::pair{c.autoControl.data(), c.label1.data()},
                                  std::pair{c.autoTypeControl.data(), c.label2.data()},
                                  std::pair{c.autoSaveControl.data(), c.label6.data()},
                                  std::pair{c.saveToPhotosControl.data(), c.label7.data()},
                                  std::pair{c.autoAlignControl.data(), c.label8.data()}}) {
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        switches->addWidget(control, row, 0);
        switches->addWidget(label, row, 1);
        ++row;
    }
    switches->setColumnStretch(1, 1);
    side->addLayout(switches);

    if (c.routeView) {
        c.routeView->setText(QStringLiteral("Audio Devices"));
        c.routeView->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        c.routeView->setToolTip(QStringLiteral("Choose the audio input and output"));
        c.routeView->setAutoFillBackground(false);
        side->addWidget(c.routeView);
    }
    side->addStretch(1);

    auto* whole = new QHBoxLayout(c.theView);
    whole->setContentsMargins(4, 4, 4, 4);
    whole->addLayout(centre, 1);
    whole->addWidget(panel_);
}

QString DesktopWindow::geometryKey() { return QStringLiteral("desktopWindowGeometry"); }

QString DesktopWindow::waterfallKey() { return QStringLiteral("desktopShowsWaterfall"); }

void DesktopWindow::restoreGeometryFromDefaults() {
    const QString stored = controller_.defaults().stringForKey(geometryKey());
    files_->restoreState();
    if (!stored.isEmpty() && restoreGeometry(QByteArray::fromBase64(stored.toLatin1()))) return;
    QSize wanted(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableSize()).expandedTo(minimumSize());
    resize(wanted);
}

void DesktopWindow::saveGeometryToDefaults() {
    controller_.defaults().setString(geometryKey(), QString::fromLatin1(saveGeometry().toBase64()));
    files_->saveState();
    controller_.defaults().synchronize();
}

void DesktopWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (DesktopFiles::accepts(event->mimeData())) event->acceptProposedAction();
}

void DesktopWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (DesktopFiles::accepts(event->mimeData())) event->acceptProposedAction();
}

void DesktopWindow::dropEvent(QDropEvent* event) {
    if (!DesktopFiles::accepts(event->mimeData())) return;
    event->acceptProposedAction();
    files_->drop(event->mimeData());
}

void DesktopWindow::closeEvent(QCloseEvent* event) {
    saveGeometryToDefaults();
    QMainWindow::closeEvent(event);
}

} // namespace corvilux
