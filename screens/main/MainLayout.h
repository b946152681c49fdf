// The main screen's layout for both idioms: builds the controls into the controller's
// fields, wires them to its actions, places them for each orientation, fills the
// navigation bar and adds the phone's bottom toolbar.
#pragma once

#include <QPointer>
#include <QWidget>

#include "screens/main/MainScreenControls.h"

class QTimer;

namespace corvilux {

class ViewController;

// Interface orientations, numbered as the log lines show them.
enum class InterfaceOrientation : int { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

inline bool isLandscape(InterfaceOrientation o) {
    return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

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

class MainScreenLayout {
public:
    // Root view height from which the phone gets its bottom toolbar; with the toolbar the
    // phone never gets shorter than this, so the toolbar stays clear of the controls.
    static constexpr int kPhoneBottomToolbarMinHeight = 504;
    static constexpr int kToolbarHeight = 44;

    MainScreenLayout(ViewController& controller, MainScreenControls& controls);

    // Each builder makes the root view first (myloadView).
    void loadView();
    void buildPhone();
    void buildPad();
    // The tablet's controls without their frames: the desktop window arranges them.
    void buildDesktop();
    void addDesktopButtons();
    bool isDesktop() const { return desktop_; }
    void addPhoneBarButtons();
    void addPadBarButtons();
    void createRouteButton();
    void checkForRoutes();

    void viewWillLayoutSubviews();
    // A resize: the bottom toolbar, then a turn when the proportions changed.
    void layoutPass();
    bool shouldAutorotate(InterfaceOrientation orientation) const;
    void willAnimateRotation(InterfaceOrientation orientation);
    void positionPortraitPhone();
    void positionLandscapePhone() {}
    void positionPortraitPad();
    void positionLandscapePad();
    InterfaceOrientation interfaceOrientation() const { return orientation_; }
    // The desktop's rotation: turns the window between portrait and landscape when the
    // idiom allows it.
    void rotate();

    bool hasBottomToolbar() const { return hasBottomToolbar_; }
    QWidget* bottomToolbar() const { return bottomToolbar_; }
    QWidget* navigationToolbar() const { return navigationToolbar_; } // phone: the bar's right item
    QTimer* routeTimer() const { return routeTimer_; }

private:
    bool isPad() const;
    void keepBottomToolbarClear(int height);

    ViewController& controller_;
    MainScreenControls& c_;
    QPointer<QWidget> navigationToolbar_;
    QPointer<QWidget> bottomToolbar_; // phone: "Setup", "Help", "Apps"
    bool hasBottomToolbar_ = false;
    bool desktop_ = false;
    QTimer* routeTimer_ = nullptr;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

} // namespace corvilux
