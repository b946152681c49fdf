// The setup screen's rows, switches and actions.
#include "screens/setup/SetupTableViewController.h"

#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>

#include "common/Log.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"
#include "screens/setup/HelpViewController.h"

namespace corvilux {
namespace {

constexpr const char* kTagProperty = "corviluxTag";

const char* const kTitles[] = {"Auto Start", "Auto Mode",  "Auto Save", "Save to Photos",
                               "Default Phase", "Default Skew", "Other Apps", "Help"};

// The option flags behind switch tags 0 to 3; false for any other tag.
bool flagForTag(int tag) {
    if (!theViewController) return false;
    const SSTVEngine& e = theViewController->engine();
    switch (tag) {
    case 0: return e.receiver().autoStart();
    case 1: return e.receiver().autoType();
    case 2: return e.receiver().autoSave();
    case 3: return e.saveToPhotos();
    default: return false;
    }
}

void setFlagForTag(int tag, bool on) {
    if (!theViewController) return;
    SSTVEngine& e = theViewController->engine();
    switch (tag) {
    case 0: e.receiver().setAutoStart(on); break;
    case 1: e.receiver().setAutoType(on); break;
    case 2: e.receiver().setAutoSave(on); break;
    case 3: e.setSaveToPhotos(on); break;
    default: break;
    }
}

} // namespace

SetupTableViewController::SetupTableViewController(QWidget* parent) : TableScreen(parent) {
    NavigationStack::setTitle(this, QStringLiteral("Setup"));
    // The desktop window has no store to review in.
    if (theViewController && !theViewController->isDesktop() && reviewLinkOffered(theViewController->defaults())) {
        reviewBarButton = makeBarButton(QStringLiteral("Review"));
        connect(reviewBarButton, &QToolButton::clicked, this, [this] { reviewButton(reviewBarButton); });
        NavigationStack::setRightItems(this, {reviewBarButton.data()});
    }
    reloadData();
}

void SetupTableViewController::showEvent(QShowEvent* event) {
    TableScreen::showEvent(event);
    if (event->spontaneous()) return;
    sstvLog("SetupTableViewController viewWillAppear");
    // The switches follow the flags, which the tablet's main screen may have changed.
    reloadData();
    sstvLog("SetupTableViewController viewDidAppear");
}

int SetupTableViewController::numberOfRows() {
    // With the bottom toolbar, its own "Help" button leads to the help screen.
    return theViewController && theViewController->hasBottomToolbar() ? 7 : 8;
}

TableScreen::Cell SetupTableViewController::cellForRow(int row) {
    Cell cell;
    if (row < 0 || row > 7) return cell;
    cell.text = QString::fromLatin1(kTitles[row]);
    if (row <= 3) {
        auto* s = new ToggleSwitch();
        s->setProperty(kTagProperty, row);
        // Touched, not focused: a focused switch would keep its row highlighted.
        s->setFocusPolicy(Qt::NoFocus);
        s->setOn(flagForTag(row));
        connect(s, &ToggleSwitch::clicked, this, [this, s] { switchChanged(s); });
        cell.accessoryView = s;
    } else {
        cell.accessory = Accessory::DisclosureIndicator;
    }
    return cell;
}

void SetupTableViewController::switchChanged(ToggleSwitch* sender) {
    if (!sender) return;
    const int tag = sender->property(kTagProperty).toInt();
    const bool on = sender->isOn();
    sstvLog("The switch %d is %s", tag, on ? "ON" : "OFF");
    setFlagForTag(tag, on);
}

void SetupTableViewController::didSelectRow(int row) {
    tableView()->clearSelection();
    switch (row) {
    case 4:
        if (theViewController) theViewController->zeroPhaseButton(this);
        popToMainScreen();
        break;
    case 5:
        if (theViewController) theViewController->zeroSkewButton(this);
        popToMainScreen();
        break;
    case 6: otherAppsButton(this); break;
    case 7: helpButton(this); break;
    default: break;
    }
}

void SetupTableViewController::popToMainScreen() {
    NavigationStack* nav = NavigationStack::of(this);
    if (nav && nav->topScreen() == this) nav->pop();
}

void SetupTableViewController::helpButton(QObject*) { pushHelpScreen(this); }

void SetupTableViewController::otherAppsButton(QObject*) { pushOtherAppsScreen(this); }

void SetupTableViewController::reviewButton(QObject*) {
    if (theViewController) openReviewPage(theViewController->defaults());
}

} // namespace corvilux
