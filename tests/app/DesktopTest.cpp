// The desktop window: it opens with every control of the main screen, keeps the canvas
// at the mode's proportions at any size, clips nothing, and remembers its geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMediaDevices>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppHarness.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/desktop/AudioMenu.h"
#include "screens/desktop/DesktopTransmit.h"
#include "screens/desktop/DesktopWindow.h"
#include "screens/desktop/OnAirIndicator.h"
#include "screens/desktop/SpectrumView.h"
#include "common/SampleRate.h"
#include "platform/audio/SoundCapture.h"
#include "screens/main/RouteView.h"
#include "screens/main/SSTVView.h"
#include "screens/setup/HelpViewController.h"
#include "screens/transmit/PictureSources.h"
#include "screens/transmit/PreviewImageController.h"
#include "screens/transmit/TextTableViewController.h"
#include "screens/transmit/TransmitTableViewController.h"
#include "platform/rig/StationSettings.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SoundPlayback.h"
#include "screens/main/MainAudio.h"
#include "support/EngineProbe.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

// Tests the desktop window from the outside: clicks, shortcuts and menu actions go in, and widget
// state, engine state and the sound output are read back. A test usually launches its own
// AppHarness and takes the window from it through a helper. Where engine events are posted by
// hand, the receiver's worker is held first, so that two threads don't post at once. Menus are
// refreshed by emitting aboutToShow rather than by opening them. Tests that need real audio skip
// when there is no private sound server, and one of them adds and removes devices on that server
// with pactl.
DesktopWindow& desktop(AppHarness& app) { return *app.delegate().desktopWindow(); }
using A = DesktopWindow::Action;

// The window active, so its shortcuts reach it.
DesktopWindow& activeDesktop(AppHarness& app) {
    DesktopWindow& w = desktop(app);
    w.activateWindow();
    // EXPECT rather than ASSERT: an ASSERT returns without a value, which a function returning a
    // reference can't do.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    return w;
}

int savedPictures(AppHarness& app) {
    // The folder is listed afresh at each call, top level only, so a test can compare a count from
    // before with one from after.
    return int(QDir(app.documentsFolder()).entryList({QStringLiteral("*.png")}, QDir::Files).size());
}

// The worker posts nothing while held: the test may post in its place (one producer).
struct HeldReceiver {
    explicit HeldReceiver(SSTVEngine& e) : engine(e) {
        engine.receiver().setHoldReceiver(true);
        // The 150 ms give a worker pass already under way time to end, and deliver what it posted
        // before the test posts its own events.
        processEvents(150);
    }
    // A HeldReceiver declared after the AppHarness is destroyed first, so the engine is still
    // there to be released.
    ~HeldReceiver() { engine.receiver().setHoldReceiver(false); }
    SSTVEngine& engine;
};

// Every visible widget lies inside its parent and no control is squeezed below the
// size it needs to show itself.
void expectNothingClipped(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Widgets hidden within the window have no layout to check, and a top-level child such as
        // a menu has its geometry in screen coordinates, not in its parent's.
        if (!w->isVisibleTo(window) || w->isWindow()) continue;
        const QWidget* parent = w->parentWidget();
        // geometry() is relative to the parent and rect() starts at 0,0, so the two compare
        // directly. A widget one pixel past the edge fails.
        EXPECT_TRUE(parent->rect().contains(w->geometry()))
            << w->metaObject()->className() << " '" << w->objectName().toStdString() << "' at "
            << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x" << w->height()
            << " outside its " << parent->metaObject()->className() << " " << parent->width() << "x"
            << parent->height();
        // Buttons and sliders alone are held to their minimum size hint; labels and containers are
        // checked for position only.
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<FloatSlider*>(w);
        if (control) {
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->metaObject()->className();
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->metaObject()->className();
        }
    }
}

TEST(Desktop, OpensWithTheMainScreenControls) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    ASSERT_NE(app.delegate().desktopWindow(), nullptr);
    EXPECT_TRUE(desktop(app).isVisible());
    EXPECT_EQ(app.delegate().ratingPrompt(), nullptr);
    // The addresses are compared: the delegate, the window and the main screen must share one
    // navigation stack.
    EXPECT_EQ(&app.window(), desktop(app).stack());
    EXPECT_EQ(vc.navigationController(), desktop(app).stack());
    for (QWidget* w : std::initializer_list<QWidget*>{
             vc.theSSTVView, vc.startStopBarButton, vc.txRxBarButton, vc.modeBarButton, vc.saveBarButton,
             vc.viewSavedBarButton, vc.sstvPhaseSlider, vc.sstvSkewSlider, vc.volumeProgress, vc.statusLabel,
             vc.autoControl, vc.autoTypeControl, vc.autoSaveControl, vc.saveToPhotosControl,
             vc.zeroPhaseCenterButton, vc.zeroSkewCenterButton}) {
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible()) << w->metaObject()->className();
        EXPECT_FALSE(w->toolTip().isEmpty()) << w->metaObject()->className();
    }
    EXPECT_EQ(vc.modeBarButton->text(), QString::fromLatin1(vc.engine().currentMode().name));
    // The tablet's controls: no "Apps" in the desktop idiom.
    for (QToolButton* b : desktop(app).findChildren<QToolButton*>()) EXPECT_NE(b->text(), "Apps");

    // The Start/Stop button works as on the other idioms.
    vc.startStopBarButton->click();
    EXPECT_EQ(vc.receptionControl(), ReceptionControl::Stop);
    EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
}

