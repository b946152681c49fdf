// The mode picker on both idioms: rows, order, check mark, scrolling, choosing a mode.
#include <gtest/gtest.h>

#include <QToolButton>

#include "AppHarness.h"
#include "screens/NavigationStack.h"
#include "screens/main/ModesTableViewController.h"

namespace corvilux::test {
namespace {

const char* const kRows[40] = {
    "Robot 12C", "B&W 8 sec", "Robot 24C", "B&W 12 sec", "Robot 36C", "B&W 24 sec", "Robot 72C", "B&W 36 sec",
    "SC-1 8 sec", "SC-1 16 sec", "SC-1 32 sec", "Martin M4", "Martin M3", "Martin M2", "Martin M1",
    "Scottie S4", "Scottie S3", "SC-2-180", "Scottie S2", "SC-2-60", "Scottie S1", "SC-2-120", "Scottie DX",
    "PD 50", "PD 290", "PD 120", "PD 180", "PD 240", "PD 160", "PD 90",
    "Martin M1", "MP73", "MP115", "MP140", "MP175", "MR73", "MR90", "MR115", "MR140", "MR175"};

int checkedRows(const ModesTableViewController& picker, int* which) {
    int n = 0;
    for (int r = 0; r < picker.rowCount(); ++r) {
        if (picker.rowAccessory(r) == TableScreen::Accessory::Checkmark) {
            ++n;
            *which = r;
        }
    }
    return n;
}

TEST(ModePicker, PhoneListsEveryModeChecksTheCurrentAndPopsOnChoice) {
    AppHarness app;
    ViewController& vc = app.vc();
    vc.modeBarButton->click();
    ASSERT_EQ(app.window().depth(), 2);
    auto* picker = qobject_cast<ModesTableViewController*>(app.window().topScreen());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(app.window().bar()->title(), "SSTV Mode");
    ASSERT_EQ(picker->rowCount(), 40);
    for (int r = 0; r < 40; ++r) EXPECT_EQ(picker->rowText(r), kRows[r]) << r;

    int checked = -1;
    EXPECT_EQ(checkedRows(*picker, &checked), 1);
    EXPECT_EQ(checked, 20); // Scottie S1, VIS 60
    EXPECT_TRUE(waitUntil([&] { return picker->topRow() == 20; }, 2000)) << picker->topRow();

    // The second Martin M1 (VIS 126) is checked only when it is current.
    vc.setSSTVMode(126);
    picker->scrollToCheckedRow();
    EXPECT_EQ(checkedRows(*picker, &checked), 1);
    EXPECT_EQ(checked, 30);

    picker->tapRow(24); // PD 290
    EXPECT_EQ(vc.engine().visCode(), 94);
    EXPECT_EQ(vc.modeBarButton->text(), "PD 290");
    EXPECT_FALSE(vc.txRxBarButton->isEnabled());
    processEvents();
    EXPECT_EQ(app.window().depth(), 1);
}

TEST(ModePicker, TabletShowsAPopoverThatAChoiceCloses) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    vc.modeBarButton->click();
    QPointer<Popover> first = vc.popoverController;
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isPresented());
    EXPECT_EQ(app.window().depth(), 1); // nothing is pushed on the tablet
    // Anchored at the Mode button, inside the window.
    const QPoint button = vc.modeBarButton->mapToGlobal(QPoint(0, vc.modeBarButton->height()));
    EXPECT_EQ(first->geometry().top(), button.y());
    EXPECT_LE(first->geometry().bottom(), app.window().mapToGlobal(QPoint(0, app.window().height())).y());

    // Pressing Mode again closes the open popover and opens a new one.
    vc.modeBarButton->click();
    processEvents();
    EXPECT_TRUE(!first || !first->isPresented());
    ASSERT_TRUE(vc.popoverController);
    EXPECT_NE(vc.popoverController.data(), first.data());
    auto* picker = qobject_cast<ModesTableViewController*>(vc.popoverController->content());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->rowCount(), 40);

    picker->tapRow(4); // Robot 36C
    EXPECT_EQ(vc.engine().visCode(), 8);
    EXPECT_EQ(vc.modeBarButton->text(), "Robot 36C");
    EXPECT_TRUE(vc.txRxBarButton->isEnabled());
    EXPECT_FALSE(vc.popoverController->isPresented());

    // An undefined code still dismisses the popover and keeps the mode.
    vc.modeBarButton->click();
    vc.setSSTVMode(1);
    EXPECT_FALSE(vc.popoverController->isPresented());
    EXPECT_EQ(vc.engine().visCode(), 8);
}

} // namespace
} // namespace corvilux::test
