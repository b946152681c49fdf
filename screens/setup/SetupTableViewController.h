// The phone's setup screen: the four receive options as switches, the two "Default"
// actions for phase and skew, and the ways to the other-apps and help screens; below them
// the station's settings in sections: the receiver's "Auto Align", the transmit switches
// and level, the PTT and the station's identification. These are stored the moment they
// change; a typed one is entered on a screen of its own (SettingEntryViewController).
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

    // The row whose title is (or begins with) title, -1 when there is none.
    int rowTitled(const QString& title) const;

protected:
    int numberOfRows() override;
    Cell cellForRow(int row) override;
    void didSelectRow(int row) override;
    void showEvent(QShowEvent* event) override;

private:
    void popToMainScreen();
    void pushEntry(int kind);
};

} // namespace corvilux
