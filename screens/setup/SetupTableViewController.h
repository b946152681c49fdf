// The phone's setup screen: the four receive options as switches, the two "Default"
// actions for phase and skew, and the ways to the other-apps and help screens.
#pragma once

#include <QPointer>

#include "screens/TableScreen.h"

class QToolButton;

namespace corvilux {

class ToggleSwitch;

class SetupTableViewController : public TableScreen {
    Q_OBJECT
public:
    explicit SetupTableViewController(QWidget* parent = nullptr); // initWithStyle:

    QPointer<QToolButton> reviewBarButton; // after the fourth launch

    void switchChanged(ToggleSwitch* sender);
    void helpButton(QObject* sender = nullptr);
    void otherAppsButton(QObject* sender = nullptr);
    void reviewButton(QObject* sender = nullptr);

protected:
    int numberOfRows() override;
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void showEvent(QShowEvent* event) override;

private:
    void popToMainScreen();
};

} // namespace corvilux
