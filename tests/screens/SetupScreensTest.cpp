// The setup screen, the help screen, the other-apps screen and the review link.
#include <gtest/gtest.h>

#include <functional>

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include "ScreensFixture.h"
#include "screens/Controls.h"
#include "platform/rig/StationSettings.h"
#include "screens/setup/HelpViewController.h"
#include "screens/setup/SettingEntryViewController.h"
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
// The station's sections below them, with fresh settings: headings, switches, typed rows.
const QStringList kStationRows{"Receiver",         "Auto Align",     "Transmit",       "All Modes",
                               "Standard Timing",  "Transmit Level: -1 dBFS",          "PTT",
                               "PTT Method: none",        "PTT Lead: 200 ms", "PTT Tail: 50 ms", "Station",
                               "Callsign: none",   "CW ID",          "CW Speed: 20 WPM", "CW Tone: 1000 Hz",
                               "FSK ID"};
const QStringList kHeadings{"Receiver", "Transmit", "PTT", "Station"};
const QStringList kStationSwitches{"Auto Align", "All Modes", "Standard Timing", "CW ID", "FSK ID"};

TEST(SetupScreen, RowsDependOnTheBottomToolbar) {
    for (Layout layout : {Layout::Phone, Layout::PhoneWithoutToolbar}) {
        MainScreen main(layout);
        ASSERT_TRUE(main.ok());
        const bool toolbar = layout == Layout::Phone;
        ASSERT_EQ(main.controller().hasBottomToolbar(), toolbar);
        auto* setup = main.push(new SetupTableViewController());
        EXPECT_EQ(NavigationStack::title(setup), QStringLiteral("Setup"));
        EXPECT_EQ(rowTitles(*setup), (toolbar ? kSetupRows : kSetupRows + QStringList{"Help"}) + kStationRows);
        EXPECT_TRUE(setup->tableView()->selectedItems().isEmpty()) << "nothing highlighted on arrival";
        for (int r = 0; r < setup->rowCount(); ++r) {
            const QString title = setup->rowText(r);
            const bool isSwitch = r <= 3 || kStationSwitches.contains(title);
            const bool plain = isSwitch || kHeadings.contains(title);
            EXPECT_EQ(qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(r)) != nullptr, isSwitch) << r;
            EXPECT_EQ(setup->rowAccessory(r),
                      plain ? TableScreen::Accessory::None : TableScreen::Accessory::DisclosureIndicator)
                << r;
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

// Each switch of the station's sections is in the settings file the moment it is flipped,
// and what it governs follows at once.
TEST(SetupScreen, StationSwitchesAreStoredAndAppliedAtOnce) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    ViewController& vc = main.controller();
    SSTVEngine& engine = vc.engine();
    vc.setSSTVMode(94); // PD 290: Tx only with "All Modes"
    const QString file = main.tempPath(QStringLiteral("settings.ini"));
    struct Case {
        const char* title;
        const char* key;
        bool storedAsOn; // false: the key holds the switch inverted
        std::function<bool()> applied;
    };
    const Case cases[] = {
        {"Auto Align", "classicReceiver", false,
         [&] {
             const ReceiverOptions o = engine.receiver().options();
             EXPECT_EQ(o.checkHeaders, o.align);
             EXPECT_EQ(o.correctOffset, o.align);
             return o.align;
         }},
        {"All Modes", "allModes", true, [&] { return vc.allModes() && vc.txRxBarButton->isEnabled(); }},
        {"Standard Timing", "standardTiming", true, [&] { return engine.transmitter().standardTiming(); }},
        {"CW ID", "cwId", true, [&] { return main.defaults().boolForKey(QStringLiteral("cwId")); }},
        {"FSK ID", "fskId", true, [&] { return main.defaults().boolForKey(QStringLiteral("fskId")); }},
    };
    auto* setup = main.push(new SetupTableViewController());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const int row = setup->rowTitled(QString::fromLatin1(c.title));
        ASSERT_GE(row, 0);
        auto* s = qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(row));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->isOn(), c.applied()) << "the switch shows the setting";
        for (int flip = 0; flip < 2; ++flip) {
            QTest::mouseClick(s, Qt::LeftButton);
            const bool on = s->isOn();
            EXPECT_EQ(c.applied(), on);
            UserDefaults stored(file);
            ASSERT_TRUE(stored.hasKey(QString::fromLatin1(c.key)));
            EXPECT_EQ(stored.boolForKey(QString::fromLatin1(c.key)), c.storedAsOn ? on : !on);
        }
    }
}