TEST(Desktop, CanvasKeepsTheModesProportionsAndNothingIsClipped) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    struct Case {
        QSize window;
        int32_t visCode;
    };
    const Case cases[] = {{{800, 600}, 60}, {{1280, 800}, 60}, {{2560, 1440}, 60},
                          {{800, 600}, 8},  {{1280, 800}, 8},  {{2560, 1440}, 8}};
    // The six cases run on one window, so the fourth also shrinks it from 2560x1440 back to
    // 800x600 in a new mode.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()) + " mode " +
                     std::to_string(c.visCode));
        vc.setSSTVMode(c.visCode);
        w.resize(c.window);
        processEvents(20);
        // Qt raises a size that is too small instead of refusing it, so a minimum that grew past
        // 800x600 shows up here as a different size.
        ASSERT_EQ(w.size(), c.window); // the layouts' minimum fits
        const SSTVMode& mode = vc.engine().currentMode();
        const QRect canvas = vc.theSSTVView->geometry();
        const QRect frame = w.canvasFrame()->rect();
        // Letterboxed: one side fills the frame, the proportions are the mode's.
        EXPECT_TRUE(canvas.width() == frame.width() || canvas.height() == frame.height());
        // The tolerance allows two pixels of width: at a canvas height of 400 that is 2 / 400 =
        // 0.005 in the ratio.
        EXPECT_NEAR(double(canvas.width()) / canvas.height(), double(mode.displayWidth) / mode.displayHeight,
                    2.0 / canvas.height());
        EXPECT_NEAR(canvas.center().x(), frame.center().x(), 1);
        EXPECT_NEAR(canvas.center().y(), frame.center().y(), 1);
        EXPECT_GT(canvas.width(), 300); // the picture is the window's main content
        expectNothingClipped(&w);
    }
}

TEST(Desktop, RemembersItsGeometry) {
    // The settings live outside both harnesses, because a harness's own folder is removed with it.
    const QTemporaryDir dir;
    const QString settings = dir.path() + QStringLiteral("/settings.conf");
    {
        AppHarness app({.idiom = Idiom::Desktop, .settingsFile = settings});
        desktop(app).resize(1000, 700);
        processEvents(20);
        desktop(app).close(); // closing keeps the geometry
    }
    // The first harness was destroyed at the end of its block, so the size has to come from the
    // settings file.
    AppHarness again({.idiom = Idiom::Desktop, .settingsFile = settings});
    EXPECT_EQ(desktop(again).size(), QSize(1000, 700));
}

TEST(Desktop, MenusHoldTheActionsWithTheirShortcuts) {
    AppHarness app({.idiom = Idiom::Desktop});
    DesktopWindow& w = desktop(app);
    QStringList menus;
    for (QAction* m : w.menuBar()->actions()) {
        // The ampersand marks the mnemonic letter, so a text such as "&File" is compared as
        // "File"; text() returns a copy and the menu keeps its mark.
        menus << m->text().remove(QLatin1Char('&'));
        // Off by default in a QMenu, so each menu has to switch it on.
        EXPECT_TRUE(m->menu()->toolTipsVisible()) << m->text().toStdString(); // each entry tells what it does
    }
    EXPECT_EQ(menus, (QStringList{"File", "Receive", "Transmit", "Audio", "View", "Help"}));
    const std::pair<A, QKeySequence> shortcuts[] = {
        {A::SavePicture, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {A::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {A::ChoosePicture, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {A::SetText, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X)},
        {A::Preview, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {A::Transmit, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)},
        {A::StopTransmitting, QKeySequence(Qt::Key_Escape)},
        {A::Manual, QKeySequence(Qt::Key_F1)},
    };
    for (const auto& [which, keys] : shortcuts) EXPECT_EQ(w.action(which)->shortcut(), keys) << int(which);
    // This walks the enum by number, which needs values without gaps and About as the last one; an
    // action added after About would go unchecked.
    for (int i = 0; i <= int(A::About); ++i) {
        ASSERT_NE(w.action(A(i)), nullptr) << i;
        EXPECT_FALSE(w.action(A(i))->statusTip().isEmpty()) << i;
        EXPECT_FALSE(w.action(A(i))->toolTip().isEmpty()) << i;
    }
}

TEST(Desktop, ShortcutsAndMenuEntriesDoWhatTheySay) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);

    // Ctrl+S saves the canvas.
    const int before = savedPictures(app);
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return savedPictures(app) == before + 1; }, 5000));

    // The toggles set the receiver and the panel's switches alike, and follow them back.
    const bool autoSave = vc.engine().receiver().autoSave();
    // The expected values are the negation of what was read first, so the test holds whichever way
    // the setting starts.
    w.action(A::AutoSave)->trigger();
    EXPECT_EQ(vc.engine().receiver().autoSave(), !autoSave);
    EXPECT_EQ(vc.autoSaveControl->isOn(), !autoSave);
    vc.autoControl->click();
    // aboutToShow is emitted by hand to refresh the check marks without opening a menu. Index 1 is
    // Receive, in the order File, Receive, Transmit, Audio, View, Help.
    w.menuBar()->actions()[1]->menu()->aboutToShow();
    EXPECT_EQ(w.action(A::AutoStart)->isChecked(), vc.autoControl->isOn());
    EXPECT_EQ(vc.engine().receiver().autoStart(), vc.autoControl->isOn());

    // Receive > Mode lists every mode of the table; a choice sets the mode, and the menu
    // checks the mode in use.
    QMenu* modes = w.modesMenu();
    ASSERT_NE(modes, nullptr);
    int listed = 0;
    // Adds 1 for each mode with lines and 0 for one without, so table entries with no lines are
    // not expected in the menu.
    for (const SSTVMode& m : vc.engine().sstvModes()) listed += m.numLines > 0;
    ASSERT_EQ(modes->actions().size(), listed);
    for (QAction* a : modes->actions())
        if (a->text() == "Scottie S1") a->trigger();
    EXPECT_STREQ(vc.engine().currentMode().name, "Scottie S1");
    // Announced again so the marks are read in the state a user would see on opening the menu.
    w.menuBar()->actions()[1]->menu()->aboutToShow();
    for (QAction* a : modes->actions()) EXPECT_EQ(a->isChecked(), a->text() == "Scottie S1") << a->text().toStdString();

    // Reset phase and skew put the sliders back to 0.
    vc.sstvPhaseSlider->setValue(40.0f);
    vc.sstvSkewSlider->setValue(0.5f);
    w.action(A::ResetPhase)->trigger();
    w.action(A::ResetSkew)->trigger();
    EXPECT_EQ(vc.sstvPhaseSlider->value(), 0.0f);
    EXPECT_EQ(vc.sstvSkewSlider->value(), 0.0f);
    // A slider at 0 is no correction, which the engine expresses as a factor of 1.0.
    EXPECT_DOUBLE_EQ(vc.engine().sstvSkew(), 1.0);

    {
        HeldReceiver held(vc.engine());
        w.action(A::StartStop)->trigger();
        EXPECT_EQ(vc.receptionControl(), ReceptionControl::Stop);
        EXPECT_EQ(vc.startStopBarButton->text(), "Stop");
        w.action(A::StartStop)->trigger();
        EXPECT_EQ(vc.receptionControl(), ReceptionControl::Start);
    }

    // The panel's Tx button opens the transmit menu on the window's stack; F1 the manual.
    vc.txRxBarButton->click();
    // The main screen counts as the first level, so 2 means one screen was opened; the ASSERT
    // guards the look at it below.
    ASSERT_EQ(w.stack()->depth(), 2);
    EXPECT_NE(qobject_cast<TransmitTableViewController*>(w.stack()->topScreen()), nullptr);
    // Back to one level, so that the depth of 2 after F1 comes from the manual alone.
    w.stack()->popToRoot();
    processEvents(20);
    QTest::keyClick(&w, Qt::Key_F1);
    processEvents(20);
    EXPECT_EQ(w.stack()->depth(), 2);
}

