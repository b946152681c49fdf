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
    bool verbose = false;       // --verbose: the log goes to stderr
    bool help = false;
};

// Reads argv[1..]: --idiom phone|tablet|desktop (or --idiom=...), --verbose, --help. Qt's own
// single-dash options (-platform offscreen, ...) are left for Qt. False with error set
// for anything else.
bool parseApplicationOptions(int argc, char** argv, ApplicationOptions* options, std::string* error);

const char* applicationUsage();

// A window can open: DISPLAY or WAYLAND_DISPLAY is set, or a Qt platform was chosen
// (QT_QPA_PLATFORM or -platform).
bool displayAvailable(int argc, char** argv);

// A portrait screen, or one too small for the 1024 x 768 tablet window, gets the phone.
ApplicationOptions::Idiom idiomForScreen(QSize available);

} // namespace corvilux::app
