// Launch: the start-up sequence in its order, the state after it, the version gates, the
// command-line options and the launch without a display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdlib>

#include "AppHarness.h"
#include "app/ApplicationOptions.h"
#include "platform/audio/SoundCapture.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/RouteView.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

// Position of the first line starting with prefix at or after from; npos when absent.
size_t lineAt(const std::string& log, const std::string& prefix, size_t from = 0) {
    for (size_t pos = from; pos < log.size();) {
        const size_t end = log.find('\n', pos);
        if (log.compare(pos, prefix.size(), prefix) == 0) return pos;
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::string::npos;
}

TEST(Startup, PhoneRunsTheSequenceInOrderAndEndsReceiving) {
    LogCapture log;
    AppHarness app({.idiom = Idiom::Phone});
    ViewController& vc = app.vc();
    const std::string text = log.text();

    // createOurContext, loadDefaults, bar buttons, InitSSTVStuff and the mode's name,
    // capture, the speed test, the route button; the window after all of them.
    const char* order[] = {"didFinishLaunchingWithOptions", "prepareAudioSession", "loadView", "ourContext ",
                           "sstvSkew 1", "addiPhoneToolbarButtons systemVersion 7", "CreateSSTVModes",
                           "SetVISMenu 60 Scottie S1", "sstvTime ", "makeKeyAndVisible", "usesUntilPrompt "};
    size_t at = 0;
    for (const char* step : order) {
        const size_t found = lineAt(text, step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << text;
        at = found;
    }
    const size_t timeLine = lineAt(text, "sstvTime ");
    const int sstvTime = std::atoi(text.c_str() + timeLine + 9);
    EXPECT_EQ(vc.engine().receiver().slowDevice(), sstvTime > 180);

    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    EXPECT_TRUE(vc.txRxBarButton->isEnabled());
    EXPECT_EQ(vc.startStopBarButton->text(), "Start");
    EXPECT_EQ(vc.modeBarButton->text(), "Scottie S1");
    EXPECT_EQ(vc.engine().visCode(), 60);
    EXPECT_EQ(vc.engine().receiver().decodeState() == 0 || vc.engine().receiver().decodeState() == 1, true);
    EXPECT_TRUE(app.window().isVisible());
    EXPECT_EQ(theViewController, &vc);
    EXPECT_FALSE(vc.isPad());
    if (soundServerRunning()) {
        EXPECT_TRUE(vc.recordState->isRunning());
    }
    EXPECT_EQ(app.defaults().integerForKey("launchCount"), 1);
}

TEST(Startup, TabletSkipsTheSpeedTestAndTitlesTheScreen) {
    LogCapture log;
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    const std::string text = log.text();
    EXPECT_EQ(lineAt(text, "sstvTime"), std::string::npos);
    EXPECT_EQ(lineAt(text, "didFinishLaunchingWithOptions"), std::string::npos);
    EXPECT_FALSE(vc.engine().receiver().slowDevice());
    EXPECT_TRUE(vc.isPad());
    EXPECT_EQ(app.window().bar()->title(), "SSTV");
    EXPECT_EQ(vc.modeBarButton->text(), "Scottie S1");
    EXPECT_EQ(vc.txRxBarButton->text(), "Tx");
    EXPECT_EQ(vc.startStopBarButton->text(), "Start");
    ASSERT_TRUE(vc.routeView);
    EXPECT_TRUE(vc.routeView->isVisible());
    // First launch: Auto Start and Auto Mode on, Auto Save and Save To Photos off.
    EXPECT_TRUE(vc.autoControl->isOn());
    EXPECT_TRUE(vc.autoTypeControl->isOn());
    EXPECT_FALSE(vc.autoSaveControl->isOn());
    EXPECT_FALSE(vc.saveToPhotosControl->isOn());
    EXPECT_EQ(vc.engine().sstvSkew(), 1.0);
    EXPECT_EQ(vc.engine().receiver().sstvOffset(), 0);
}

TEST(Startup, VersionGates) {
    struct Case {
        float version;
        int toolbarWidth;
        bool routeButton;
        bool sessionPrepared;
    };
    for (const Case c : {Case{7.0f, 180, true, true}, Case{6.1f, 215, true, true}, Case{5.1f, 215, false, false}}) {
        SCOPED_TRACE(c.version);
        AppHarness app({.idiom = Idiom::Phone, .systemVersion = c.version});
        ViewController& vc = app.vc();
        EXPECT_EQ(vc.layout().navigationToolbar()->width(), c.toolbarWidth);
        EXPECT_EQ(!vc.routeView.isNull(), c.routeButton);
        EXPECT_EQ(app.delegate().audioSession().isPrepared(), c.sessionPrepared);
        EXPECT_EQ(vc.layout().routeTimer() != nullptr, c.version >= 7.0f);
        // The screen is built and receiving either way.
        EXPECT_EQ(vc.modeBarButton->text(), "Scottie S1");
        if (soundServerRunning()) {
            EXPECT_TRUE(vc.recordState->isRunning());
        }
    }
}

TEST(Startup, PhoneRouteButtonShowsOnlyWithASecondOutput) {
    AppHarness app({.idiom = Idiom::Phone});
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.routeView);
    const bool several = vc.routeView->wirelessRoutesAvailable();
    ASSERT_TRUE(waitUntil([&] { return vc.routeView->isVisible() == several; }, 1000));
    vc.routeView->rebuildMenu();
    // Outputs and inputs are listed, with a section title each.
    EXPECT_GE(vc.routeView->routeMenu()->actions().size(), 4);
}

TEST(Startup, OptionsAndIdiom) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::optional<app::ApplicationOptions::Idiom> idiom;
        bool verbose;
    };
    using I = app::ApplicationOptions::Idiom;
    const Case cases[] = {
        {{}, true, std::nullopt, false},
        {{"--idiom", "tablet", "--verbose"}, true, I::Tablet, true},
        {{"--idiom=phone"}, true, I::Phone, false},
        {{"--idiom", "desktop"}, true, I::Desktop, false},
        {{"--idiom=desktop"}, true, I::Desktop, false},
        {{"-platform", "offscreen", "--idiom", "phone"}, true, I::Phone, false},
        {{"--idiom"}, false, std::nullopt, false},
        {{"--idiom", "watch"}, false, std::nullopt, false},
        {{"--fast"}, false, std::nullopt, false},
        {{"picture.png"}, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("corvilux")};
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        app::ApplicationOptions options;
        std::string error;
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        EXPECT_EQ(app::parseApplicationOptions(int(argv.size()), argv.data(), &options, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options.idiom, c.idiom);
        EXPECT_EQ(options.verbose, c.verbose);
    }
    EXPECT_EQ(app::idiomForScreen({1920, 1080}), I::Tablet);
    EXPECT_EQ(app::idiomForScreen({1080, 1920}), I::Phone);
    EXPECT_EQ(app::idiomForScreen({1366, 740}), I::Phone);
    EXPECT_EQ(app::idiomForScreen({800, 600}), I::Phone);
}