// The picture chooser of the transmit screen, answering at once with picture (or, with
// a null image, as if the user cancelled); the real one comes back at the end.
struct AnsweringChooser {
    // Keeps a copy of the whole set of sources, so the destructor can put them back in a single
    // assignment.
    explicit AnsweringChooser(QImage picture) : saved(pictureSources()) {
        // The lambda holds this object's address, so the chooser has to stay alive and in place
        // for as long as it is installed.
        pictureSources().photoLibrary = [this, picture](QWidget*, PictureDone done) {
            ++asked;
            // done runs before the call returns, so a test can check the result right after the
            // key press. A null picture is passed on as nullopt, the answer for a cancelled
            // choice.
            done(picture.isNull() ? std::nullopt : std::optional<TaggedPicture>(TaggedPicture{picture, 0}));
        };
    }
    ~AnsweringChooser() { pictureSources() = saved; }
    PictureSources saved;
    int asked = 0;
};

// Clicks the question's button with this text; the window is active again after it.
void answer(QMessageBox* box, const QString& text) {
    // An ASSERT in a helper returns from the helper alone; the calling test records the failure
    // and carries on.
    ASSERT_NE(box, nullptr);
    // Taken before the click, because the box may be gone once it has been answered.
    QWidget* window = box->parentWidget()->window();
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) {
            b->click();
            processEvents(20);
            // The question may have taken the activation; unless the window gets it back, the next
            // shortcut the test sends might not reach it.
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
            return;
        }
    FAIL() << "no button " << text.toStdString();
}

TEST(Desktop, TransmitMenuEntriesOpenWhatTheySay) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);
    AnsweringChooser chooser(testPicture(640, 480));
    // Text and preview need a picture to work on.
    EXPECT_FALSE(vc.getImage().has_value());
    w.menuBar()->actions()[2]->menu()->aboutToShow();
    EXPECT_FALSE(w.action(A::SetText)->isEnabled());
    EXPECT_FALSE(w.action(A::Preview)->isEnabled());
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(chooser.asked, 1);
    ASSERT_TRUE(vc.getImage().has_value());
    EXPECT_FALSE(vc.getImage()->isNull());
    EXPECT_TRUE(w.action(A::SetText)->isEnabled());
    EXPECT_TRUE(w.action(A::Preview)->isEnabled());

    struct Case {
        Qt::Key key;
        std::function<bool(QWidget*)> opened;
        const char* what;
    };
    const Case cases[] = {
        {Qt::Key_X, [](QWidget* s) { return qobject_cast<TextTableViewController*>(s) != nullptr; }, "text"},
        {Qt::Key_P, [](QWidget* s) { return qobject_cast<PreviewImageController*>(s) != nullptr; }, "preview"},
        {Qt::Key_X, [](QWidget* s) { return qobject_cast<TextTableViewController*>(s) != nullptr; }, "text again"},
    };
    // The screens are not closed between the cases. Three shortcuts in a row, text, preview and
    // text, must each replace the screen before, which the depth of 2 shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::keyClick(&w, c.key, Qt::ControlModifier | Qt::ShiftModifier);
        processEvents(20);
        EXPECT_EQ(w.stack()->depth(), 2); // one screen above the main one, never a pile
        EXPECT_TRUE(c.opened(w.stack()->topScreen()));
    }
    EXPECT_EQ(vc.transmitState(), TransmitState::Receiving); // none of them keys
}

TEST(Desktop, DurationIsToldInMinutesAndSeconds) {
    // Seconds are rounded before being split: 59.6 becomes 60 and so 1 min 0 s, 110.5 becomes 111
    // and so 1 min 51 s. From an hour up the seconds are dropped, 3725 being 1 h 2 min 5 s, and a
    // negative time reads as 0 s.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0 s"}, {-4.0, "0 s"}, {36.4, "36 s"}, {59.6, "1 min 0 s"}, {110.5, "1 min 51 s"}, {3725.0, "1 h 2 min"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(DesktopTransmit::durationText(seconds), text) << seconds;
}

