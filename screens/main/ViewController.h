// The main screen controller: switches between receiving and transmitting, runs the
// receive and transmit engines, owns the main screen's controls.
#pragma once

#include <QAudioDevice>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "engine/SSTVEngine.h"
#include "platform/pictures/PicturePreparation.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace corvilux {

class FloatSlider;
class NavigationStack;
class Popover;
class QtMainThreadPoster;
class RouteView;
class SoundCapture;
class SoundPlayback;
class SSTVView;
class ToggleSwitch;
class UserDefaults;
class ViewController;

// The one main screen controller; set when its root view is built.
extern ViewController* theViewController;

// The version of the handheld platform's services this desktop layer provides; the
// version gates (audio session and route button from 6, route polling, the 180-point
// phone toolbar and the popover size from 7) read it. Set before the screen is built.
extern float systemVersion;

// Interface orientations, numbered as the log lines show them.
enum class InterfaceOrientation : int { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

// Where the main screen keeps its settings and pictures.
struct MainScreenEnvironment {
    UserDefaults* defaults = nullptr; // the settings store, not owned
    QString documentsFolder;          // saved pictures
    QString picturesFolder;           // where "Save To Photos" puts them
};

// The main screen's root view; it reports its layout passes and appearances.
class View : public QWidget {
    Q_OBJECT
public:
    explicit View(ViewController* controller, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ViewController* controller_;
};

class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(const MainScreenEnvironment& environment, QObject* parent = nullptr);
    ~ViewController() override; // stops the worker and both audio directions

    SSTVEngine& engine() { return *engine_; }
    const SSTVEngine& engine() const { return *engine_; }
    UserDefaults& defaults() { return *environment_.defaults; }
    const MainScreenEnvironment& environment() const { return environment_; }
    bool isPad() const { return engine_->receiver().isPad(); }

    // ---- Fields of the main screen (the widgets belong to the window) ----
    QPointer<View> theView;
    QPointer<SSTVView> theSSTVView;
    QPointer<QProgressBar> volumeProgress; // input level, 0 to kVolumeSteps
    QPointer<FloatSlider> sstvPhaseSlider;
    QPointer<FloatSlider> sstvSkewSlider;
    QPointer<ToggleSwitch> autoControl;         // "Auto Start" (tablet)
    QPointer<ToggleSwitch> autoTypeControl;     // "Auto Mode" (tablet)
    QPointer<ToggleSwitch> saveToPhotosControl; // "Save To Photos" (tablet)
    QPointer<ToggleSwitch> autoSaveControl;     // "Auto Save" (tablet)
    // The "Center" buttons and the two bar buttons whose titles hold the screen's
    // states; named apart from the actions that carry the plain names.
    QPointer<QPushButton> zeroSkewCenterButton;
    QPointer<QPushButton> zeroPhaseCenterButton;
    QPointer<QLabel> statusLabel;
    QPointer<QLabel> label1, label2, label3, label4, label6, label7;
    SoundCapture* recordState = nullptr;    // capture of the audio input
    SoundPlayback* playbackState = nullptr; // playback to the audio output
    QPointer<RouteView> routeView;
    QPointer<QToolButton> modeBarButton;
    QPointer<Popover> popoverController;
    QPointer<QToolButton> infoButton;
    QPointer<QToolButton> startStopBarButton; // "Start" / "Stop"
    QPointer<QToolButton> txRxBarButton;      // "Tx" / "Rx"
    QPointer<QWidget> navigationToolbar;      // phone: the toolbar in the bar's right item
    QPointer<QWidget> bottomToolbar;          // phone: "Setup", "Help", "Apps"
    PictureToSend theImageToSend;
    bool hasBottomToolbar = false;
    QTimer* routeTimer = nullptr;

    static constexpr int kVolumeSteps = 10000;

    // ---- Screen construction and layout ----
    void createPhoneUI();
    void createPadUI();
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
    InterfaceOrientation interfaceOrientation() const { return interfaceOrientation_; }
    // The desktop's rotation: turns the window between portrait and landscape when the
    // idiom allows it.
    void rotate();
    void checkForRoutes();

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
    void modeButton(QObject* sender = nullptr);
    void modePopoverButton(QObject* sender = nullptr);
    void infoButtonPressed(QObject* sender = nullptr);
    void helpButton(QObject* sender = nullptr);
    void otherAppsButton(QObject* sender = nullptr);
    void setPopoverController(Popover* popover);

    // ---- Audio ----
    void startSound();
    void stopSound();
    void startSoundOutput();
    void stopSoundOutput();
    // The devices chosen with the route button; null means the system's default.
    QAudioDevice audioInput;
    QAudioDevice audioOutput;
    void chooseAudioInput(const QAudioDevice& device);
    void chooseAudioOutput(const QAudioDevice& device);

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

private:
    void watchStream(QObject* stream);
    void startUpSequence();
    void handleEngineMessage(const EngineMessage& message);
    void createRouteButton();
    void layoutPass();
    friend class View;

    MainScreenEnvironment environment_;
    QtMainThreadPoster* poster_ = nullptr;
    std::unique_ptr<SSTVEngine> engine_;
    std::unique_ptr<SoundInputThread> soundInputThread_;
    InterfaceOrientation interfaceOrientation_ = InterfaceOrientation::Portrait;
    bool registeredForTermination_ = false;
    bool terminated_ = false;
};

} // namespace corvilux
