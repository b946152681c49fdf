// The application delegates of the three idioms: launch (session, main screen, window,
// idle timer, launch count, rating prompt) and termination.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "app/AudioSession.h"
#include "app/RatingPrompt.h"
#include "app/ScreenSaverInhibitor.h"
#include "screens/NavigationStack.h"
#include "screens/desktop/DesktopWindow.h"
#include "screens/main/ViewController.h"

namespace corvilux {

class UserDefaults;

enum class Idiom { Phone, Tablet, Desktop };

struct LaunchOptions {
    Idiom idiom = Idiom::Phone;
    bool landscape = false;            // tablet: start turned to landscape
    int phoneWindowHeight = 504 + 44;  // points, bar included
    float systemVersion = 7.0f;        // the platform services this layer provides
    UserDefaults* defaults = nullptr;  // not owned
    QString documentsFolder;
    QString picturesFolder;
};

// Phone size: 320 points wide, a 504-point root view below the bar. Tablet: 768 x 1024.
inline constexpr int kPhoneWindowWidth = 320;
inline constexpr int kPhoneWindowHeight = 504 + 44;
inline constexpr int kPhoneMinimumWindowHeight = 416 + 44;
inline constexpr int kTabletWindowShort = 768;
inline constexpr int kTabletWindowLong = 1024;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(const LaunchOptions& options, QObject* parent = nullptr);
    ~AppDelegate() override; // the window first, then the controller

    // application:didFinishLaunchingWithOptions:; always true.
    virtual bool didFinishLaunchingWithOptions() = 0;
    // The will-terminate notice: the display may sleep again.
    void applicationWillTerminate();

    // The navigation stack the main screen is on; in the desktop idiom it is the main
    // window's centre (desktopWindow()).
    NavigationStack* window() const { return window_; }
    DesktopWindow* desktopWindow() const { return desktopWindow_; }
    ViewController* viewController() const { return viewController_.get(); }
    AudioSession& audioSession() { return audioSession_; }
    ScreenSaverInhibitor& idleTimer() { return idleTimer_; }
    RatingPrompt* ratingPrompt() const { return ratingPrompt_.get(); }
    const LaunchOptions& options() const { return options_; }

protected:
    void readSystemVersion(bool log);
    void prepareAudioSession() { audioSession_.prepareAudioSession(); }
    void createViewController();
    void createWindow();
    void disableIdleTimer();
    void countLaunch();
    void configureRatingPrompt();

    LaunchOptions options_;
    AudioSession audioSession_;
    ScreenSaverInhibitor idleTimer_;
    std::unique_ptr<ViewController> viewController_;
    QPointer<NavigationStack> window_;
    QPointer<DesktopWindow> desktopWindow_;
    std::unique_ptr<RatingPrompt> ratingPrompt_;
};

class AppDelegate_iPhone final : public AppDelegate {
    Q_OBJECT
public:
    using AppDelegate::AppDelegate;
    bool didFinishLaunchingWithOptions() override;
};

class AppDelegate_iPad final : public AppDelegate {
    Q_OBJECT
public:
    using AppDelegate::AppDelegate;
    bool didFinishLaunchingWithOptions() override;
};

// The desktop: a resizable main window; no rating prompt.
class AppDelegate_Desktop final : public AppDelegate {
    Q_OBJECT
public:
    using AppDelegate::AppDelegate;
    bool didFinishLaunchingWithOptions() override;
};

std::unique_ptr<AppDelegate> makeAppDelegate(const LaunchOptions& options);

} // namespace corvilux
