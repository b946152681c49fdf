// The main screen controller: engines, start-up sequence, receive and transmit states,
// canvas adjustments, mode choice and picture saving.
#include "screens/main/ViewController.h"

#include <QApplication>
#include <QAudioSink>
#include <QAudioSource>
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

QString text(const QAbstractButton* b) { return b ? b->text() : QString(); }

} // namespace

ViewController::ViewController(const MainScreenEnvironment& environment, QObject* parent)
    : QObject(parent), environment_(environment) {
    initCorviluxResources();
    poster_ = new QtMainThreadPoster([this](const EngineMessage& m) { handleEngineMessage(m); }, this);
    engine_ = std::make_unique<SSTVEngine>(*poster_);
    engine_->receiver().setSaveImage([this] { saveImage(); });
    soundInputThread_ = std::make_unique<SoundInputThread>(*engine_);
    recordState = new SoundCapture(engine_->receiver().inputRing(), [this](float level) { setVolumeIndicator(level); }, this);
    playbackState = new SoundPlayback(engine_->transmitter().outputRing(), engine_->receiver().inputRing(), this);
}

ViewController::~ViewController() {
    // The worker may still post or paint: it goes first, then the audio, then the engine.
    soundInputThread_->stop();
    delete recordState;
    recordState = nullptr;
    delete playbackState;
    playbackState = nullptr;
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
    case MessageKind::EngineEventOnly: break;
    }
}

// ---- Start-up ----

void ViewController::startUpSequence() {
    createOurContext();
    loadDefaults();
    if (isPad())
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
    if (systemVersion >= 6.0f) createRouteButton();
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
    engine_->receiver().setSSTVOffset(0);
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
}

void ViewController::zeroSkewButton(QObject*) {
    if (sstvSkewSlider) sstvSkewSlider->setValue(0.0f);
    engine_->setSSTVSkew(1.0);
    if (engine_->repaintStoredPicture()) DoTheSetNeedsDisplay();
}

// ---- Receiving and transmitting ----

void ViewController::txRxButton(QObject*) {
    if (text(txRxBarButton) == QLatin1String("Rx")) {
        switchToRxMode(this);
        return;
    }
    if (NavigationStack* nav = navigationController())
        nav->push(new TransmitTableViewController(), QStringLiteral("Transmit"));
}

void ViewController::switchToTxMode(QObject*) {
    if (text(txRxBarButton) == QLatin1String("Rx")) {
        sstvLog("Already in Tx mode");
        return;
    }
    sstvLog("switchToTxMode");
    stopSound();
    engine_->resetOutputForTransmission();
    const std::optional<QImage> picture = getImage();
    if (!picture || !startSendingSSTVPic(*picture)) {
        // Nothing can be sent: stay receiving.
        sstvLog("switchToTxMode: no picture to send");
        startSound();
        return;
    }
    startSoundOutput();
    if (txRxBarButton) txRxBarButton->setText(QStringLiteral("Rx"));
    if (!playbackState->isRunning()) {
        // No output to play through: the transmission could never end by itself.
        const QString error = playbackState->errorString();
        sstvLog("startSoundOutput failed: %s", error.toLocal8Bit().constData());
        switchToRxMode(this);
        SetSSTVTitle(error.isEmpty() ? QStringLiteral("The audio output cannot start") : error);
    }
}

void ViewController::switchToRxMode(QObject*) {
    if (text(txRxBarButton) == QLatin1String("Tx")) {
        sstvLog("Already in Rx mode");
        return;
    }
    sstvLog("switchToRxMode");
    stopSoundOutput();
    startSound();
    if (txRxBarButton) txRxBarButton->setText(QStringLiteral("Tx"));
    engine_->transmitter().cancelTransmission();
}

void ViewController::startStopButton(QObject*) {
    if (!startStopBarButton) return;
    if (startStopBarButton->text() == QLatin1String("Start")) {
        startButton(this);
        startStopBarButton->setText(QStringLiteral("Stop"));
    } else {
        stopButton(this);
        startStopBarButton->setText(QStringLiteral("Start"));
    }
}

void ViewController::startButton(QObject*) { engine_->startButton(); }

void ViewController::stopButton(QObject*) { engine_->stopButton(); }

void ViewController::setStartButtonToStop(QObject*) {
    if (startStopBarButton) startStopBarButton->setText(QStringLiteral("Stop"));
}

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
}

void ViewController::DoSetVISMenu() {
    SetVISMenu(engine_->visCode());
    enableDisableTxButton();
}

void ViewController::enableDisableTxButton() {
    if (txRxBarButton) txRxBarButton->setEnabled(isTransmittableVISCode(engine_->visCode()));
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

void ViewController::startSound() {
    if (!recordState->startSound(audioInput)) {
        const QString error = recordState->errorString();
        sstvLog("startSound: %s", error.toLocal8Bit().constData());
        SetSSTVTitle(error);
        return;
    }
    watchStream(recordState->findChild<QAudioSource*>());
}

// The sound server's interruptions reach us only as the stream's state: suspended, or
// stopped with an error while we did not stop it.
void ViewController::watchStream(QObject* stream) {
    auto report = [this](QAudio::State state, QAudio::Error error) {
        if (state == QAudio::SuspendedState || (state == QAudio::StoppedState && error != QAudio::NoError)) {
            emit audioInterrupted();
            if (error != QAudio::NoError) {
                const QString reason = recordState->errorString().isEmpty() ? playbackState->errorString()
                                                                             : recordState->errorString();
                if (!reason.isEmpty()) SetSSTVTitle(reason);
            }
        }
    };
    if (auto* source = qobject_cast<QAudioSource*>(stream)) {
        connect(source, &QAudioSource::stateChanged, this,
                [source, report](QAudio::State state) { report(state, source->error()); });
    } else if (auto* sink = qobject_cast<QAudioSink*>(stream)) {
        connect(sink, &QAudioSink::stateChanged, this,
                [sink, report](QAudio::State state) { report(state, sink->error()); });
    }
}

void ViewController::stopSound() { recordState->stopSound(); }

void ViewController::startSoundOutput() {
    if (!playbackState->startSoundOutput(audioOutput)) {
        sstvLog("startSoundOutput: %s", playbackState->errorString().toLocal8Bit().constData());
        return;
    }
    watchStream(playbackState->findChild<QAudioSink*>());
}

void ViewController::stopSoundOutput() { playbackState->stopSoundOutput(); }

void ViewController::chooseAudioInput(const QAudioDevice& device) {
    audioInput = device;
    sstvLog("audio input %s", device.description().toLocal8Bit().constData());
    // Capture runs while receiving: move it to the new device at once.
    if (text(txRxBarButton) != QLatin1String("Rx")) {
        stopSound();
        startSound();
    }
}

void ViewController::chooseAudioOutput(const QAudioDevice& device) {
    audioOutput = device;
    sstvLog("audio output %s", device.description().toLocal8Bit().constData());
}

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
    const SaveResult result = corvilux::saveImage(*engine_, folder);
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