TEST(Desktop, TransmitAsksWithModeAndDurationAndCancelKeysNothing) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);
    DesktopTransmit& tx = *w.transmit();

    // Without a picture the chooser comes first; cancelled, nothing is asked.
    {
        // Braces, because AnsweringChooser cancelled(QImage()) would declare a function. The block
        // ends before the next chooser is made, so the sources are restored in the right order.
        AnsweringChooser cancelled{QImage()};
        w.action(A::Transmit)->trigger();
        EXPECT_EQ(cancelled.asked, 1);
        EXPECT_EQ(tx.confirmation(), nullptr);
    }
    AnsweringChooser chooser(testPicture(320, 256));
    const SSTVEngine& engine = vc.engine();
    struct Case {
        int32_t code;
        const char* name;
    };
    // Each mode is asked about separately, to show that the name and the duration in the question
    // are worked out for the mode in use, not fixed at the first request.
    for (const Case& c : {Case{60, "Scottie S1"}, Case{8, "Robot 36"}, Case{44, "Martin M1"}}) {
        vc.setSSTVMode(c.code);
        SCOPED_TRACE(c.name);
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QMessageBox* box = tx.confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        const QString mode = QString::fromLatin1(engine.currentMode().name);
        EXPECT_TRUE(mode.startsWith(QLatin1String(c.name))) << mode.toStdString();
        // Computed here with the mode table and skew the engine holds, then formatted by the
        // function whose text the question has to contain.
        const double seconds = transmissionSeconds(engine.sstvModes(), c.code, engine.sstvSkew(), false, 0.0);
        EXPECT_GT(seconds, 30.0);
        EXPECT_TRUE(box->text().contains(mode)) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(DesktopTransmit::durationText(seconds))) << box->text().toStdString();
        // A second request while asked opens no second question.
        w.action(A::Transmit)->trigger();
        EXPECT_EQ(tx.confirmation(), box);
        answer(box, QStringLiteral("Cancel"));
        EXPECT_EQ(tx.confirmation(), nullptr);
        EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
        EXPECT_FALSE(engine.sendingSSTVPic());
        EXPECT_FALSE(vc.audio().playback().isRunning());
        // Stronger than a stopped playback: not a single sample was prepared for output.
        EXPECT_EQ(engine.transmitter().outputRing().samplesGenerated.load(), 0);
    }
    EXPECT_EQ(chooser.asked, 1); // once, for the first question; the picture is kept
    // Scottie S1 with the settings' VOX lead: the question counts it too.
    vc.setSSTVMode(60);
    app.defaults().setString(QStringLiteral("pttMethod"), QStringLiteral("vox"));
    // The lead is in milliseconds and the plan in seconds, hence the division. The skew is given
    // as 1.0, the uncorrected value.
    EXPECT_NEAR(tx.plannedSeconds(), transmissionSeconds(engine.sstvModes(), 60, 1.0, false, 0.0) +
                                         pttSettingFromDefaults(app.defaults()).leadMs / 1000.0, 1e-9);

    // A mode the Tx button does not offer asks nothing and says why.
    vc.setSSTVMode(59);
    ASSERT_FALSE(vc.txRxBarButton->isEnabled());
    // The action can still be triggered while the panel's Tx button is disabled, so it needs its
    // own refusal.
    w.action(A::Transmit)->trigger();
    EXPECT_EQ(tx.confirmation(), nullptr);
    EXPECT_TRUE(vc.statusLabel->text().contains("cannot be transmitted"));

    // "Transmit" keys at once.
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");
    vc.setSSTVMode(8);
    w.action(A::Transmit)->trigger();
    answer(tx.confirmation(), QStringLiteral("Transmit"));
    EXPECT_EQ(vc.transmitState(), TransmitState::Transmitting);
    EXPECT_TRUE(engine.sendingSSTVPic());
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
}

int32_t samplesPlayed(ViewController& vc) {
    return vc.engine().transmitter().outputRing().samplesPlayed.load();
}

// ON AIR in the panel and the status bar while the picture goes out, with the time left
// falling as playback takes it; Esc ends the sound at once and ON AIR with it.
TEST(Desktop, OnAirShowsTheTimeLeftAndEscapeEndsIt) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);
    OnAirIndicator* const indicators[] = {w.onAirPanel(), w.onAirStatus()};
    for (OnAirIndicator* on : indicators) {
        ASSERT_NE(on, nullptr);
        EXPECT_FALSE(on->isVisible());
        EXPECT_EQ(on->label()->text(), "ON AIR");
        EXPECT_FALSE(on->label()->toolTip().isEmpty());
    }
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");
    vc.setSSTVMode(8);
    vc.setImage({testPicture(320, 256), 0});
    w.action(A::Transmit)->trigger();
    answer(w.transmit()->confirmation(), QStringLiteral("Transmit"));
    ASSERT_EQ(vc.transmitState(), TransmitState::Transmitting);
    for (OnAirIndicator* on : indicators) EXPECT_TRUE(on->isVisible());

    const double total = transmissionSeconds(vc.engine().sstvModes(), 8, 1.0, false, 0.0);
    // Waits for the output's own sample count instead of the clock, so a slow start of the sound
    // doesn't matter. Two refresh periods follow, so that the figure read was updated after that
    // point.
    const auto leftAfter = [&](double playedSeconds) {
        EXPECT_TRUE(waitUntil([&] { return samplesPlayed(vc) >= playedSeconds * kSampleRateHz; }, 5000));
        processEvents(2 * OnAirIndicator::kRefreshMs);
        return w.onAirPanel()->secondsLeft();
    };
    const double first = leftAfter(0.5);
    // After 0.5 s of sound the time left must have fallen by more than 0.4 s. The lower bound, 5 s
    // under the total, is loose to allow for a slow machine.
    EXPECT_LT(first, total - 0.4);
    EXPECT_GT(first, total - 5.0);
    const double second = leftAfter(2.0);
    // The target moved on by 1.5 s of sound; asking for a fall of just over 1.0 s leaves 0.5 s for
    // a late first reading.
    EXPECT_LT(second, first - 1.0);
    EXPECT_GT(w.onAirPanel()->fractionSent(), 0.0);
    EXPECT_GT(w.onAirPanel()->bar()->value(), 0);
    // The two indicators are read one after the other and may refresh at different moments, hence
    // half a second of tolerance.
    EXPECT_NEAR(w.onAirStatus()->secondsLeft(), second, 0.5);
    EXPECT_EQ(w.onAirStatus()->remainingLabel()->text(),
              DesktopTransmit::durationText(w.onAirStatus()->secondsLeft()) + " left");

    QTest::keyClick(&w, Qt::Key_Escape);
    // Read after the key was handled, so the count is where playback stood once it had been told
    // to stop.
    const int32_t atEscape = samplesPlayed(vc);
    EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
    for (OnAirIndicator* on : indicators) EXPECT_FALSE(on->isVisible());
    // Half a second is five times the 100 ms allowed below, so sound that kept running would
    // clearly go past the limit.
    processEvents(500);
    // Not 100 ms of the picture more went to the output after the key.
    EXPECT_LE(samplesPlayed(vc) - atEscape, int32_t(100 * kSamplesPerMs));
    EXPECT_FALSE(vc.audio().playback().isRunning());
}

