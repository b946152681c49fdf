// The setup screen, the help screen, the other-apps screen and the review link.
#include <gtest/gtest.h>

#include <functional>

#include <QDesktopServices>
#include <QLabel>
#include <QTableWidget>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include "ScreensFixture.h"
#include "screens/Controls.h"
#include "screens/setup/HelpViewController.h"
#include "screens/setup/SetupTableViewController.h"

namespace corvilux::test {
namespace {

QStringList rowTitles(const TableScreen& table) {
    QStringList titles;
    for (int r = 0; r < table.rowCount(); ++r) titles << table.rowText(r);
    return titles;
}

// Records the addresses handed to the desktop instead of starting a browser; answers
// as a desktop with (or without) a browser would.
class UrlRecorder {
public:
    explicit UrlRecorder(bool browserAnswers = true)
        : previous_(setUrlOpener([this, browserAnswers](const QUrl& url) {
              opened.append(url);
              return browserAnswers;
          })) {}
    ~UrlRecorder() { setUrlOpener(previous_); }
    QList<QUrl> opened;

private:
    UrlOpener previous_;
};

const QStringList kSetupRows{"Auto Start", "Auto Mode", "Auto Save", "Save to Photos", "Default Phase", "Default Skew",
                             "Other Apps"};

TEST(SetupScreen, RowsDependOnTheBottomToolbar) {
    for (Layout layout : {Layout::Phone, Layout::PhoneWithoutToolbar}) {
        MainScreen main(layout);
        ASSERT_TRUE(main.ok());
        const bool toolbar = layout == Layout::Phone;
        ASSERT_EQ(main.controller().hasBottomToolbar(), toolbar);
        auto* setup = main.push(new SetupTableViewController());
        EXPECT_EQ(NavigationStack::title(setup), QStringLiteral("Setup"));
        EXPECT_EQ(rowTitles(*setup), toolbar ? kSetupRows : kSetupRows + QStringList{"Help"});
        EXPECT_TRUE(setup->tableView()->selectedItems().isEmpty()) << "nothing highlighted on arrival";
        for (int r = 0; r < setup->rowCount(); ++r) {
            const bool isSwitch = r <= 3;
            EXPECT_EQ(qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(r)) != nullptr, isSwitch) << r;
            EXPECT_EQ(setup->rowAccessory(r),
                      isSwitch ? TableScreen::Accessory::None : TableScreen::Accessory::DisclosureIndicator);
        }
    }
}

TEST(SetupScreen, SwitchesShowAndSetTheOptionFlags) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    SSTVEngine& engine = main.controller().engine();
    engine.receiver().setAutoStart(true);
    engine.receiver().setAutoType(false);
    engine.receiver().setAutoSave(false);
    engine.setSaveToPhotos(true);
    auto* setup = main.push(new SetupTableViewController());
    const std::function<bool()> flags[] = {[&] { return engine.receiver().autoStart(); },
                                           [&] { return engine.receiver().autoType(); },
                                           [&] { return engine.receiver().autoSave(); },
                                           [&] { return engine.saveToPhotos(); }};
    for (int r = 0; r < 4; ++r) {
        auto* s = qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(r));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->isOn(), flags[r]()) << r;
        const bool before = flags[r]();
        QTest::mouseClick(s, Qt::LeftButton);
        EXPECT_EQ(flags[r](), !before) << r;
        // Selecting the row itself leaves the switch alone.
        setup->tapRow(r);
        EXPECT_EQ(flags[r](), !before) << r;
        EXPECT_EQ(main.top<SetupTableViewController>(), setup);
    }
}

TEST(SetupScreen, DefaultPhaseAndDefaultSkewResetAndReturn) {
    MainScreen main(Layout::PhoneWithoutToolbar);
    ASSERT_TRUE(main.ok());
    ViewController& vc = main.controller();
    vc.sstvPhaseSlider->setValue(300);
    vc.sstvSkewSlider->setValue(50);
    vc.readControls();
    ASSERT_NE(vc.engine().receiver().sstvOffset(), 0);
    ASSERT_NE(vc.engine().sstvSkew(), 1.0);

    auto* setup = main.push(new SetupTableViewController());
    setup->tapRow(4); // "Default Phase"
    MainScreen::settle();
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 0.0f);
    EXPECT_EQ(vc.engine().receiver().sstvOffset(), 0);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 50.0f) << "skew untouched";
    EXPECT_EQ(main.window().depth(), 1);

    setup = main.push(new SetupTableViewController());
    setup->tapRow(5); // "Default Skew"
    MainScreen::settle();
    EXPECT_EQ(vc.sstvSkewSlider->value(), 0.0f);
    EXPECT_EQ(vc.engine().sstvSkew(), 1.0);
    EXPECT_EQ(main.window().depth(), 1);
}

