// Persisted settings across launches of the application in processes of their own, and
// what the controls show for stored values out of range.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include "AppHarness.h"
#include <QLabel>
#include <QLineEdit>

#include "platform/rig/StationSettings.h"
#include "screens/Controls.h"
#include "screens/setup/SettingEntryViewController.h"
#include "screens/setup/SetupTableViewController.h"

namespace corvilux::test {
namespace {

TEST(Settings, RoundTripAcrossLaunches) {
    QTemporaryDir home;
    const QString store = home.path() + "/.config/Corvilux/Corvilux.conf";

    const Launch first = launchApp(home.path(), {"--idiom", "phone"});
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, 0) << first.log;
    EXPECT_TRUE(has(first, "sstvSkew 1\n")) << first.log;
    EXPECT_TRUE(has(first, "SetVISMenu 60 Scottie S1"));
    EXPECT_TRUE(has(first, "applicationWillTerminate"));
    {
        UserDefaults saved(store);
        EXPECT_EQ(saved.integerForKey("launchCount"), 1);
        EXPECT_EQ(saved.integerForKey("visCode"), 60);
        EXPECT_FALSE(saved.boolForKey("autoControl")); // stored inverted: Auto Start on
        EXPECT_FALSE(saved.boolForKey("autoTypeControl"));
        EXPECT_TRUE(saved.hasKey("autoSaveControl"));
        EXPECT_FALSE(saved.boolForKey("autoSaveControl"));
        EXPECT_FALSE(saved.boolForKey("saveToPhotos"));
        EXPECT_EQ(saved.floatForKey("sstvPhaseSlider"), 0.0f);
        EXPECT_EQ(saved.floatForKey("sstvSkewSlider"), 0.0f);
        // A run that ended in Robot 12C, far out with the phase, and Auto Save on.
        saved.setInteger("visCode", 0);
        saved.setFloat("sstvSkewSlider", 150);
        saved.setFloat("sstvPhaseSlider", -2500.7f);
        saved.setBool("autoSaveControl", true);
        saved.synchronize();
    }

    const Launch phone = launchApp(home.path(), {"--idiom", "phone"});
    EXPECT_EQ(phone.exitCode, 0) << phone.log;
    EXPECT_TRUE(has(phone, "sstvSkew 0.985\n")) << phone.log;
    EXPECT_TRUE(has(phone, "SetVISMenu 60 Scottie S1"));
    {
        UserDefaults saved(store);
        EXPECT_EQ(saved.integerForKey("launchCount"), 2);
        EXPECT_EQ(saved.integerForKey("visCode"), 60);
        EXPECT_EQ(saved.floatForKey("sstvSkewSlider"), 150.0f);
        EXPECT_EQ(saved.floatForKey("sstvPhaseSlider"), -2500.0f);
        EXPECT_TRUE(saved.boolForKey("autoSaveControl"));
    }