// A transmission played to its end takes ON AIR away by itself.
TEST(Desktop, OnAirGoesWhenTheTransmissionEnds) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");
    vc.setSSTVMode(2); // the shortest of the twenty, about 9 s
    vc.setImage({testPicture(320, 256), 0});
    w.action(A::Transmit)->trigger();
    answer(w.transmit()->confirmation(), QStringLiteral("Transmit"));
    ASSERT_TRUE(w.onAirStatus()->isVisible());
    const double total = transmissionSeconds(vc.engine().sstvModes(), 2, 1.0, false, 0.0);
    // The limit follows from the length of the transmission: at about 9 s it is 9000 + 15000 ms,
    // or 24 s. The extra 15 s leave room for starting and draining the output.
    ASSERT_TRUE(waitUntil([&] { return vc.transmitState() == TransmitState::Receiving; }, int(total * 1000) + 15000));
    EXPECT_FALSE(w.onAirStatus()->isVisible());
    EXPECT_FALSE(w.onAirPanel()->isVisible());
    EXPECT_GE(samplesPlayed(vc), total * kSampleRateHz); // every sample of it went out
}

// The View menu: the waterfall shows and hides and is remembered; the phone and tablet
// entries start Corvilux again in that layout; the desktop entry marks the one in use.
TEST(Desktop, ViewMenuShowsTheWaterfallAndRestartsIntoTheOtherLayouts) {
    const QTemporaryDir dir;
    const QString settings = dir.path() + QStringLiteral("/settings.conf");
    {
        AppHarness app({.idiom = Idiom::Desktop, .settingsFile = settings});
        DesktopWindow& w = desktop(app);
        ASSERT_TRUE(w.action(A::Waterfall)->isChecked());
        EXPECT_TRUE(w.spectrum()->isVisible());
        w.action(A::Waterfall)->trigger();
        EXPECT_FALSE(w.spectrum()->isVisible());
        EXPECT_FALSE(w.action(A::Waterfall)->isChecked());
        expectNothingClipped(&w);

        QStringList restarts;
        // Replaces the real restart, so the two entries below record the layout name instead of
        // starting another process.
        w.restartInto = [&](const QString& idiom) { restarts << idiom; };
        w.action(A::PhoneLayout)->trigger();
        w.action(A::TabletLayout)->trigger();
        EXPECT_EQ(restarts, (QStringList{"phone", "tablet"}));
        EXPECT_TRUE(w.action(A::DesktopLayout)->isChecked());
        // Disabled as well as checked, so the layout in use can't be chosen again.
        EXPECT_FALSE(w.action(A::DesktopLayout)->isEnabled());
        // Written out now, so that the second harness finds the setting in the file.
        app.defaults().synchronize();
    }
    AppHarness again({.idiom = Idiom::Desktop, .settingsFile = settings});
    EXPECT_FALSE(desktop(again).spectrum()->isVisible());
    EXPECT_FALSE(desktop(again).action(A::Waterfall)->isChecked());
    desktop(again).action(A::Waterfall)->trigger();
    EXPECT_TRUE(desktop(again).spectrum()->isVisible());
}

// No "Review" in the desktop window's help and setup screens, however often it was started.
TEST(Desktop, NoReviewButton) {
    AppHarness app({.idiom = Idiom::Desktop});
    app.defaults().setInteger(QStringLiteral("launchCount"), 10);
    DesktopWindow& w = activeDesktop(app);
    QTest::keyClick(&w, Qt::Key_F1);
    processEvents(20);
    ASSERT_EQ(w.stack()->depth(), 2);
    app.vc().infoButtonPressed();
    processEvents(20);
    // The help screen is still under the setup screen at this depth, so the search below covers
    // both at once.
    ASSERT_EQ(w.stack()->depth(), 3);
    for (QToolButton* b : w.findChildren<QToolButton*>()) EXPECT_NE(b->text(), "Review");
}

// The panel's Tx button leads to the transmit screen; there "Transmit Image", by its row
// or its detail button, asks the same question first, and Cancel keys nothing.
TEST(Desktop, TheTransmitScreensTransmitImageAsksFirst) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    // Both ways start from the main screen, since the first round ends with the stack back at one
    // level.
    for (const bool detailButton : {false, true}) {
        SCOPED_TRACE(detailButton ? "detail button" : "row");
        vc.txRxBarButton->click();
        auto* menu = qobject_cast<TransmitTableViewController*>(w.stack()->topScreen());
        ASSERT_NE(menu, nullptr);
        menu->imagePickerControllerDidFinishPickingMedia({testPicture(320, 256), 0});
        const int row = int(menu->rows().indexOf(TransmitTableViewController::Row::TransmitImage));
        // indexOf gives -1 for a row that isn't there, and -1 must not be tapped.
        ASSERT_GE(row, 0);
        if (detailButton)
            menu->tapAccessoryButton(row);
        else
            menu->tapRow(row);
        processEvents(20);
        EXPECT_EQ(w.stack()->depth(), 1); // back on the main screen, the question over it
        ASSERT_NE(w.transmit()->confirmation(), nullptr);
        EXPECT_TRUE(w.transmit()->confirmation()->text().contains(QString::fromLatin1(vc.engine().currentMode().name)));
        EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
        EXPECT_FALSE(vc.engine().sendingSSTVPic());
        answer(w.transmit()->confirmation(), QStringLiteral("Cancel"));
        EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
        EXPECT_FALSE(vc.audio().playback().isRunning());
    }
}

TEST(Desktop, EscapeStopsATransmission) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);
    EXPECT_FALSE(w.action(A::StopTransmitting)->isEnabled());
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to transmit through");
    vc.setImage({testPicture(320, 256), 0});
    vc.switchToTxMode(nullptr);
    ASSERT_EQ(vc.transmitState(), TransmitState::Transmitting);
    EXPECT_EQ(w.stateLabel()->text(), "Transmitting");
    EXPECT_TRUE(w.action(A::StopTransmitting)->isEnabled());
    EXPECT_FALSE(w.action(A::Transmit)->isEnabled());
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
    EXPECT_FALSE(vc.engine().sendingSSTVPic());
    EXPECT_FALSE(vc.audio().playback().isRunning());
    EXPECT_NE(w.stateLabel()->text(), "Transmitting");
}

