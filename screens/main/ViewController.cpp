// The main screen controller: engines, start-up sequence, receive and transmit states,
// canvas adjustments, mode choice and picture saving; the layout and the audio are
// handed to their own classes.
#include "screens/main/ViewController.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include "common/Log.h"
#include "screens/pictures/FilePickerTableViewController.h"
#include "platform/pictures/PictureWriter.h"
#include "platform/QtMainThreadPoster.h"
#include "platform/UserDefaults.h"
#include "receiver/Adjustments.h"
#include "platform/audio/SoundCapture.h"
#include "screens/main/MainAudio.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/ModesTableViewController.h"
#include "screens/main/RouteView.h"
#include "screens/main/SSTVView.h"
#include "screens/setup/HelpViewController.h"
#include "screens/setup/SetupTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "platform/audio/SoundPlayback.h"

// The route button images and the icon live in this static library's resources.
static void initCorviluxResources() { Q_INIT_RESOURCE(corvilux); }

namespace corvilux {

ViewController* theViewController = nullptr;
float systemVersion = 7.0f;

namespace {

bool onMainThread() { return QThread::currentThread() == qApp->thread(); }

} // namespace

ViewController::ViewController(const MainScreenEnvironment& environment, QObject* parent)
    : QObject(parent), environment_(environment) {
    initCorviluxResources();
    poster_ = new QtMainThreadPoster([this](const EngineMessage& m) { handleEngineMessage(m); }, this);
    engine_ = std::make_unique<SSTVEngine>(*poster_);
    engine_->receiver().setSaveImage([this] { saveImage(); });
    soundInputThread_ = std::make_unique<SoundInputThread>(*engine_);
    layout_ = std::make_unique<MainScreenLayout>(*this, *this);
    audio_ = new MainScreenAudio(*engine_, [this](float level) { setVolumeIndicator(level); }, this);
    recordState = &audio_->capture();
    connectAudio();
}

ViewController::~ViewController() {
    // The worker may still post or paint: it goes first, then the audio, then the engine.
    soundInputThread_->stop();
    delete audio_;
    audio_ = nullptr;
    recordState = nullptr;
    delete poster_;
    poster_ = nullptr;
    if (theViewController == this) theViewController = nullptr;
}

NavigationStack* ViewController::navigationController() const { return NavigationStack::of(theView); }

// ---- Messages from the engines ----

void ViewController::handleEngineMessage(const EngineMessage& message) {
    if (!theView) return; // the window is gone
    switch (message.kind) {
    case MessageKind::SetSSTVTitle: SetSSTVTitle(QString::fromUtf8(message.text)); break;
    case MessageKind::setStartButtonToStop: setStartButtonToStop(this); break;
    case MessageKind::DoSetVISMenu: DoSetVISMenu(); break;
    case MessageKind::DoTheSetNeedsDisplay: DoTheSetNeedsDisplay(); break;
    case MessageKind::ShowPhaseZero:
        if (sstvPhaseSlider) sstvPhaseSlider->setValue(0.0f);
        break;
    case MessageKind::switchToRxMode: switchToRxMode(this); break;
    case MessageKind::cleanUpFromSendingSSTV: cleanUpFromSendingSSTV(); break;
    case MessageKind::EngineEventOnly:
        // What was measured goes after "Reception Done" on the status line.
        if (message.event == EngineEvent::PictureMeasured && statusLabel)
            statusLabel->setText(statusLabel->text() + QStringLiteral("  ") + QString::fromUtf8(message.text));
        break;
    }
    emit engineMessage(message);
}

// ---- Screen construction and layout ----

void ViewController::createPhoneUI() {
    engine_->receiver().setIsPad(false);
    layout_->buildPhone();
    startUpSequence();
}

void ViewController::createPadUI() {
    engine_->receiver().setIsPad(true);
    layout_->buildPad();
    startUpSequence();
}

void ViewController::createDesktopUI() {
    engine_->receiver().setIsPad(true);
    layout_->buildDesktop();
    startUpSequence();
}

void ViewController::myloadView() { layout_->loadView(); }

void ViewController::addiPhoneToolbarButtons() { layout_->addPhoneBarButtons(); }

void ViewController::addToolbarButtons() { layout_->addPadBarButtons(); }

void ViewController::viewWillLayoutSubviews() { layout_->viewWillLayoutSubviews(); }

void ViewController::viewWillAppear(bool) {
    willAnimateRotationToInterfaceOrientation(layout_->interfaceOrientation(), 0);
}

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const {
    return layout_->shouldAutorotate(orientation);
}

void ViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double) {
    layout_->willAnimateRotation(orientation);
}