TEST(SetupScreen, ReviewFromTheFourthLaunchAndTheLinks) {
    UrlRecorder urls;
    for (int launches : {3, 4}) {
        SCOPED_TRACE(launches);
        MainScreen main(Layout::PhoneWithoutToolbar, launches);
        ASSERT_TRUE(main.ok());
        auto* setup = main.push(new SetupTableViewController());
        const QList<QWidget*> right = NavigationStack::rightItems(setup);
        if (launches <= 3) {
            EXPECT_TRUE(right.isEmpty());
            EXPECT_EQ(setup->reviewBarButton, nullptr);
            continue;
        }
        ASSERT_EQ(right.size(), 1);
        ASSERT_NE(setup->reviewBarButton, nullptr);
        EXPECT_EQ(setup->reviewBarButton->text(), QStringLiteral("Review"));
        EXPECT_TRUE(setup->reviewBarButton->isVisible()) << "in the bar while the screen is on top";
        QTest::mouseClick(setup->reviewBarButton, Qt::LeftButton);
        ASSERT_EQ(urls.opened.size(), 1);
        EXPECT_EQ(urls.opened.first(), QUrl(QStringLiteral("appstream://org.corvilux.Corvilux")));

        // "Other Apps" and "Help" push their screens above this one.
        setup->tapRow(6);
        MainScreen::settle();
        auto* apps = main.top<AppViewController>();
        ASSERT_NE(apps, nullptr);
        EXPECT_EQ(NavigationStack::title(apps), QStringLiteral("Apps"));
        ASSERT_NE(apps->webView, nullptr);
        EXPECT_TRUE(apps->webView->text().contains(QLatin1String("href=\"https://corvilux.org/apps/\"")));
        main.window().pop();
        MainScreen::settle();
        setup->tapRow(7);
        MainScreen::settle();
        auto* help = main.top<HelpViewController>();
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(main.window().depth(), 3);
        EXPECT_EQ(NavigationStack::title(help), QStringLiteral("Help"));
        EXPECT_EQ(help->reviewBarButton, nullptr) << "the phone's help screen has no Review";
    }
}

TEST(HelpScreen, LoadsTheManual) {
    for (Layout layout : {Layout::Phone, Layout::Tablet}) {
        MainScreen main(layout, 5);
        ASSERT_TRUE(main.ok());
        pushHelpScreen(main.controller().theView);
        MainScreen::settle();
        auto* help = main.top<HelpViewController>();
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(main.window().bar()->title(), QStringLiteral("Help"));
        ASSERT_NE(help->webView, nullptr);
        EXPECT_EQ(help->webView->geometry(), QRect(5, 5, help->width(), help->height()));
        const QString text = help->webView->toPlainText();
        for (const char* topic : {"Receiving", "Auto Start", "Auto Mode", "Auto Save", "Phase and skew", "Transmitting",
                                  "The text overlay", "Saved pictures", "The command-line tool", "corvilux decode"})
            EXPECT_TRUE(text.contains(QLatin1String(topic))) << topic;
        EXPECT_EQ(help->reviewBarButton != nullptr, layout == Layout::Tablet);
    }
}

TEST(HelpScreen, AnInvalidOtherAppsAddressLoadsNothing) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    main.defaults().setString(QStringLiteral("otherAppsPage"), QStringLiteral("not an address"));
    pushOtherAppsScreen(main.controller().theView);
    MainScreen::settle();
    auto* apps = main.top<AppViewController>();
    ASSERT_NE(apps, nullptr);
    EXPECT_EQ(apps->webView, nullptr);
    EXPECT_EQ(apps->openButton, nullptr) << "nothing to open";
}

// There is no web view: the screen must say where the page will appear, and the first
// tap (on the link or the button) must hand it over; a desktop without a browser is
// told, with the address to copy.
TEST(HelpScreen, TheOtherAppsPageOpensInTheBrowserOnTheFirstTap) {
    const QUrl page(QStringLiteral("https://corvilux.org/apps/"));
    for (bool browser : {true, false}) {
        UrlRecorder urls(browser);
        MainScreen main(Layout::Phone);
        ASSERT_TRUE(main.ok());
        pushOtherAppsScreen(main.controller().theView);
        MainScreen::settle();
        auto* apps = main.top<AppViewController>();
        ASSERT_NE(apps, nullptr);
        ASSERT_NE(apps->webView, nullptr);
        ASSERT_NE(apps->openButton, nullptr);
        EXPECT_TRUE(apps->webView->isVisible());
        EXPECT_TRUE(apps->openButton->isVisible());
        EXPECT_FALSE(apps->webView->openExternalLinks()) << "links must go through the screen's opener";
        QTextDocument shown;
        shown.setHtml(apps->webView->text());
        const QString words = shown.toPlainText();
        EXPECT_TRUE(words.contains(QLatin1String("opens in your web browser"))) << words.toStdString();
        EXPECT_TRUE(words.contains(QLatin1String("https://corvilux.org/apps/"))) << words.toStdString();
        EXPECT_EQ(apps->openButton->text(), QStringLiteral("Open in Browser"));
        EXPECT_TRUE(urls.opened.isEmpty()) << "nothing opens before a tap";

        QTest::mouseClick(apps->openButton, Qt::LeftButton);
        ASSERT_EQ(urls.opened, QList<QUrl>{page}) << "one tap, one page";
        emit apps->webView->linkActivated(page.toString());
        EXPECT_EQ(urls.opened, (QList<QUrl>{page, page}));
        const QString status = apps->statusLabel->text();
        if (browser) {
            EXPECT_EQ(status, QStringLiteral("The page was handed to your web browser."));
        } else {
            EXPECT_TRUE(status.startsWith(QLatin1String("No web browser could be opened."))) << status.toStdString();
            EXPECT_TRUE(status.contains(QLatin1String("https://corvilux.org/apps/"))) << status.toStdString();
        }
        EXPECT_EQ(apps, main.top<AppViewController>()) << "the screen stays";
    }
}

} // namespace
} // namespace corvilux::test
