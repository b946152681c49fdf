// The main screen's controls: built and placed by the layout, read and set by the
// controller's actions. The widgets belong to the window.
#pragma once

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace corvilux {

class FloatSlider;
class RouteView;
class SSTVView;
class ToggleSwitch;
class View;

struct MainScreenControls {
    QPointer<View> theView;
    QPointer<SSTVView> theSSTVView;
    QPointer<QProgressBar> volumeProgress; // input level (output while sending), 0 to kVolumeSteps
    QPointer<FloatSlider> sstvPhaseSlider;
    QPointer<FloatSlider> sstvSkewSlider;
    QPointer<ToggleSwitch> autoControl;         // "Auto Start" (tablet)
    QPointer<ToggleSwitch> autoTypeControl;     // "Auto Mode" (tablet)
    QPointer<ToggleSwitch> saveToPhotosControl; // "Save To Photos" (tablet)
    QPointer<ToggleSwitch> autoSaveControl;     // "Auto Save" (tablet)
    QPointer<ToggleSwitch> autoAlignControl;    // "Auto Align" (tablet): the receiver's improvements
    // The "Center" buttons and the two bar buttons that show the screen's states; named
    // apart from the actions that carry the plain names.
    QPointer<QPushButton> zeroSkewCenterButton;
    QPointer<QPushButton> zeroPhaseCenterButton;
    QPointer<QLabel> statusLabel;
    QPointer<QLabel> label1, label2, label3, label4, label6, label7, label8;
    QPointer<RouteView> routeView;
    QPointer<QToolButton> modeBarButton;
    QPointer<QToolButton> infoButton;
    QPointer<QToolButton> startStopBarButton; // shows the ReceptionControl
    QPointer<QToolButton> txRxBarButton;      // shows the TransmitState
    QPointer<QToolButton> saveBarButton;      // desktop: "Save"
    QPointer<QToolButton> viewSavedBarButton; // desktop: "View Saved"

    static constexpr int kVolumeSteps = 10000;
};

} // namespace corvilux
