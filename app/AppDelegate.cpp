// Launch and termination of the application, in the order of each idiom.
#include "app/AppDelegate.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <limits>

#include "platform/Addresses.h"
#include "platform/FilePublishing.h"
#include "common/Log.h"
#include "platform/UserDefaults.h"
#include "screens/NavigationStack.h"
#include "screens/desktop/DesktopWindow.h"

namespace corvilux {

AppDelegate::AppDelegate(const LaunchOptions& options, QObject* parent) : QObject(parent), options_(options) {
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() {
    // The widgets go before the controller whose engine they draw.
    delete desktopWindow_.data();
    delete window_.data();
    viewController_.reset();
}

void AppDelegate::readSystemVersion(bool log) {
    systemVersion = options_.systemVersion;
    if (log) {
        const QByteArray device = QSysInfo::prettyProductName().toLocal8Bit();
        sstvLog("didFinishLaunchingWithOptions %s %g", device.constData(), double(systemVersion));
    }
}

void AppDelegate::createViewController() {
    // A save cut short by a crash left its file out of sight: cleared before anything is listed.
    for (const QString& folder : {options_.documentsFolder, options_.picturesFolder})
        if (!folder.isEmpty()) removeLeftoverTemporaries(QFile::encodeName(folder).toStdString());
    MainScreenEnvironment environment;
    environment.defaults = options_.defaults;
    environment.documentsFolder = options_.documentsFolder;
    environment.picturesFolder = options_.picturesFolder;
    viewController_ = std::make_unique<ViewController>(environment);
    connect(viewController_.get(), &ViewController::audioInterrupted, &audioSession_,
            &AudioSession::myInterruptionSelector);
}

void AppDelegate::createWindow() {
    window_ = new NavigationStack(viewController_->theView);
    window_->setWindowTitle(QStringLiteral("Corvilux"));
    window_->setWindowIcon(QIcon(QStringLiteral(":/corvilux.png")));
    if (options_.idiom == Idiom::Phone) {
        // The phone stays portrait: only its height may change.
        window_->setFixedWidth(kPhoneWindowWidth);
        window_->setMinimumHeight(kPhoneMinimumWindowHeight);
        window_->resize(kPhoneWindowWidth, std::max(options_.phoneWindowHeight, kPhoneMinimumWindowHeight));
    } else {
        window_->resize(options_.landscape ? QSize(kTabletWindowLong, kTabletWindowShort)
                                           : QSize(kTabletWindowShort, kTabletWindowLong));
    }
    auto* rotate = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), window_);
    connect(rotate, &QShortcut::activated, viewController_.get(), [this] { viewController_->layout().rotate(); });
    auto* quit = new QShortcut(QKeySequence::Quit, window_);
    connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit);
}

void AppDelegate::disableIdleTimer() {
    idleTimer_.inhibit(QStringLiteral("Corvilux"), QStringLiteral("Receiving slow-scan television pictures"));
}

void AppDelegate::countLaunch() {
    UserDefaults& d = *options_.defaults;
    // Stops at the largest count rather than overflowing; a damaged negative count starts again.
    const int count = d.integerForKey(QStringLiteral("launchCount"));
    d.setInteger(QStringLiteral("launchCount"), count < 0 ? 1 : count == std::numeric_limits<int>::max() ? count : count + 1);
    d.synchronize();
}

void AppDelegate::configureRatingPrompt() {
    ratingPrompt_ = std::make_unique<RatingPrompt>(*options_.defaults);
    ratingPrompt_->promptAgainForEachNewVersion = true;
    ratingPrompt_->appId = storeIdentifier(*options_.defaults);
    ratingPrompt_->significantEventsUntilPrompt = 0;
    const QDateTime now = QDateTime::currentDateTime();
    ratingPrompt_->logValues(now);
    ratingPrompt_->appLaunched(QCoreApplication::applicationVersion(), now);
    if (ratingPrompt_->shouldPrompt(now)) {
        // Once the window is on screen.
        QTimer::singleShot(1500, ratingPrompt_.get(), [this] {
            ratingPrompt_->showPrompt(window_, reviewPageAddress(*options_.defaults));
        });
    }
}

void AppDelegate::applicationWillTerminate() { idleTimer_.release(); }

bool AppDelegate_iPhone::didFinishLaunchingWithOptions() {
    readSystemVersion(true);
    if (systemVersion >= 6.0f) prepareAudioSession();
    createViewController();
    viewController_->createPhoneUI();
    createWindow();
    disableIdleTimer();
    window_->show();
    window_->activateWindow();
    sstvLog("makeKeyAndVisible");
    countLaunch();
    configureRatingPrompt();
    return true;
}

bool AppDelegate_iPad::didFinishLaunchingWithOptions() {
    readSystemVersion(false);
    if (systemVersion >= 6.0f) prepareAudioSession();
    createViewController();
    viewController_->createPadUI();
    disableIdleTimer();
    createWindow();
    window_->show();
    window_->activateWindow();
    sstvLog("makeKeyAndVisible");
    disableIdleTimer(); // a second time, as the launch always did; the inhibitor holds one
    countLaunch();
    configureRatingPrompt();
    return true;
}

bool AppDelegate_Desktop::didFinishLaunchingWithOptions() {
    readSystemVersion(true);
    if (systemVersion >= 6.0f) prepareAudioSession();
    createViewController();
    viewController_->createDesktopUI();
    desktopWindow_ = new DesktopWindow(*viewController_);
    desktopWindow_->setWindowIcon(QIcon(QStringLiteral(":/corvilux.png")));
    window_ = desktopWindow_->stack();
    connect(qApp, &QCoreApplication::aboutToQuit, desktopWindow_, [this] {
        if (desktopWindow_) desktopWindow_->saveGeometryToDefaults();
    });
    disableIdleTimer();
    desktopWindow_->show();
    desktopWindow_->activateWindow();
    sstvLog("makeKeyAndVisible");
    countLaunch();
    // The last line of the desktop window's start-up (it has no rating prompt).
    sstvLog("desktop window %dx%d", desktopWindow_->width(), desktopWindow_->height());
    return true;
}

std::unique_ptr<AppDelegate> makeAppDelegate(const LaunchOptions& options) {
    if (options.idiom == Idiom::Desktop) return std::make_unique<AppDelegate_Desktop>(options);
    if (options.idiom == Idiom::Tablet) return std::make_unique<AppDelegate_iPad>(options);
    return std::make_unique<AppDelegate_iPhone>(options);
}

} // namespace corvilux