void ViewController::positionViewsPortait() { layout_->positionPortraitPad(); }

void ViewController::positionViewsLandscape() { layout_->positionLandscapePad(); }

void ViewController::positionViewsPortaitiPhone() { layout_->positionPortraitPhone(); }

void ViewController::positionViewsLandscapeiPhone() { layout_->positionLandscapePhone(); }

// ---- Start-up ----

void ViewController::startUpSequence() {
    createOurContext();
    loadDefaults();
    if (isDesktop())
        layout_->addDesktopButtons();
    else if (isPad())
        addToolbarButtons();
    else
        addiPhoneToolbarButtons();
    engine_->InitSSTVStuff();
    SetVISMenu(engine_->visCode());

    // The phone's speed test below owns the demodulator until it is done.
    engine_->receiver().setHoldReceiver(!isPad());
    soundInputThread_->start();
    engine_->buildToneTable();
    startSound();
    if (!isPad()) {
        const int32_t sstvTime = engine_->sstvSpeedTest();
        sstvLog("sstvTime %d", sstvTime);
        engine_->receiver().setSlowDevice(sstvTime > 180);
        engine_->receiver().setHoldReceiver(false);
    } else {
        engine_->receiver().setSlowDevice(false);
    }
    enableDisableTxButton();
    if (systemVersion >= 6.0f) layout_->createRouteButton();
}

// ---- Canvas and adjustments ----

void ViewController::createOurContext() {
    if (theSSTVView) theSSTVView->setOurContext(&engine_->receiver().canvas());
    sstvLog("ourContext %p", static_cast<void*>(engine_->receiver().canvas().pixels));
    engine_->ClearSSTVScreen();
}

void ViewController::ClearSSTVScreen() { engine_->ClearSSTVScreen(); }

void ViewController::DoTheSetNeedsDisplay() {
    if (theSSTVView) theSSTVView->update();
}

void ViewController::readControls(QObject*) {
    sstvLog("readControls");
    if (!sstvSkewSlider || !sstvPhaseSlider) return;
    engine_->receiver().setUserAdjusted(); // the controls win over the automatic alignment
    engine_->setSSTVSkew(skewFromSlider(sstvSkewSlider->value()));
    engine_->receiver().setSSTVOffset(offsetFromPhaseSlider(sstvPhaseSlider->value(), engine_->currentMode().lineTime));
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
}

void ViewController::touchDragX(float dx, float dy) {
    if (!sstvSkewSlider || !sstvPhaseSlider) return;
    const SliderValues moved =
        touchDrag({sstvPhaseSlider->value(), sstvSkewSlider->value()}, dx, dy,
                  {sstvPhaseSlider->minimum(), sstvPhaseSlider->maximum()},
                  {sstvSkewSlider->minimum(), sstvSkewSlider->maximum()});
    sstvPhaseSlider->setValue(moved.phase);
    sstvSkewSlider->setValue(moved.skew);
    readControls(this);
}

void ViewController::zeroPhaseButton(QObject*) {
    if (sstvPhaseSlider) sstvPhaseSlider->setValue(0.0f);
    engine_->receiver().setUserAdjusted();
    engine_->receiver().setSSTVOffset(0);
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
}

void ViewController::zeroSkewButton(QObject*) {
    if (sstvSkewSlider) sstvSkewSlider->setValue(0.0f);
    engine_->receiver().setUserAdjusted();
    engine_->setSSTVSkew(1.0);
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
}

