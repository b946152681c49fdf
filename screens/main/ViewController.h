// The main screen controller: the facade on which both engines run. It switches
// between receiving and transmitting, starts a picture by hand, chooses the mode, and
// hands the layout of both idioms to MainScreenLayout and the audio to MainScreenAudio.
#pragma once

#include <QAudioDevice>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/SSTVEngine.h"
#include "platform/pictures/PicturePreparation.h"
#include "screens/main/MainLayout.h"
#include "screens/main/MainScreenControls.h"
#include "screens/main/MainScreenState.h"

namespace corvilux {

class MainScreenAudio;
class NavigationStack;
class Popover;
class QtMainThreadPoster;
class SoundCapture;
class ToggleSwitch;
class UserDefaults;
class ViewController;

// The one main screen controller; set when its root view is built.
extern ViewController* theViewController;

// The version of the handheld platform's services this desktop layer provides; the
// version gates (audio session and route button from 6, route polling, the 180-point
// phone toolbar and the popover size from 7) read it. Set before the screen is built.
extern float systemVersion;

// Where the main screen keeps its settings and pictures.
struct MainScreenEnvironment {
    UserDefaults* defaults = nullptr; // the settings store, not owned
    QString documentsFolder;          // saved pictures
    QString picturesFolder;           // where "Save To Photos" puts them
};

// The controls are the inherited fields (MainScreenControls), filled by the layout.
class ViewController : public QObject, public MainScreenControls {
    Q_OBJECT
public:
    explicit ViewController(const MainScreenEnvironment& environment, QObject* parent = nullptr);
    ~ViewController() override; // stops the worker and both audio directions

    SSTVEngine& engine() { return *engine_; }
    const SSTVEngine& engine() const { return *engine_; }
    UserDefaults& defaults() { return *environment_.defaults; }
    const MainScreenEnvironment& environment() const { return environment_; }
    bool isPad() const { return engine_->receiver().isPad(); }
    MainScreenLayout& layout() { return *layout_; }
    MainScreenAudio& audio() { return *audio_; }

    SoundCapture* recordState = nullptr; // the audio input's capture (owned by audio())
    QPointer<Popover> popoverController;
    PictureToSend theImageToSend;
    // Set by the desktop window: the transmit screen's "Transmit Image" asks it first
    // (mode and length) instead of keying at once, as the phone and tablet do.
    std::function<void()> askBeforeTransmitting;

    // The two states of the screen; the bar buttons' titles follow them.
    TransmitState transmitState() const { return transmitState_; }
    ReceptionControl receptionControl() const { return receptionControl_; }
    bool hasBottomToolbar() const { return layout_->hasBottomToolbar(); }

