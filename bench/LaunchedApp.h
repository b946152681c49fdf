// The application as the app benchmarks run it: launched through its delegate in a
// temporary folder, with its own settings file and pictures folders.
#pragma once

#include <QTemporaryDir>

#include <memory>

#include "app/AppDelegate.h"
#include "platform/UserDefaults.h"
#include "screens/main/ViewController.h"

namespace corvilux {

struct LaunchedApp {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;

    explicit LaunchedApp(Idiom idiom) {
        defaults = std::make_unique<UserDefaults>(dir.path() + "/settings.conf");
        LaunchOptions options;
        options.idiom = idiom;
        options.defaults = defaults.get();
        options.documentsFolder = dir.path() + "/Documents";
        options.picturesFolder = dir.path() + "/Pictures";
        delegate = makeAppDelegate(options);
        delegate->didFinishLaunchingWithOptions();
    }
    ViewController& vc() { return *delegate->viewController(); }
};

} // namespace corvilux