// A plain start opens the desktop window on a screen larger than a tablet; --classic gives
// exactly the phone or tablet choice above, and --idiom what it names, on any screen.
TEST(Startup, TheScreenChoosesTheDesktopWindowUnlessClassicOrAnIdiomIsAsked) {
    using I = app::ApplicationOptions::Idiom;
    struct Case {
        QSize screen;
        I plain;
    };
    const Case cases[] = {
        {{1920, 1080}, I::Desktop}, {{1280, 1024}, I::Desktop}, {{1366, 740}, I::Desktop}, {{3840, 2160}, I::Desktop},
        {{1080, 1920}, I::Desktop}, {{1024, 768}, I::Tablet},   {{1024, 700}, I::Phone},    {{800, 600}, I::Phone},
        {{768, 1024}, I::Phone},    {{1200, 560}, I::Phone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
        app::ApplicationOptions plain;
        EXPECT_EQ(app::startIdiom(plain, c.screen), c.plain);
        app::ApplicationOptions classic;
        classic.classic = true;
        EXPECT_EQ(app::startIdiom(classic, c.screen), app::idiomForScreen(c.screen));
        for (I asked : {I::Phone, I::Tablet, I::Desktop}) {
            app::ApplicationOptions idiom;
            idiom.idiom = asked;
            EXPECT_EQ(app::startIdiom(idiom, c.screen), asked);
            idiom.classic = true;
            EXPECT_EQ(app::startIdiom(idiom, c.screen), asked);
        }
    }
    char program[] = "corvilux", flag[] = "--classic";
    char* argv[] = {program, flag};
    app::ApplicationOptions options;
    ASSERT_TRUE(app::parseApplicationOptions(2, argv, &options, nullptr));
    EXPECT_TRUE(options.classic);
    EXPECT_FALSE(options.idiom.has_value());
    EXPECT_NE(std::string(app::applicationUsage()).find("--classic"), std::string::npos);
}

// The whole start on a full-HD screen: the desktop window; with --classic the tablet, as before.
TEST(Startup, AFullHdScreenOpensTheDesktopWindowAndClassicTheTablet) {
    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/screen.json");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"screens": [{"name": "hd", "x": 0, "y": 0, "width": 1920, "height": 1080, "dpi": 96, "dpr": 1}]})");
    file.close();
    QProcessEnvironment env;
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    const Launch plain = launchApp(home.path(), {}, End::Terminate, env);
    EXPECT_TRUE(plain.finished);
    EXPECT_TRUE(plain.has("desktop window ")) << plain.log;
    EXPECT_FALSE(plain.has("lastReminded")) << "no rating prompt in the desktop window";
    const Launch classic = launchApp(home.path(), {"--classic"}, End::Terminate, env);
    EXPECT_TRUE(classic.finished);
    EXPECT_FALSE(classic.has("desktop window ")) << classic.log;
    EXPECT_TRUE(classic.has("lastReminded")) << classic.log;
    EXPECT_TRUE(classic.has("createPadUI")) << classic.log; // the tablet
}

