// Frames of the main screen on both idioms and orientations, the phone's bottom toolbar,
// the navigation stack's bar, and screenshots for a person to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "AppHarness.h"
#include "screens/Controls.h"
#include "screens/NavigationStack.h"
#include "screens/main/MainLayout.h"
#include "screens/main/RouteView.h"
#include "screens/main/SSTVView.h"

namespace corvilux::test {
namespace {

int countButtons(QWidget* root, const QString& title) {
    int n = 0;
    for (QToolButton* b : root->findChildren<QToolButton*>())
        if (b->text() == title) ++n;
    return n;
}

void saveScreenshot(QWidget* window, const char* name) {
    const QString folder = QStringLiteral(CORVILUX_BUILD_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + "/" + name;
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

// Something to look at on the canvas.
void showAPicture(ViewController& vc) {
    vc.engine().receiver().setHoldReceiver(true);
    paintIntoCanvas(vc.engine(), testPicture(320, 256));
    vc.SetSSTVTitle(QStringLiteral("Mode: SSTV Decode: Reception Done"));
    vc.setVolumeIndicator(0.4f);
    vc.DoTheSetNeedsDisplay();
    processEvents(50);
}

TEST(Layout, PhoneFrames) {
    AppHarness app;
    ViewController& vc = app.vc();
    EXPECT_EQ(app.window().size(), QSize(320, 548));
    EXPECT_EQ(vc.theView->size(), QSize(320, 504));
    EXPECT_EQ(vc.theSSTVView->geometry(), QRect(0, 30, 320, 256));
    EXPECT_EQ(vc.volumeProgress->geometry(), QRect(10, 10, 290, 30));
    EXPECT_EQ(vc.label1->geometry(), QRect(10, 290, 100, 20));
    EXPECT_EQ(vc.label1->text(), "Phase:");
    EXPECT_EQ(vc.sstvPhaseSlider->geometry(), QRect(10, 310, 290, 20));
    EXPECT_EQ(vc.label2->geometry(), QRect(10, 340, 100, 20));
    EXPECT_EQ(vc.label2->text(), "Skew:");
    EXPECT_EQ(vc.sstvSkewSlider->geometry(), QRect(10, 360, 290, 20));
    EXPECT_EQ(vc.statusLabel->geometry(), QRect(40, 393, 270, 20));
    EXPECT_EQ(vc.statusLabel->font().pixelSize(), 12);
    EXPECT_EQ(vc.infoButton->geometry(), QRect(10, 395, 16, 16));
    ASSERT_TRUE(vc.routeView);
    EXPECT_EQ(vc.routeView->geometry(), QRect(10, 420, 44, 34));
    EXPECT_EQ(vc.sstvPhaseSlider->minimum(), -1100.0f);
    EXPECT_EQ(vc.sstvPhaseSlider->maximum(), 1100.0f);
    EXPECT_EQ(vc.sstvSkewSlider->minimum(), -200.0f);
    EXPECT_EQ(vc.sstvSkewSlider->maximum(), 200.0f);
    // The tablet's controls do not exist on the phone.
    EXPECT_FALSE(vc.autoControl);
    EXPECT_FALSE(vc.zeroPhaseCenterButton);
    EXPECT_FALSE(vc.label3);

    // Bar: "Mode" on the left, the 180-point toolbar with Start, Save, View, Tx on the right.
    const QList<QWidget*> left = NavigationStack::leftItems(vc.theView);
    const QList<QWidget*> right = NavigationStack::rightItems(vc.theView);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first(), vc.modeBarButton.data());
    ASSERT_EQ(right.size(), 1);
    EXPECT_EQ(right.first(), vc.layout().navigationToolbar());
    QStringList titles;
    for (QToolButton* b : vc.layout().navigationToolbar()->findChildren<QToolButton*>()) titles << b->text();
    EXPECT_EQ(titles, QStringList({"Start", "Save", "View", "Tx"}));
    EXPECT_EQ(vc.layout().navigationToolbar()->geometry().right(), app.window().width() - 1 - 6);

    // Rotation is refused: the frames stay.
    vc.layout().rotate();
    processEvents();
    EXPECT_EQ(app.window().size(), QSize(320, 548));
    EXPECT_EQ(vc.theSSTVView->geometry(), QRect(0, 30, 320, 256));

    showAPicture(vc);
    saveScreenshot(&app.window(), "main-phone.png");
}

TEST(Layout, PhoneBottomToolbarAppearsOnceOnATallScreen) {
    AppHarness app({.phoneWindowHeight = 460});
    ViewController& vc = app.vc();
    EXPECT_EQ(vc.theView->height(), 416);
    EXPECT_FALSE(vc.hasBottomToolbar());
    EXPECT_EQ(countButtons(vc.theView, "Setup"), 0);

    app.window().resize(320, 548);
    processEvents();
    ASSERT_TRUE(vc.hasBottomToolbar());
    EXPECT_EQ(vc.layout().bottomToolbar()->geometry(), QRect(0, 504 - 44, 320, 44));
    QStringList titles;
    for (QToolButton* b : vc.layout().bottomToolbar()->findChildren<QToolButton*>()) titles << b->text();
    EXPECT_EQ(titles, QStringList({"Setup", "Help", "Apps"}));
    EXPECT_TRUE(vc.infoButton); // it was made before the toolbar

    // More layout passes: resizes, a pushed screen and the way back.
    app.window().resize(320, 600);
    processEvents();
    vc.modeBarButton->click();
    processEvents();
    app.window().bar()->backButton()->click();
    processEvents();
    app.window().resize(320, 548);
    processEvents();
    EXPECT_EQ(countButtons(vc.theView, "Setup"), 1);
    EXPECT_EQ(vc.layout().bottomToolbar()->geometry(), QRect(0, 504 - 44, 320, 44));

    // Its buttons lead on.
    titles.clear();
    for (QToolButton* b : vc.layout().bottomToolbar()->findChildren<QToolButton*>()) {
        b->click();
        processEvents();
        titles << app.window().bar()->title();
        app.window().pop();
        processEvents();
    }
    EXPECT_EQ(titles, QStringList({"Setup", "Help", "Apps"}));
}

// A desktop window can be any height from its minimum up: at every one, each control of
// the phone's screen must stay clear of the bottom toolbar (a tap on it reaches it), and
// once the toolbar exists the whole screen fits above the window's lower edge.
TEST(Layout, PhoneBottomToolbarNeverCoversAControlAtAnyHeight) {
    constexpr int kTallest = 1100;
    for (int startHeight : {460, 548}) {
        AppHarness app({.phoneWindowHeight = startHeight});
        ViewController& vc = app.vc();
        NavigationStack& window = app.window();
        const QList<QWidget*> controls = {vc.theSSTVView.data(),     vc.volumeProgress.data(), vc.label1.data(),
                                          vc.sstvPhaseSlider.data(), vc.label2.data(),         vc.sstvSkewSlider.data(),
                                          vc.statusLabel.data(),     vc.infoButton.data(),     vc.routeView.data()};
        for (QWidget* w : controls) ASSERT_NE(w, nullptr);

        auto check = [&](int requested) {
            window.resize(320, requested);
            processEvents();
            const int h = window.height();
            ASSERT_GE(h, window.minimumHeight());
            ASSERT_EQ(vc.theView->height(), h - NavigationStack::kBarHeight) << requested;
            QWidget* toolbar = vc.layout().bottomToolbar();
            if (!toolbar) {
                EXPECT_LT(vc.theView->height(), MainScreenLayout::kPhoneBottomToolbarMinHeight) << h;
                return;
            }
            const QRect bar = toolbar->geometry();
            EXPECT_EQ(bar, QRect(0, vc.theView->height() - 44, 320, 44)) << "at the lower edge, window " << h;
            for (QWidget* w : controls) {
                const QRect r = w->geometry();
                EXPECT_FALSE(r.intersects(bar)) << w->metaObject()->className() << " under the toolbar, window " << h;
                EXPECT_TRUE(vc.theView->rect().contains(r)) << w->metaObject()->className() << " cut off, window " << h;
                if (!w->isVisible()) continue;
                QWidget* hit = vc.theView->childAt(r.center());
                EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << w->metaObject()->className() << ", window " << h;
            }
            for (QToolButton* b : toolbar->findChildren<QToolButton*>())
                EXPECT_TRUE(vc.theView->rect().contains(b->geometry().translated(bar.topLeft()))) << h;
        };
        for (int h = window.minimumHeight(); h <= kTallest && !testing::Test::HasFailure(); ++h) check(h);
        ASSERT_TRUE(vc.hasBottomToolbar());
        // Once the toolbar is there, the window cannot shrink below controls plus toolbar.
        EXPECT_EQ(window.minimumHeight(), 504 + NavigationStack::kBarHeight);
        for (int h = kTallest; h >= 400 && !testing::Test::HasFailure(); --h) check(h);
        EXPECT_EQ(window.height(), 504 + NavigationStack::kBarHeight);
        EXPECT_EQ(countButtons(vc.theView, "Setup"), 1);
    }
}

struct TabletFrames {
    QRect canvas, level, status, phase, phaseCaption, phaseCenter, skew, skewCaption, skewCenter;
    QPoint autoStart, autoMode, autoSave, toPhotos;
    QRect autoStartCaption, autoModeCaption, autoSaveCaption, toPhotosCaption, route;
    QPoint autoAlign;
    QRect autoAlignCaption;
};

const TabletFrames kPortrait{{64, 30, 640, 512},  {64, 10, 640, 30},  {64, 552, 640, 30}, {64, 600, 540, 20},
                             {64, 625, 100, 20},  {630, 595, 80, 40}, {64, 660, 540, 20}, {64, 685, 100, 20},
                             {630, 655, 80, 40},  {64, 735},          {64, 795},          {64, 855},
                             {448, 855},          {200, 735, 100, 30}, {200, 795, 100, 30}, {200, 855, 100, 30},
                             {584, 855, 160, 30}, {450, 740, 170, 22}, {448, 795},
                             {584, 795, 160, 30}};
const TabletFrames kLandscape{{24, 30, 640, 512},  {24, 10, 640, 30},  {24, 552, 640, 30}, {24, 595, 540, 20},
                              {24, 620, 100, 20},  {585, 595, 80, 40}, {24, 655, 540, 20}, {24, 680, 100, 20},
                              {585, 655, 80, 40},  {690, 40},          {690, 100},         {690, 160},
                              {690, 220},          {790, 40, 100, 30}, {790, 100, 100, 30}, {790, 160, 100, 30},
                              {790, 220, 160, 30}, {690, 290, 170, 22}, {690, 340},
                              {790, 340, 160, 30}};

void expectFrames(ViewController& vc, const TabletFrames& f) {
    EXPECT_EQ(vc.theSSTVView->geometry(), f.canvas);
    EXPECT_EQ(vc.volumeProgress->geometry(), f.level);
    EXPECT_EQ(vc.statusLabel->geometry(), f.status);
    EXPECT_EQ(vc.sstvPhaseSlider->geometry(), f.phase);
    EXPECT_EQ(vc.label3->geometry(), f.phaseCaption);
    EXPECT_EQ(vc.zeroPhaseCenterButton->geometry(), f.phaseCenter);
    EXPECT_EQ(vc.sstvSkewSlider->geometry(), f.skew);
    EXPECT_EQ(vc.label4->geometry(), f.skewCaption);
    EXPECT_EQ(vc.zeroSkewCenterButton->geometry(), f.skewCenter);
    EXPECT_EQ(vc.autoControl->pos(), f.autoStart);
    EXPECT_EQ(vc.autoTypeControl->pos(), f.autoMode);
    EXPECT_EQ(vc.autoSaveControl->pos(), f.autoSave);
    EXPECT_EQ(vc.saveToPhotosControl->pos(), f.toPhotos);
    EXPECT_EQ(vc.label1->geometry(), f.autoStartCaption);
    EXPECT_EQ(vc.label2->geometry(), f.autoModeCaption);
    EXPECT_EQ(vc.label6->geometry(), f.autoSaveCaption);
    EXPECT_EQ(vc.label7->geometry(), f.toPhotosCaption);
    EXPECT_EQ(vc.autoAlignControl->pos(), f.autoAlign);
    EXPECT_EQ(vc.label8->geometry(), f.autoAlignCaption);
    ASSERT_TRUE(vc.routeView);
    EXPECT_EQ(vc.routeView->geometry(), f.route);
    // Everything lies inside the root view, and the switches clear of the route button.
    for (QWidget* w : vc.theView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible()) {
            EXPECT_TRUE(vc.theView->rect().contains(w->geometry())) << w->metaObject()->className();
        }
    for (QWidget* s : {(QWidget*)vc.autoControl.data(), (QWidget*)vc.saveToPhotosControl.data(),
                       (QWidget*)vc.autoAlignControl.data()})
        EXPECT_FALSE(s->geometry().intersects(vc.routeView->geometry()));
}

TEST(Layout, TabletFramesInBothOrientations) {
    AppHarness app({.idiom = Idiom::Tablet});
    ViewController& vc = app.vc();
    EXPECT_EQ(app.window().size(), QSize(768, 1024));
    EXPECT_EQ(vc.layout().interfaceOrientation(), InterfaceOrientation::Portrait);
    expectFrames(vc, kPortrait);
    EXPECT_EQ(vc.label1->text(), "Auto Start");
    EXPECT_EQ(vc.label2->text(), "Auto Mode");
    EXPECT_EQ(vc.label6->text(), "Auto Save");
    EXPECT_EQ(vc.label7->text(), "Save To Photos");
    EXPECT_EQ(vc.label8->text(), "Auto Align");
    EXPECT_EQ(vc.label3->text(), "Phase");
    EXPECT_EQ(vc.label4->text(), "Skew");
    EXPECT_EQ(vc.zeroPhaseCenterButton->text(), "Center");
    EXPECT_EQ(vc.sstvSkewSlider->minimum(), -100.0f);
    EXPECT_EQ(vc.sstvSkewSlider->maximum(), 100.0f);
    EXPECT_FALSE(vc.infoButton);

    // The bar, left to right: Mode | SSTV | Help Apps Start Save "View Saved" Tx.
    QStringList right;
    for (QWidget* w : NavigationStack::rightItems(vc.theView))
        if (auto* b = qobject_cast<QToolButton*>(w)) right << b->text();
    EXPECT_EQ(right, QStringList({"Help", "Apps", "Start", "Save", "View Saved", "Tx"}));
    EXPECT_EQ(NavigationStack::rightItems(vc.theView).size(), 11); // fixed spaces between
    EXPECT_EQ(vc.modeBarButton->parentWidget(), app.window().bar());

    showAPicture(vc);
    saveScreenshot(&app.window(), "main-tablet-portrait.png");

    vc.layout().rotate();
    processEvents();
    EXPECT_EQ(app.window().size(), QSize(1024, 768));
    EXPECT_EQ(vc.layout().interfaceOrientation(), InterfaceOrientation::LandscapeRight);
    expectFrames(vc, kLandscape);
    saveScreenshot(&app.window(), "main-tablet-landscape.png");

    vc.layout().rotate();
    processEvents();
    expectFrames(vc, kPortrait);

    // A window resized to landscape proportions has turned too.
    app.window().resize(1000, 800);
    processEvents();
    EXPECT_EQ(vc.theSSTVView->geometry(), kLandscape.canvas);
    app.window().resize(768, 1024);
    processEvents();
    EXPECT_EQ(vc.theSSTVView->geometry(), kPortrait.canvas);
}

TEST(Layout, TabletStartsInLandscapeWhenAskedAndReappearsLaidOut) {
    AppHarness app({.idiom = Idiom::Tablet, .landscape = true});
    ViewController& vc = app.vc();
    expectFrames(vc, kLandscape);
    vc.fileButton(nullptr);
    processEvents();
    EXPECT_EQ(app.window().bar()->title(), "Saved Images");
    app.window().resize(768, 1024); // turned while another screen is on top
    processEvents();
    app.window().pop();
    processEvents();
    expectFrames(vc, kPortrait);
}

} // namespace
} // namespace corvilux::test