    const Launch tablet = launchApp(home.path(), {"--idiom", "tablet"});
    EXPECT_EQ(tablet.exitCode, 0) << tablet.log;
    EXPECT_TRUE(has(tablet, "sstvSkew 0.99\n")) << tablet.log;
    {
        UserDefaults saved(store);
        EXPECT_EQ(saved.integerForKey("launchCount"), 3);
        EXPECT_EQ(saved.floatForKey("sstvSkewSlider"), 100.0f); // the tablet's slider ends at 100
        // Changed in memory only, then the process is killed: nothing is saved but the count.
        saved.setBool("autoSaveControl", false);
        saved.synchronize();
    }
    const Launch killed = launchApp(home.path(), {"--idiom", "phone"}, End::Kill);
    EXPECT_TRUE(killed.finished);
    EXPECT_FALSE(has(killed, "applicationWillTerminate"));
    UserDefaults saved(store);
    EXPECT_EQ(saved.integerForKey("launchCount"), 4);
    EXPECT_FALSE(saved.boolForKey("autoSaveControl"));
    EXPECT_EQ(saved.floatForKey("sstvSkewSlider"), 100.0f);
}

// The count of launches never overflows, whatever the file holds.
TEST(Settings, LaunchCountStopsAtTheLargestNumber) {
    struct Case {
        const char* stored;
        int counted;
    };
    for (const Case c : {Case{"2147483646", 2147483647}, Case{"2147483647", 2147483647}, Case{"99999999999", 2147483647},
                         Case{"-2147483648", 1}, Case{"-3", 1}, Case{"7", 8}}) {
        SCOPED_TRACE(c.stored);
        QTemporaryDir dir;
        const QString file = dir.path() + "/settings.conf";
        {
            UserDefaults stored(file);
            stored.setString("launchCount", c.stored);
            stored.synchronize();
        }
        AppHarness app({.settingsFile = file});
        EXPECT_EQ(app.defaults().integerForKey("launchCount"), c.counted);
    }
}

TEST(Settings, StoredValuesBeyondTheSlidersAreLimitedThere) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/settings.conf";
    {
        UserDefaults d(file);
        d.setFloat("sstvPhaseSlider", -2500.7f);
        d.setFloat("sstvSkewSlider", 150);
        d.setInteger("visCode", 300);
        d.setBool("autoControl", true);
        d.setBool("saveToPhotos", true);
        d.synchronize();
    }
    AppHarness app({.idiom = Idiom::Tablet, .settingsFile = file});
    ViewController& vc = app.vc();
    EXPECT_EQ(vc.engine().receiver().sstvOffset(), -2500);
    EXPECT_EQ(vc.sstvPhaseSlider->value(), -1100.0f);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 100.0f);
    EXPECT_EQ(vc.engine().sstvSkew(), 0.99);
    EXPECT_EQ(vc.engine().visCode(), 60);
    EXPECT_FALSE(vc.engine().receiver().autoStart());
    EXPECT_FALSE(vc.autoControl->isOn());
    EXPECT_TRUE(vc.saveToPhotosControl->isOn());

    // Switch flips live in memory until termination writes them.
    vc.autoSaveControl->click();
    EXPECT_TRUE(vc.engine().receiver().autoSave());
    EXPECT_FALSE(app.defaults().boolForKey("autoSaveControl"));
    vc.applicationWillTerminate();
    UserDefaults saved(file);
    EXPECT_TRUE(saved.boolForKey("autoSaveControl"));
    EXPECT_EQ(saved.floatForKey("sstvPhaseSlider"), -2500.0f);
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// "All Modes" offers Tx in the modes beyond the main screen's twenty; "standardTiming" reaches
// the transmitter. Both stay off without their keys.
TEST(Settings, AllModesAndStandardTimingComeFromTheSettingsFile) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        QTemporaryDir dir;
        const QString file = dir.path() + "/settings.conf";
        if (on) {
            UserDefaults d(file);
            d.setBool("allModes", true);
            d.setBool("standardTiming", true);
            d.synchronize();
        }
        AppHarness app({.idiom = Idiom::Tablet, .settingsFile = file});
        ViewController& vc = app.vc();
        EXPECT_EQ(vc.engine().transmitter().standardTiming(), on);
        vc.setSSTVMode(94); // PD 290
        EXPECT_EQ(vc.txRxBarButton->isEnabled(), on);
        vc.setSSTVMode(60); // Scottie S1: one of the twenty either way
        EXPECT_TRUE(vc.txRxBarButton->isEnabled());
    }
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// "classicReceiver" turns every improvement of the receiver off; without the key they are on.
TEST(Settings, ClassicReceiverComesFromTheSettingsFile) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        QTemporaryDir dir;
        const QString file = dir.path() + "/settings.conf";
        if (on) {
            UserDefaults d(file);
            d.setBool("classicReceiver", true);
            d.synchronize();
        }
        AppHarness app({.idiom = Idiom::Phone, .settingsFile = file});
        const ReceiverOptions options = app.vc().engine().receiver().options();
        EXPECT_EQ(options.checkHeaders, !on);
        EXPECT_EQ(options.tenToneHeaderSearch, !on);
    }
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// The setup screen's switches and typed settings on the phone are in the file at once, and
// the next launch (the tablet here, whose "Auto Align" sits with its other switches) starts
// with them; the tablet's switch is stored at once too.
TEST(Settings, SetupScreenSettingsSurviveARestart) {
    QTemporaryDir dir;
    const QString file = dir.path() + "/settings.conf";
    {
        AppHarness app({.idiom = Idiom::Phone, .settingsFile = file});
        app.vc().infoButtonPressed();
        processEvents();
        auto* setup = qobject_cast<SetupTableViewController*>(app.window().topScreen());
        ASSERT_NE(setup, nullptr);
        for (const char* title : {"Auto Align", "All Modes", "Standard Timing"}) {
            auto* s = qobject_cast<ToggleSwitch*>(setup->rowAccessoryView(setup->rowTitled(title)));
            ASSERT_NE(s, nullptr) << title;
            s->click();
        }
        setup->tapRow(setup->rowTitled("Transmit Level"));
        processEvents();
        auto* entry = qobject_cast<SettingEntryViewController*>(app.window().topScreen());
        ASSERT_NE(entry, nullptr);
        entry->field->setText("3");
        ASSERT_TRUE(entry->done());
    }
    AppHarness app({.idiom = Idiom::Tablet, .settingsFile = file});
    ViewController& vc = app.vc();
    EXPECT_FALSE(vc.engine().receiver().options().align);
    EXPECT_FALSE(vc.engine().receiver().options().checkHeaders);
    ASSERT_TRUE(vc.autoAlignControl);
    EXPECT_FALSE(vc.autoAlignControl->isOn());
    EXPECT_EQ(vc.label8->text(), "Auto Align");
    EXPECT_TRUE(vc.engine().transmitter().standardTiming());
    vc.setSSTVMode(94); // PD 290
    EXPECT_TRUE(vc.txRxBarButton->isEnabled());
    EXPECT_EQ(transmitLevelFromDefaults(app.defaults()), 3.0);

    vc.autoAlignControl->click();
    EXPECT_TRUE(vc.engine().receiver().options().align);
    EXPECT_FALSE(UserDefaults(file).boolForKey("classicReceiver"));
}

} // namespace
} // namespace corvilux::test