    // ---- Screen construction and layout (MainScreenLayout does the work) ----
    void createPhoneUI();
    void createPadUI();
    // The tablet's controls and receiver, arranged by the desktop window.
    void createDesktopUI();
    bool isDesktop() const { return layout_->isDesktop(); }
    void myloadView();
    void addiPhoneToolbarButtons();
    void addToolbarButtons();
    void viewWillLayoutSubviews();
    void viewWillAppear(bool animated);
    bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) const;
    void willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration);
    void positionViewsPortait();
    void positionViewsLandscape();
    void positionViewsPortaitiPhone();
    void positionViewsLandscapeiPhone();

    // ---- Canvas and adjustments ----
    void createOurContext();
    void ClearSSTVScreen();
    void DoTheSetNeedsDisplay();
    void readControls(QObject* sender = nullptr);
    void touchDragX(float dx, float dy);
    void zeroPhaseButton(QObject* sender = nullptr);
    void zeroSkewButton(QObject* sender = nullptr);

    // ---- Receiving and transmitting ----
    void txRxButton(QObject* sender = nullptr);
    void switchToTxMode(QObject* sender = nullptr);
    void switchToRxMode(QObject* sender = nullptr);
    void startStopButton(QObject* sender = nullptr);
    void startButton(QObject* sender = nullptr);
    void stopButton(QObject* sender = nullptr);
    void setStartButtonToStop(QObject* sender = nullptr);
    void setSSTVMode(int32_t code);
    void SetVISMenu(int32_t code);
    void DoSetVISMenu();
    void enableDisableTxButton();
    void SetSSTVTitle(const QString& text);
    void setVolumeIndicator(float level);
    void autoButton(ToggleSwitch* sender);
    void autoTypeButton(ToggleSwitch* sender);
    void autoSaveButton(ToggleSwitch* sender);
    void SaveToPhotosButton(ToggleSwitch* sender);
    void autoAlignButton(ToggleSwitch* sender);
    // The switches stored at once (the settings file holds them the moment they change)
    // and applied at once: the receiver's improvements ("Auto Align", stored inverted as
    // "classicReceiver"), Tx in every mode ("allModes"), the published line layouts
    // ("standardTiming").
    bool autoAlign() const { return autoAlign_; }
    void setAutoAlign(bool on);
    bool allModes() const { return allModes_; }
    void setAllModes(bool on);
    void setStandardTiming(bool on);
    void modeButton(QObject* sender = nullptr);
    void modePopoverButton(QObject* sender = nullptr);
    void infoButtonPressed(QObject* sender = nullptr);
    void helpButton(QObject* sender = nullptr);
    void otherAppsButton(QObject* sender = nullptr);
    void setPopoverController(Popover* popover);

    // ---- Audio (MainScreenAudio does the work) ----
    void startSound();
    void stopSound();
    void startSoundOutput();
    void stopSoundOutput();
    // The worker takes no block and plays nothing until resumeWorker (a recording is
    // decoded on another thread meanwhile).
    void pauseWorker();
    void resumeWorker();

    // ---- Pictures ----
    void setImage(const TaggedPicture& picture);
    std::optional<QImage> getImage() const;
    bool startSendingSSTVPic(const QImage& picture);
    void cleanUpFromSendingSSTV();
    // Saves the mode's rectangle of the canvas; any thread. The status line shows the result.
    void saveImage();
    void saveImageButton(QObject* sender = nullptr);
    void fileButton(QObject* sender = nullptr);

    // ---- Settings and termination ----
    void loadDefaults();
    void saveDefaults();
    void applicationWillTerminate();

    // The stack the main screen is on (nullptr before the delegate made it).
    NavigationStack* navigationController() const;

signals:
    // A capture or playback stream was stopped or suspended by the sound server.
    void audioInterrupted();
    // Every message from the engines, after the screen has acted on it.
    void engineMessage(const EngineMessage& message);
    // The Tx/Rx or the Start/Stop state changed.
    void statesChanged();
    // The mode shown changed (a header read, the picker).
    void modeChanged();

private:
    void startUpSequence();
    void handleEngineMessage(const EngineMessage& message);
    void setTransmitState(TransmitState state);
    void setReceptionControl(ReceptionControl control);
    void connectAudio();
    void showInputLost(bool pictureUnderWay);
    void showPictureCompleted();
    void showInputBack();

    MainScreenEnvironment environment_;
    QtMainThreadPoster* poster_ = nullptr;
    std::unique_ptr<SSTVEngine> engine_;
    std::unique_ptr<SoundInputThread> soundInputThread_;
    std::unique_ptr<MainScreenLayout> layout_;
    MainScreenAudio* audio_ = nullptr;
    TransmitState transmitState_ = TransmitState::Receiving;
    ReceptionControl receptionControl_ = ReceptionControl::Start;
    bool registeredForTermination_ = false;
    // "All Modes": Tx is offered in every mode, not only the twenty of the main screen.
    bool allModes_ = false;
    bool autoAlign_ = true;
    bool terminated_ = false;

    // The last picture saved (worker thread or main thread), for the note after a loss
    // of capture.
    mutable std::mutex saveMutex_;
    uint64_t savesTried_ = 0;
    bool lastSaveOk_ = false;
    QString lastSaveText_; // the file's name, or what went wrong
    uint64_t savesBeforeLoss_ = 0;
    QString savedDuringLoss_; // main thread
};

} // namespace corvilux
