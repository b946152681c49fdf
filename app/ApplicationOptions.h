// The application's command-line options and the start-up decisions made before Qt
// opens a window: whether there is a display, which idiom a screen gets.
#pragma once

#include <QSize>
#include <optional>
#include <string>

namespace corvilux::app {

struct ApplicationOptions {
    enum class Idiom { Phone, Tablet, Desktop };
    std::optional<Idiom> idiom; // --idiom phone|tablet|desktop; otherwise the screen decides
    bool classic = false;       // --classic: the screen decides between phone and tablet only
    bool verbose = false;       // --verbose: the log goes to stderr
    bool help = false;
};

// Reads argv[1..]: --idiom phone|tablet|desktop (or --idiom=...), --classic, --verbose, --help. Qt's own
// single-dash options (-platform offscreen, ...) are left for Qt. False with error set
// for anything else.
bool parseApplicationOptions(int argc, char** argv, ApplicationOptions* options, std::string* error);

const char* applicationUsage();

// A window can open: DISPLAY or WAYLAND_DISPLAY is set, or a Qt platform was chosen
// (QT_QPA_PLATFORM or -platform).
bool displayAvailable(int argc, char** argv);

// A portrait screen, or one too small for the 1024 x 768 tablet window, gets the phone.
ApplicationOptions::Idiom idiomForScreen(QSize available);

// The layout a start opens in: the one asked for with --idiom; with --classic the phone or
// tablet as idiomForScreen says; otherwise the desktop window on a screen larger than a
// tablet (either side beyond 1024 x 768) that holds its 800 x 600, else idiomForScreen.
ApplicationOptions::Idiom startIdiom(const ApplicationOptions& options, QSize available);

} // namespace corvilux::app