TEST(Desktop, StatusBarFollowsTheEngineEvents) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    EXPECT_EQ(w.modeLabel()->text(), "Scottie S1");
    HeldReceiver held(vc.engine());
    MainThreadPoster& poster = vc.engine().poster();
    poster.postEvent(EngineEvent::PictureStarted, 0);
    poster.postEvent(EngineEvent::LineProgress, 120);
    processEvents(20);
    EXPECT_EQ(w.stateLabel()->text(), "Receiving a picture");
    EXPECT_EQ(w.lineLabel()->text(), "Line 120 of 256");
    poster.postEvent(EngineEvent::LineProgress, 256);
    poster.postEvent(EngineEvent::PictureComplete, 0);
    processEvents(20);
    EXPECT_EQ(w.stateLabel()->text(), "Picture received");
    EXPECT_EQ(w.lineLabel()->text(), "Line 256 of 256");
    poster.postEvent(EngineEvent::WaitingForHeader, 0);
    processEvents(20);
    EXPECT_EQ(w.stateLabel()->text(), "Waiting for a header");

    vc.setSSTVMode(8); // Robot 36: its own line count
    EXPECT_EQ(w.modeLabel()->text(), QString::fromLatin1(vc.engine().currentMode().name));
    // A single arg() fills both places marked %1, so the line reached and the total are both
    // expected to be the new mode's count, although 256 was reported before.
    EXPECT_EQ(w.lineLabel()->text(), QStringLiteral("Line %1 of %1").arg(vc.engine().currentMode().numLines));
}

// What the receiver measured shows beside the line once it is known, and nothing for what
// is not.
TEST(Desktop, StatusBarShowsWhatTheReceiverMeasured) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = desktop(app);
    HeldReceiver held(vc.engine());
    // A reference into the receiver's own state, so the writes below go straight to the
    // measurements the window shows. The worker is held, which keeps it from changing the figures
    // meanwhile.
    PictureMeasurements& measured = ReceiverProbe::state(vc.engine()).measured;
    MainThreadPoster& poster = vc.engine().poster();
    struct Case {
        double snr, offset, clock;
        const char *snrText, *offsetText, *clockText; // nullptr: hidden
    };
    // Figures are rounded to whole numbers: -12.6 shows as -13 and 35.2 as +35. Offset and clock
    // carry a plus sign when positive, the SNR does not.
    const Case cases[] = {
        {NAN, NAN, NAN, nullptr, nullptr, nullptr},
        {23.4, NAN, NAN, "SNR 23 dB", nullptr, nullptr},
        {23.4, -12.6, 35.2, "SNR 23 dB", "Offset -13 Hz", "Clock +35 ppm"},
        {8.0, 41.0, -120.0, "SNR 8 dB", "Offset +41 Hz", "Clock -120 ppm"},
        {NAN, 0.0, NAN, nullptr, "Offset 0 Hz", nullptr},
        // Figures that round to zero carry no sign either way.
        {-0.2, -0.4, 0.3, "SNR 0 dB", "Offset 0 Hz", "Clock 0 ppm"},
        {NAN, 0.6, -0.6, nullptr, "Offset +1 Hz", "Clock -1 ppm"},
    };
    for (const Case& c : cases) {
        measured.reset(true);
        // NAN in a case stands for not measured: the setter is skipped and the figure stays as
        // reset left it.
        if (!std::isnan(c.snr)) measured.setSnrDb(c.snr);
        if (!std::isnan(c.offset)) measured.setOffsetHz(c.offset);
        if (!std::isnan(c.clock)) measured.setClockPpm(c.clock);
        poster.postEvent(EngineEvent::LineProgress, 40);
        processEvents(20);
        const std::pair<QLabel*, const char*> shown[] = {
            {w.snrLabel(), c.snrText}, {w.offsetLabel(), c.offsetText}, {w.clockLabel(), c.clockText}};
        for (const auto& [label, text] : shown) {
            EXPECT_EQ(label->isVisibleTo(&w), text != nullptr) << (text ? text : "hidden");
            if (text) {
                EXPECT_EQ(label->text(), text);
            }
            EXPECT_FALSE(label->toolTip().isEmpty());
        }
    }
    // A new picture starts with nothing measured: the old figures go.
    measured.reset(true);
    poster.postEvent(EngineEvent::PictureStarted, 0);
    processEvents(20);
    EXPECT_FALSE(w.snrLabel()->isVisibleTo(&w));
    // The last case left the offset at +1 Hz on show, so this check sees a label disappear; the
    // SNR was hidden already.
    EXPECT_FALSE(w.offsetLabel()->isVisibleTo(&w));
}

