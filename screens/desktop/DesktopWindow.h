// The desktop idiom's main window: the canvas in the centre, letterboxed to the mode's
// proportions, the main screen's controls in a side panel, and the window's geometry
// kept in the settings store.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;

namespace corvilux {

class DesktopFiles;
class AudioMenu;
class DesktopTransmit;
class NavigationStack;
class OnAirIndicator;
class SpectrumView;
class ViewController;
struct EngineMessage;

// Holds the canvas view and keeps it at the largest size with the given proportions,
// centred on black.
class CanvasFrame : public QWidget {
    Q_OBJECT
public:
    CanvasFrame(QWidget* canvas, std::function<QSize()> proportions, QWidget* parent = nullptr);
    // Places the canvas again (the proportions may have changed).
    void place();
    QSize sizeHint() const override { return {640, 512}; }
    QSize minimumSizeHint() const override { return {160, 128}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> canvas_;
    std::function<QSize()> proportions_;
};

class DesktopWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 800;
    static constexpr int kMinimumHeight = 600;
    static constexpr int kPanelWidth = 280;

    // The controller's desktop controls (createDesktopUI) are arranged here; its root
    // view becomes the bottom of the window's navigation stack.
    explicit DesktopWindow(ViewController& controller, QWidget* parent = nullptr);
    ~DesktopWindow() override; // the capture's copy to the spectrum ends first

    NavigationStack* stack() const { return stack_; }
    CanvasFrame* canvasFrame() const { return canvasFrame_; }
    QWidget* panel() const { return panel_; }
    SpectrumView* spectrum() const { return spectrum_; }
    // The gallery, Open Recording… and the drops.
    DesktopFiles* files() const { return files_; }

    // The window's place and size in the settings store, under this key.
    static QString geometryKey();
    void saveGeometryToDefaults();

    // The menus' actions, by what they do.
    enum class Action {
        SavePicture, OpenPicturesFolder, Quit,
        StartStop, AutoStart, AutoMode, AutoSave, ResetPhase, ResetSkew,
        ChoosePicture, SetText, Preview, Transmit, StopTransmitting,
        Waterfall, PhoneLayout, TabletLayout, DesktopLayout,
        Manual, About,
    };
    QAction* action(Action which) const;

    DesktopTransmit* transmit() const { return transmit_; }
    AudioMenu* audioMenu() const { return audioMenu_; }
    // ON AIR in the side panel and in the status bar.
    OnAirIndicator* onAirPanel() const { return onAirPanel_; }
    OnAirIndicator* onAirStatus() const { return onAirStatus_; }

    // The View menu's layouts start Corvilux again in the layout asked for ("phone",
    // "tablet"); the next plain start is the desktop window again. Tests replace it.
    std::function<void(const QString& idiom)> restartInto;
    static QString waterfallKey();

    // The status bar's parts: what the screen is doing, the mode, the line of the picture.
    QLabel* stateLabel() const { return stateLabel_; }
    QLabel* modeLabel() const { return modeLabel_; }
    QLabel* lineLabel() const { return lineLabel_; }
    // What the receiver measured of the picture: each shown once it is known.
    QLabel* snrLabel() const { return snrLabel_; }
    QLabel* offsetLabel() const { return offsetLabel_; }
    QLabel* clockLabel() const { return clockLabel_; }
    void showMeasurements();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void arrangeControls();
    void restoreGeometryFromDefaults();
    void buildMenus();
    void buildStatusBar();
    void syncMenuChecks();
    void showEngineMessage(const EngineMessage& message);
    void showStates();
    void showMode();
    void showLine();
    void restartIntoIdiom(const QString& idiom);
    QString picturesFolder() const;

    ViewController& controller_;
    NavigationStack* stack_ = nullptr;
    CanvasFrame* canvasFrame_ = nullptr;
    QWidget* panel_ = nullptr;
    SpectrumView* spectrum_ = nullptr;
    DesktopFiles* files_ = nullptr;
    QList<QAction*> actions_; // by Action
    QLabel* stateLabel_ = nullptr;
    QLabel* modeLabel_ = nullptr;
    QLabel* lineLabel_ = nullptr;
    QLabel* snrLabel_ = nullptr;
    QLabel* offsetLabel_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    DesktopTransmit* transmit_ = nullptr;
    AudioMenu* audioMenu_ = nullptr;
    OnAirIndicator* onAirPanel_ = nullptr;
    OnAirIndicator* onAirStatus_ = nullptr;
    QString receiverState_;    // from the engine's events
    int64_t linesShown_ = -1;  // -1: no picture under way or done
};

} // namespace corvilux
