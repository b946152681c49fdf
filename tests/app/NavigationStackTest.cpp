// The navigation stack standing in for the platform's, and the rating prompt's rule.
#include <gtest/gtest.h>

#include <QLabel>
#include <QToolButton>

#include "AppHarness.h"
#include "app/RatingPrompt.h"
#include "screens/NavigationStack.h"

namespace corvilux::test {
namespace {

TEST(NavigationStack, PushPopTitlesBackButtonAndItems) {
    auto* root = new QWidget;
    NavigationStack::setTitle(root, "SSTV");
    QToolButton* mode = makeBarButton("Mode");
    QToolButton* tx = makeBarButton("Tx");
    NavigationStack::setLeftItems(root, {mode});
    NavigationStack::setRightItems(root, {tx});
    NavigationStack stack(root);
    stack.resize(768, 600);
    stack.show();
    processEvents();
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.bar()->title(), "SSTV");
    EXPECT_FALSE(stack.bar()->backButton()->isVisible());
    EXPECT_TRUE(mode->isVisible());
    EXPECT_EQ(mode->parentWidget(), stack.bar());
    EXPECT_GT(tx->x(), stack.width() / 2);

    QPointer<QWidget> pushed = new QLabel("second");
    stack.push(pushed, "Transmit");
    processEvents();
    EXPECT_EQ(stack.depth(), 2);
    EXPECT_EQ(stack.topScreen(), pushed.data());
    EXPECT_EQ(stack.bar()->title(), "Transmit");
    EXPECT_TRUE(stack.bar()->backButton()->isVisible());
    EXPECT_EQ(stack.bar()->backButton()->text(), "SSTV");
    EXPECT_FALSE(mode->isVisible()); // the root's items wait with it
    EXPECT_EQ(NavigationStack::of(pushed), &stack);

    stack.bar()->backButton()->click();
    processEvents();
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_TRUE(pushed.isNull()); // a popped screen is released
    EXPECT_EQ(stack.bar()->title(), "SSTV");
    EXPECT_TRUE(mode->isVisible());
    stack.pop(); // nothing below the root
    EXPECT_EQ(stack.depth(), 1);
}

TEST(RatingPrompt, AsksOncePerVersionAfterEnoughUsesAndDays) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.path() + "/settings.conf");
    const QDateTime start = QDateTime::currentDateTime();
    auto launchAt = [&](const QString& version, double days) {
        RatingPrompt prompt(defaults);
        prompt.promptAgainForEachNewVersion = true;
        prompt.significantEventsUntilPrompt = 0;
        const QDateTime now = start.addSecs(qint64(days * 86400));
        prompt.appLaunched(version, now);
        const bool due = prompt.shouldPrompt(now);
        if (due) prompt.showPrompt(nullptr, "appstream://org.corvilux.Corvilux");
        if (prompt.prompt()) prompt.prompt()->close();
        return due;
    };
    EXPECT_FALSE(launchAt("1.0", 0));
    EXPECT_FALSE(launchAt("1.0", 1));
    EXPECT_FALSE(launchAt("1.0", 2));
    EXPECT_FALSE(launchAt("1.0", 2.5)); // four uses, not yet three days
    EXPECT_TRUE(launchAt("1.0", 3.5));
    EXPECT_FALSE(launchAt("1.0", 10)); // asked for this version already
    // A new version counts afresh.
    EXPECT_FALSE(launchAt("1.1", 11));
    for (double d : {12.0, 13.0}) EXPECT_FALSE(launchAt("1.1", d));
    EXPECT_TRUE(launchAt("1.1", 15));
    processEvents();
}

} // namespace
} // namespace corvilux::test
