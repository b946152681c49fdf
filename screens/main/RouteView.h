// The audio route button: lists the audio outputs and inputs and switches between them.
#pragma once

#include <QAudioDevice>
#include <QIcon>
#include <QToolButton>

class QMenu;

namespace corvilux {

class ViewController;

class RouteView : public QToolButton {
    Q_OBJECT
public:
    RouteView(ViewController* controller, QWidget* parent = nullptr);

    // The same image for the normal, highlighted and selected states.
    void setRouteButtonImage(const QIcon& image);
    // Whether there is an output to route to besides the one in use: more than one output.
    bool wirelessRoutesAvailable() const;
    // The menu as it is opened: outputs, then inputs, the devices in use checked.
    QMenu* routeMenu() const { return menu_; }
    void rebuildMenu();

private:
    ViewController* controller_;
    QMenu* menu_;
};

} // namespace corvilux