// ---- Receiving and transmitting ----

void ViewController::setTransmitState(TransmitState state) {
    transmitState_ = state;
    if (txRxBarButton) txRxBarButton->setText(txRxTitle(state));
    emit statesChanged();
}

void ViewController::setReceptionControl(ReceptionControl control) {
    receptionControl_ = control;
    if (startStopBarButton) startStopBarButton->setText(startStopTitle(control));
    emit statesChanged();
}

void ViewController::txRxButton(QObject*) {
    if (transmitState_ == TransmitState::Transmitting) {
        switchToRxMode(this);
        return;
    }
    if (NavigationStack* nav = navigationController())
        nav->push(new TransmitTableViewController(), QStringLiteral("Transmit"));
}

void ViewController::switchToTxMode(QObject*) {
    if (transmitState_ == TransmitState::Transmitting) {
        sstvLog("Already in Tx mode");
        return;
    }
    sstvLog("switchToTxMode");
    stopSound();
    engine_->resetOutputForTransmission();
    if (const QString problem = audio_->prepareTransmission(defaults()); !problem.isEmpty()) {
        // A station asked to identify does not go on the air without its ID.
        sstvLog("switchToTxMode: %s", problem.toLocal8Bit().constData());
        startSound();
        SetSSTVTitle(problem);
        return;
    }
    const std::optional<QImage> picture = getImage();
    if (!picture || !startSendingSSTVPic(*picture)) {
        // Nothing can be sent: stay receiving.
        sstvLog("switchToTxMode: no picture to send");
        startSound();
        return;
    }
    startSoundOutput();
    setTransmitState(TransmitState::Transmitting);
    if (!audio_->playback().isRunning()) {
        // No output to play through: the transmission could never end by itself.
        const QString error = audio_->playbackError();
        sstvLog("startSoundOutput failed: %s", error.toLocal8Bit().constData());
        switchToRxMode(this);
        SetSSTVTitle(error.isEmpty() ? QStringLiteral("The audio output cannot start") : error);
    }
}

void ViewController::switchToRxMode(QObject*) {
    if (transmitState_ == TransmitState::Receiving) {
        sstvLog("Already in Rx mode");
        return;
    }
    sstvLog("switchToRxMode");
    stopSoundOutput();
    startSound();
    setTransmitState(TransmitState::Receiving);
    enableDisableTxButton(); // "All Modes" may have changed while sending
    engine_->transmitter().cancelTransmission();
}

void ViewController::startStopButton(QObject*) {
    if (receptionControl_ == ReceptionControl::Start) {
        startButton(this);
        setReceptionControl(ReceptionControl::Stop);
    } else {
        stopButton(this);
        setReceptionControl(ReceptionControl::Start);
    }
}

void ViewController::startButton(QObject*) { engine_->startButton(); }

void ViewController::stopButton(QObject*) { engine_->stopButton(); }

void ViewController::setStartButtonToStop(QObject*) { setReceptionControl(ReceptionControl::Stop); }

void ViewController::setSSTVMode(int32_t code) {
    const int32_t v = engine_->validateVISCode(code);
    engine_->setVISCode(v);
    sstvLog("setSSTVMode %d", v);
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
    SetVISMenu(v);
    if (popoverController) popoverController->dismiss();
    enableDisableTxButton();
}

void ViewController::SetVISMenu(int32_t code) {
    const SSTVMode& mode = engine_->sstvModes()[static_cast<size_t>(code & 0xFF)];
    sstvLog("SetVISMenu %d %s", code, mode.name);
    if (modeBarButton) {
        modeBarButton->setText(QString::fromLatin1(mode.name));
        modeBarButton->adjustSize();
        if (NavigationStack* nav = navigationController()) nav->bar()->refresh();
    }
    emit modeChanged();
}

void ViewController::DoSetVISMenu() {
    SetVISMenu(engine_->visCode());
    enableDisableTxButton();
}

