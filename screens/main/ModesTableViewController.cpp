// The mode picker's rows and choice.
#include "screens/main/ModesTableViewController.h"

#include <QTimer>

#include "common/Log.h"
#include "screens/NavigationStack.h"
#include "screens/main/ViewController.h"

namespace corvilux {
namespace {

const SSTVModeTable* modes() { return theViewController ? &theViewController->engine().sstvModes() : nullptr; }

} // namespace

ModesTableViewController::ModesTableViewController(QWidget* parent) : TableScreen(parent) {
    NavigationStack::setTitle(this, QStringLiteral("SSTV Mode"));
}

std::optional<int32_t> ModesTableViewController::modeForRow(int row) {
    const SSTVModeTable* table = modes();
    if (!table || row < 0) return std::nullopt;
    int listed = 0;
    for (int32_t code = 0; code < kModeSlots; ++code) {
        if ((*table)[static_cast<size_t>(code)].numLines > 0 && ++listed == row + 1) return code;
    }
    return std::nullopt;
}

int ModesTableViewController::numberOfRows() {
    const SSTVModeTable* table = modes();
    int listed = 0;
    if (table)
        for (const SSTVMode& m : *table)
            if (m.numLines > 0) ++listed;
    sstvLog("numberOfRowsInSection %d", listed);
    return listed;
}

TableScreen::Cell ModesTableViewController::cellForRow(int row) {
    Cell cell;
    const std::optional<int32_t> code = modeForRow(row);
    if (!code) return cell;
    const SSTVMode& mode = (*modes())[static_cast<size_t>(*code)];
    sstvLog("titleForRow %d %s", row, mode.name);
    cell.text = QString::fromLatin1(mode.name);
    if (*code == theViewController->engine().visCode()) {
        cell.accessory = Accessory::Checkmark;
        // Once the rows exist and the list has its size.
        QTimer::singleShot(0, this, [this, row] { scrollToRow(row); });
    }
    return cell;
}

void ModesTableViewController::didSelectRow(int row) {
    sstvLog("didSelectRowAtIndexPath %d", row);
    const std::optional<int32_t> code = modeForRow(row);
    if (!code || !theViewController) return;
    sstvLog("didSelectRow %d vis %d %s", row, *code, (*modes())[static_cast<size_t>(*code)].name);
    ViewController* controller = theViewController;
    const bool pad = controller->isPad();
    controller->setSSTVMode(*code);
    if (!pad) {
        if (NavigationStack* nav = NavigationStack::of(this)) nav->pop();
    }
}

void ModesTableViewController::scrollToCheckedRow() {
    reloadData();
    const SSTVModeTable* table = modes();
    if (!table) return;
    const int32_t current = theViewController->engine().visCode();
    int listedBefore = 0;
    for (int32_t code = 0; code < kModeSlots; ++code) {
        if (code == current) {
            if ((*table)[static_cast<size_t>(code)].numLines <= 0) return; // not a listed mode
            scrollToRow(listedBefore);
            QTimer::singleShot(0, this, [this, listedBefore] { scrollToRow(listedBefore); });
            return;
        }
        if ((*table)[static_cast<size_t>(code)].numLines > 0) ++listedBefore;
    }
}

} // namespace corvilux