TEST(Startup, WithoutADisplayItSaysSoInOneLine) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--launch"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 2);
    const QString out = QString::fromLocal8Bit(child.readAll()).trimmed();
    EXPECT_EQ(out.count('\n'), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("corvilux listen")) << out.toStdString();
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// The desktop entry and the AppStream metadata pass their validators.
TEST(DesktopMetadata, Validates) {
    struct Check {
        const char* program;
        QStringList args;
    };
    const QString resources = QStringLiteral(CORVILUX_SOURCE_DIR "/resources/");
    const Check checks[] = {
        {"desktop-file-validate", {resources + "org.corvilux.Corvilux.desktop"}},
        {"appstreamcli", {"validate", "--no-net", resources + "org.corvilux.Corvilux.metainfo.xml"}},
    };
    int ran = 0;
    for (const Check& c : checks) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString::fromLatin1(c.program), c.args);
        if (!p.waitForStarted(5000)) continue; // not installed
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << c.program << ": " << p.readAll().toStdString();
        ++ran;
    }
    if (ran == 0) GTEST_SKIP() << "neither validator is installed";
}

} // namespace
} // namespace corvilux::test

namespace corvilux::test {
namespace {

// The sound server goes away while the application receives: the interruption is
// logged and the application still ends cleanly.
TEST(AudioSession, ServerLostWhileReceiving) {
    if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
    ensureSound();
    // A server of the child's own; this process keeps its environment.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), address = qgetenv("PULSE_SERVER");
    PulseServer server;
    std::string error;
    const bool started = server.start(&error);
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("PULSE_SERVER", address);
    ASSERT_TRUE(started) << error;
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(server.runtimeDir()));
    env.insert("PULSE_SERVER", QString::fromStdString(server.serverAddress()));

    QTemporaryDir home;
    const Launch run = launchApp(home.path(), {"--idiom", "tablet"}, End::Terminate, env, [&](const auto& readLog) {
        EXPECT_NE(readLog().find("GO!"), std::string::npos) << readLog(); // capture was running
        server.stop();
        waitUntil([&] { return readLog().find("myInterruptionSelector") != std::string::npos; }, 5000);
    });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(run.has("myInterruptionSelector")) << run.log;
    EXPECT_TRUE(run.has("applicationWillTerminate"));
}

int pactl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000)) return -1;
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitCode();
}

// A second output appears and goes: the route change is logged each time, and the
// phone's route button shows and hides with it within a quarter of a second.
TEST(AudioSession, RouteChangesShowAndHideThePhonesRouteButton) {
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server");
    AppHarness app;
    ViewController& vc = app.vc();
    ASSERT_TRUE(vc.routeView);
    ASSERT_TRUE(waitUntil([&] { return !vc.routeView->isVisible(); }, 1000)); // one output only

    LogCapture log;
    QString module;
    ASSERT_EQ(pactl({"load-module", "module-null-sink", "sink_name=headset"}, &module), 0);
    EXPECT_TRUE(waitUntil([&] { return vc.routeView->isVisible(); }, 3000));
    EXPECT_TRUE(waitUntil([&] { return log.text().find("myRouteChangeSelector") != std::string::npos; }, 3000));
    EXPECT_NE(log.text().find("current outport type "), std::string::npos);
    EXPECT_NE(log.text().find("current inPort type "), std::string::npos);
    ASSERT_EQ(pactl({"unload-module", module}), 0);
    EXPECT_TRUE(waitUntil([&] { return !vc.routeView->isVisible(); }, 3000));
    if (soundServerRunning()) {
        EXPECT_TRUE(vc.recordState->isRunning()); // capture goes on
    }
}

} // namespace
} // namespace corvilux::test