void ViewController::enableDisableTxButton() {
    const int32_t code = engine_->visCode();
    if (txRxBarButton) txRxBarButton->setEnabled(isTransmittableVISCode(code) || (allModes_ && isSendableVISCode(code)));
}

void ViewController::SetSSTVTitle(const QString& title) {
    if (statusLabel) statusLabel->setText(title);
}

void ViewController::setVolumeIndicator(float level) {
    if (volumeProgress) volumeProgress->setValue(static_cast<int>(level * kVolumeSteps));
}

void ViewController::autoButton(ToggleSwitch* sender) {
    const bool on = sender && sender->isOn();
    engine_->receiver().setAutoStart(on);
    sstvLog("autoButton %d", on ? 1 : 0);
}

void ViewController::autoTypeButton(ToggleSwitch* sender) {
    const bool on = sender && sender->isOn();
    engine_->receiver().setAutoType(on);
    sstvLog("autoTypeButton %d", on ? 1 : 0);
}

void ViewController::autoSaveButton(ToggleSwitch* sender) {
    const bool on = sender && sender->isOn();
    engine_->receiver().setAutoSave(on);
    sstvLog("autoSave %d", on ? 1 : 0);
}

void ViewController::SaveToPhotosButton(ToggleSwitch* sender) {
    const bool on = sender && sender->isOn();
    engine_->setSaveToPhotos(on);
    sstvLog("SaveToPhotosButton %d", on ? 1 : 0);
}

void ViewController::modeButton(QObject*) {
    sstvLog("modeButton");
    NavigationStack* nav = navigationController();
    if (!nav) return;
    auto* picker = new ModesTableViewController();
    nav->push(picker, QStringLiteral("SSTV Mode"));
    picker->reloadData();
    picker->scrollToCheckedRow();
}

void ViewController::modePopoverButton(QObject*) {
    sstvLog("modePopoverButton");
    if (popoverController) popoverController->dismiss();
    auto* picker = new ModesTableViewController();
    auto* popover = new Popover(picker, theView);
    setPopoverController(popover);
    if (systemVersion >= 7.0f) popover->setContentSize(QSize(320, 1100));
    picker->reloadData();
    popover->presentFrom(modeBarButton);
    picker->scrollToCheckedRow();
}

void ViewController::setPopoverController(Popover* popover) {
    // The property keeps one popover; the one it replaces is released.
    if (popoverController && popoverController != popover) popoverController->deleteLater();
    popoverController = popover;
}

void ViewController::infoButtonPressed(QObject*) {
    if (NavigationStack* nav = navigationController())
        nav->push(new SetupTableViewController(), QStringLiteral("Setup"));
}

void ViewController::helpButton(QObject*) { pushHelpScreen(theView); }

void ViewController::otherAppsButton(QObject*) { pushOtherAppsScreen(theView); }

// ---- Audio ----

void ViewController::connectAudio() {
    connect(audio_, &MainScreenAudio::interrupted, this, &ViewController::audioInterrupted);
    connect(audio_, &MainScreenAudio::streamStopped, this, [this](const QString& reason) { SetSSTVTitle(reason); });
    connect(audio_, &MainScreenAudio::inputLost, this, &ViewController::showInputLost);
    connect(audio_, &MainScreenAudio::pictureCompleted, this, &ViewController::showPictureCompleted);
    connect(audio_, &MainScreenAudio::inputBack, this, &ViewController::showInputBack);
    connect(audio_, &MainScreenAudio::inputStillLost, this, [this] {
        SetSSTVTitle(QStringLiteral("No sound server: if receiving does not resume once it is back, restart Corvilux"));
    });
}

void ViewController::showInputLost(bool pictureUnderWay) {
    {
        const std::lock_guard<std::mutex> lock(saveMutex_);
        savesBeforeLoss_ = savesTried_;
    }
    savedDuringLoss_.clear();
    setVolumeIndicator(0.0f); // nothing comes in
    SetSSTVTitle(pictureUnderWay ? QStringLiteral("The sound server stopped: completing the picture in progress")
                                 : QStringLiteral("The sound server stopped: receiving resumes when it returns"));
}