TEST(Spectrum, AToneShowsAsItsPeak) {
    SpectrumView view;
    EXPECT_EQ(view.peakFrequency(), 0.0);
    const double cases[] = {300.0, 1100.0, 1234.5, 1500.0, 1900.0, 2300.0, 2987.0};
    for (double hz : cases) {
        SCOPED_TRACE(hz);
        const std::vector<int16_t> samples = tone(hz, 0.3, 3000);
        // 9000 samples in all. The sine restarts at phase 0 in each block, so the joints are not
        // smooth, and the peak must hold up all the same.
        for (int chunk = 0; chunk < 3; ++chunk) view.ring().push(samples.data(), int32_t(samples.size()));
        view.refresh();
        EXPECT_NEAR(view.peakFrequency(), hz, 10.0);
        // The newest waterfall row is brightest at the tone.
        const QRgb* row = reinterpret_cast<const QRgb*>(view.waterfall().constScanLine(0));
        int brightest = 0;
        // Green stands in for brightness here; on equal values the strict comparison keeps the
        // leftmost column.
        for (int x = 0; x < view.waterfall().width(); ++x)
            if (qGreen(row[x]) > qGreen(row[brightest])) brightest = x;
        // Turns a column into the frequency at its centre: column 0 lies half a column above
        // kLowHz. The tolerance is 25 Hz, wider than the 10 Hz for peakFrequency, because a column
        // covers a range of frequencies.
        EXPECT_NEAR(SpectrumView::kLowHz + (brightest + 0.5) * (SpectrumView::kHighHz - SpectrumView::kLowHz) /
                                                view.waterfall().width(),
                    hz, 25.0);
    }
    EXPECT_FALSE(view.clipping());
    // A full-scale input is marked as clipping, and the mark goes with it.
    const std::vector<int16_t> loud = tone(1700.0, 1.0, 4096);
    view.ring().push(loud.data(), int32_t(loud.size()));
    view.refresh();
    EXPECT_TRUE(view.clipping());
    // At half scale the peaks stay near 16384, far from the 32767 of the loud tone, so the mark
    // must clear with one refresh.
    const std::vector<int16_t> quiet = tone(1700.0, 0.5, 4096);
    view.ring().push(quiet.data(), int32_t(quiet.size()));
    view.refresh();
    EXPECT_FALSE(view.clipping());
    // No new samples: no new frame (the waterfall does not move).
    const QImage before = view.waterfall().copy();
    // Nothing was pushed since the copy was taken, so this refresh must neither add a row nor
    // repaint the old ones.
    view.refresh();
    EXPECT_EQ(view.waterfall(), before);
}

TEST(Spectrum, ColourMapBrightensEvenlyWithoutARainbow) {
    // Starts below any luma, so that level 0 passes even if its colour is pure black.
    double lastLuma = -1.0;
    // 21 levels, 0.00, 0.05 and so on to 1.00. An integer counter reaches exactly 1.0, which
    // adding 0.05 repeatedly might not.
    for (int i = 0; i <= 20; ++i) {
        const QRgb c = SpectrumView::colour(float(i) / 20.0f);
        const double luma = 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
        EXPECT_GT(luma, lastLuma) << i; // a level never looks darker than a weaker one
        lastLuma = luma;
    }
    EXPECT_EQ(SpectrumView::colour(-1.0f), SpectrumView::colour(0.0f));
    // NAN fails ordinary comparisons, so a clamp written with them could let it through; it has to
    // come out as the lowest level.
    EXPECT_EQ(SpectrumView::colour(NAN), SpectrumView::colour(0.0f));
    EXPECT_EQ(SpectrumView::colour(2.0f), SpectrumView::colour(1.0f));
}

TEST(Desktop, TheCaptureFeedsTheSpectrum) {
    AppHarness app({.idiom = Idiom::Desktop});
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server to capture from");
    ASSERT_TRUE(app.vc().recordState->isRunning());
    SpectrumView* spectrum = desktop(app).spectrum();
    // Waits until the capture has delivered one FFT's worth of samples.
    EXPECT_TRUE(waitUntil([&] { return spectrum->ring().written() >= SpectrumView::kFftSize; }, 5000));
}

int pactl(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    // False on a timeout and also when pactl could not be started, so both give -1; out is then
    // left as it was.
    if (!p.waitForFinished(10000)) return -1;
    // Trimmed, so the module number printed by load-module can be passed back to unload-module as
    // it is.
    if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    return p.exitCode();
}

// A module of the sound server, unloaded at the end whatever happens, so no later test
// meets its devices.
struct ServerModule {
    QString id;
    bool load(const QStringList& args) { return pactl(QStringList{"load-module"} + args, &id) == 0; }
    // An empty id means nothing was loaded or unload() has already run.
    ~ServerModule() {
        if (!id.isEmpty()) pactl({"unload-module", id});
    }
    bool unload() {
        const bool ok = pactl({"unload-module", id}) == 0;
        // Cleared whether or not the server agreed, so the destructor doesn't ask a second time.
        id.clear();
        return ok;
    }
};

// paplay into a sink other than "radio", stopped at the end.
struct DevicePlayer {
    QProcess process;
    bool start(const QString& sink, const std::string& wav) {
        process.start(QStringLiteral("paplay"), {"--device=" + sink, QString::fromStdString(wav)});
        return process.waitForStarted(5000);
    }
    void stop() {
        // stop() runs again from the destructor after the test has called it; on an ended process
        // kill() does nothing.
        process.kill();
        process.waitForFinished(5000);
    }
    ~DevicePlayer() { stop(); }
};

// Keeps the order of the menu, so a comparison with descriptions() checks the order as well as the
// names.
QStringList texts(const QList<QAction*>& actions) {
    QStringList list;
    for (const QAction* a : actions) list << a->text();
    return list;
}

QStringList descriptions(const QList<QAudioDevice>& devices) {
    QStringList list;
    for (const QAudioDevice& d : devices) list << d.description();
    return list;
}

QString checkedText(const QList<QAction*>& actions) {
    for (const QAction* a : actions)
        if (a->isChecked()) return a->text();
    return QString();
}

QAction* entry(const QList<QAction*>& actions, const QString& text) {
    for (QAction* a : actions)
        if (a->text() == text) return a;
    return nullptr;
}