// A typed setting is stored (and shown in its row) when it reads right; otherwise its
// screen says why, stays, and the settings file keeps what it had.
TEST(SetupScreen, TypedSettingsAreCheckedBeforeTheyAreStored) {
    MainScreen main(Layout::Phone);
    ASSERT_TRUE(main.ok());
    SSTVEngine& engine = main.controller().engine();
    const QString file = main.tempPath(QStringLiteral("settings.ini"));
    struct Case {
        const char* title;
        const char* typed;
        const char* key;
        const char* stored; // nullptr: refused
        const char* shown;
    };
    const Case cases[] = {
        {"Transmit Level", "6", "transmitLevelDb", "6", "Transmit Level: -6 dBFS"},
        {"Transmit Level", "61", "transmitLevelDb", nullptr, nullptr},
        {"Transmit Level", "loud", "transmitLevelDb", nullptr, nullptr},
        {"PTT Method", "rigctld:127.0.0.1:4532", "pttMethod", "rigctld:127.0.0.1:4532", "PTT Method: rigctld:127.0.0.1:4532"},
        {"PTT Method", "rigctld:localhost", "pttMethod", nullptr, nullptr},
        {"PTT Method", "serial:/dev/ttyS0", "pttMethod", nullptr, nullptr},
        {"PTT Method", "rig:dummy:/dev/ttyUSB0", "pttMethod", nullptr, nullptr},
        {"PTT Lead", "350", "pttLeadMs", "350", "PTT Lead: 350 ms"},
        {"PTT Tail", "-5", "pttTailMs", nullptr, nullptr},
        {"PTT Tail", "6000", "pttTailMs", nullptr, nullptr},
        {"Callsign", " n0call/p ", "callsign", "N0CALL/P", "Callsign: N0CALL/P"},
        {"Callsign", "N0 CALL", "callsign", nullptr, nullptr},
        {"Callsign", "VE3/N0CALL/PX", "callsign", nullptr, nullptr}, // longer than the IDs send
        {"Callsign", "DL1\xC3\x84" "B", "callsign", nullptr, nullptr},
        {"CW Speed", "25", "cwWpm", "25", "CW Speed: 25 WPM"},
        {"CW Tone", "800", "cwToneHz", "800", "CW Tone: 800 Hz"},
        {"CW Tone", "20000", "cwToneHz", nullptr, nullptr},
    };
    auto* setup = main.push(new SetupTableViewController());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.typed);
        const QString key = QString::fromLatin1(c.key);
        const QString before = UserDefaults(file).stringForKey(key);
        const int row = setup->rowTitled(QString::fromLatin1(c.title));
        ASSERT_GE(row, 0);
        setup->tapRow(row);
        MainScreen::settle();
        auto* entry = main.top<SettingEntryViewController>();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(NavigationStack::title(entry), QString::fromLatin1(c.title));
        entry->field->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(entry->field, Qt::Key_Return);
        MainScreen::settle();
        if (!c.stored) {
            EXPECT_EQ(main.top<SettingEntryViewController>(), entry) << "the screen stays";
            EXPECT_TRUE(entry->message->isVisible());
            EXPECT_FALSE(entry->message->text().isEmpty());
            EXPECT_EQ(UserDefaults(file).stringForKey(key), before);
            main.window().pop();
            MainScreen::settle();
            continue;
        }
        EXPECT_EQ(main.top<SetupTableViewController>(), setup) << "back to the setup screen";
        EXPECT_EQ(UserDefaults(file).stringForKey(key), QString::fromLatin1(c.stored));
        EXPECT_EQ(setup->rowText(row), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(engine.transmitter().outputLevel(), 6.0) << "the level reaches the transmitter at once";
    const PttSetting ptt = pttSettingFromDefaults(UserDefaults(file));
    EXPECT_EQ(ptt.method, PttMethod::Rigctld) << "the lead is stored beside the method, not over it";
    EXPECT_EQ(ptt.port, 4532);
    EXPECT_EQ(ptt.leadMs, 350.0);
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