void ViewController::showPictureCompleted() {
    bool tried = false;
    bool ok = false;
    QString saveText;
    {
        const std::lock_guard<std::mutex> lock(saveMutex_);
        tried = savesTried_ != savesBeforeLoss_;
        ok = lastSaveOk_;
        saveText = lastSaveText_;
    }
    savedDuringLoss_ = tried && ok ? saveText : QString();
    QString note;
    if (tried && ok)
        note = QStringLiteral("The sound server stopped: the picture in progress was saved as %1").arg(saveText);
    else if (tried)
        note = QStringLiteral("The sound server stopped: the picture in progress could not be saved: %1").arg(saveText);
    else if (!engine_->receiver().autoSave())
        note = QStringLiteral("The sound server stopped: the picture in progress was completed (Auto Save is off)");
    else
        note = QStringLiteral("The sound server stopped: the picture in progress ended unsaved");
    // The receiver's last messages of the picture ("Saved image", "Reception Done") were
    // posted before it left the picture: shown first, so the note stays. The main thread
    // only consumes the queue (the worker is its one producer).
    poster_->drain();
    SetSSTVTitle(note);
}

void ViewController::showInputBack() {
    const QString note =
        savedDuringLoss_.isEmpty()
            ? QStringLiteral("The sound server is back: receiving again")
            : QStringLiteral("The sound server is back: receiving again; the picture cut short was saved as %1")
                  .arg(savedDuringLoss_);
    SetSSTVTitle(note);
}

void ViewController::startSound() {
    if (!audio_->startCapture()) {
        const QString error = audio_->captureError();
        sstvLog("startSound: %s", error.toLocal8Bit().constData());
        if (!audio_->captureLost()) SetSSTVTitle(error);
    }
}

void ViewController::stopSound() { audio_->stopCapture(); }

void ViewController::startSoundOutput() {
    if (!audio_->startPlayback()) sstvLog("startSoundOutput: %s", audio_->playbackError().toLocal8Bit().constData());
}

void ViewController::stopSoundOutput() { audio_->stopPlayback(); }

void ViewController::pauseWorker() { soundInputThread_->stop(); }

void ViewController::resumeWorker() { soundInputThread_->start(); }

// ---- Pictures ----

void ViewController::setImage(const TaggedPicture& picture) { theImageToSend.setImage(picture); }

std::optional<QImage> ViewController::getImage() const { return theImageToSend.getImage(*environment_.defaults); }

bool ViewController::startSendingSSTVPic(const QImage& picture) {
    return engine_->startSendingSSTVPic([&picture](uint8_t* rawInput, int32_t width, int32_t height) {
        return drawScaledPicture(picture, rawInput, width, height);
    });
}

void ViewController::cleanUpFromSendingSSTV() { engine_->cleanUpFromSendingSSTV(); }

void ViewController::saveImage() {
    const QString folder = engine_->saveToPhotos() ? environment_.picturesFolder : environment_.documentsFolder;
    const SaveResult result = corvilux::saveImage(*engine_, folder, engine_->pictureInfo());
    {
        const std::lock_guard<std::mutex> lock(saveMutex_);
        ++savesTried_;
        lastSaveOk_ = result.ok;
        lastSaveText_ = result.ok ? result.fileName : result.statusText;
    }
    if (onMainThread()) {
        SetSSTVTitle(result.statusText);
    } else {
        postSaveResult(*poster_, result);
    }
}

void ViewController::saveImageButton(QObject*) { saveImage(); }

void ViewController::fileButton(QObject*) {
    if (NavigationStack* nav = navigationController())
        nav->push(new FilePickerTableViewController(), QStringLiteral("Saved Images"));
}

// ---- Termination ----

void ViewController::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    saveDefaults();
    stopSound();
    stopSoundOutput();
    sstvLog("applicationWillTerminate");
}

} // namespace corvilux