// A second rig comes: its output and input are listed by name at once; choosing its input
// moves the capture to it while receiving (its tone then leads the spectrum, not the first
// rig's), choosing its output sends the next transmission there; the rig goes, its entries go.
TEST(Desktop, AudioMenuListsTheDevicesByNameAndSwitchesLive) {
    if (!soundServerRunning()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("no sound server with devices");
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    DesktopWindow& w = activeDesktop(app);
    AudioMenu& menu = *w.audioMenu();
    EXPECT_EQ(texts(menu.inputActions()), descriptions(QMediaDevices::audioInputs()));
    EXPECT_EQ(texts(menu.outputActions()), descriptions(QMediaDevices::audioOutputs()));
    EXPECT_EQ(checkedText(menu.inputActions()), QMediaDevices::defaultAudioInput().description());
    EXPECT_EQ(checkedText(menu.outputActions()), QMediaDevices::defaultAudioOutput().description());
    for (QAction* a : menu.inputActions() + menu.outputActions()) EXPECT_FALSE(a->toolTip().isEmpty());

    // A tone on the first rig's input shows as the spectrum's peak.
    std::string error;
    const std::vector<int16_t> low = tone(1234.0, 0.3, 20 * kSampleRateHz);
    const std::vector<int16_t> high = tone(2100.0, 0.3, 20 * kSampleRateHz);
    const std::string lowWav = (app.folder() + "/low.wav").toStdString();
    const std::string highWav = (app.folder() + "/high.wav").toStdString();
    ASSERT_TRUE(writeWav16Mono(lowWav, low.data(), int64_t(low.size()), kSampleRateHz, &error)) << error;
    ASSERT_TRUE(writeWav16Mono(highWav, high.data(), int64_t(high.size()), kSampleRateHz, &error)) << error;
    SinkPlayer first;
    ASSERT_TRUE(first.start(lowWav, &error)) << error;
    SpectrumView& spectrum = *w.spectrum();
    // Returns as soon as the peak is within 10 Hz, and gives the capture and the analysis up to 5
    // s to get there.
    const auto peakNear = [&](double hz) {
        return waitUntil([&] { return std::abs(spectrum.peakFrequency() - hz) <= 10.0; }, 5000);
    };
    EXPECT_TRUE(peakNear(1234.0)) << spectrum.peakFrequency();

    // Destroyed in reverse order: source, which reads the sink's monitor, is unloaded before the
    // sink it depends on.
    ServerModule sink, source;
    // A null sink discards what is played into it, but its monitor carries the same sound; the
    // second module offers that monitor as an input of its own.
    ASSERT_TRUE(sink.load({"module-null-sink", "sink_name=second_rig", "rate=44100", "channels=1",
                           "sink_properties=device.description=Second_Rig"}));
    ASSERT_TRUE(source.load({"module-remap-source", "master=second_rig.monitor", "source_name=second_rig_in",
                             "source_properties=device.description=Second_Rig_Input"}));
    // Kept in a variable instead of asserted: with the devices missing, the steps that trigger
    // their entries are left out while the unloading at the end is still checked.
    const bool listed = waitUntil(
        [&] {
            return texts(menu.outputActions()).contains("Second_Rig") &&
                   texts(menu.inputActions()).contains("Second_Rig_Input");
        },
        5000);
    EXPECT_TRUE(listed) << texts(menu.inputActions()).join(", ").toStdString() << " | "
                        << texts(menu.outputActions()).join(", ").toStdString() << " | "
                        << descriptions(QMediaDevices::audioInputs()).join(", ").toStdString() << " | "
                        << descriptions(QMediaDevices::audioOutputs()).join(", ").toStdString();
    DevicePlayer second;
    ASSERT_TRUE(second.start("second_rig", highWav));

    if (listed) {
        entry(menu.inputActions(), "Second_Rig_Input")->trigger();
        EXPECT_EQ(vc.audio().input().description(), "Second_Rig_Input");
        EXPECT_TRUE(vc.recordState->isRunning());
        // The 1234 Hz tone went to the first device, so a peak at 2100 Hz shows that the capture
        // moved.
        EXPECT_TRUE(peakNear(2100.0)) << spectrum.peakFrequency();
        menu.aboutToShow();
        EXPECT_EQ(checkedText(menu.inputActions()), "Second_Rig_Input");

        // The next transmission plays into the chosen output.
        entry(menu.outputActions(), "Second_Rig")->trigger();
        EXPECT_EQ(vc.audio().output().description(), "Second_Rig");
        vc.setSSTVMode(8);
        vc.setImage({testPicture(320, 256), 0});
        vc.switchToTxMode();
        ASSERT_EQ(vc.transmitState(), TransmitState::Transmitting);
        QString sinks, streams;
        // pactl's short lists are split by tabs. For sinks, field 0 is the index and field 1 the
        // name; for sink-inputs, field 1 is the index of the sink played into. The name is looked
        // up first, then the streams with its index are counted.
        const auto playsIntoSecondRig = [&] {
            pactl({"list", "short", "sinks"}, &sinks);
            pactl({"list", "short", "sink-inputs"}, &streams);
            QString index;
            for (const QString& line : sinks.split('\n'))
                if (line.section('\t', 1, 1) == "second_rig") index = line.section('\t', 0, 0);
            int into = 0;
            // The empty index is ruled out first, as lines without a second field also give an
            // empty text and would match it.
            for (const QString& line : streams.split('\n'))
                if (!index.isEmpty() && line.section('\t', 1, 1) == index) ++into;
            return into >= 2; // our transmission beside the tone's player
        };
        EXPECT_TRUE(waitUntil(playsIntoSecondRig, 5000)) << sinks.toStdString() << "\n" << streams.toStdString();
        QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_EQ(vc.transmitState(), TransmitState::Receiving);
    }

    second.stop();
    ASSERT_TRUE(source.unload());
    ASSERT_TRUE(sink.unload());
    EXPECT_TRUE(waitUntil(
        [&] {
            return !texts(menu.outputActions()).contains("Second_Rig") &&
                   !texts(menu.inputActions()).contains("Second_Rig_Input");
        },
        5000));
}

TEST(Desktop, Screenshot) {
    AppHarness app({.idiom = Idiom::Desktop});
    ViewController& vc = app.vc();
    desktop(app).resize(1280, 800);
    // The worker is held before the canvas is painted, so nothing received can draw over the test
    // picture.
    vc.engine().receiver().setHoldReceiver(true);
    paintIntoCanvas(vc.engine(), testPicture(320, 256));
    vc.SetSSTVTitle(QStringLiteral("Mode: SSTV Decode: Reception Done"));
    vc.setVolumeIndicator(0.4f);
    vc.DoTheSetNeedsDisplay();
    vc.recordState->setSampleTap(nullptr); // the picture's own tones instead of the input
    // Comes after the tap is removed, so the captured sound doesn't mix with the drawn tones in
    // the ring.
    fillWaterfall(*desktop(app).spectrum());
    processEvents(50);
    const QString folder = QStringLiteral(CORVILUX_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/desktop-main-1280x800.png");
    EXPECT_TRUE(desktop(app).grab().save(path)) << path.toStdString();
}

} // namespace
} // namespace corvilux::test
