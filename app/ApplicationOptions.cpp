// Option parsing and the display and idiom decisions.
#include "app/ApplicationOptions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace corvilux::app {
namespace {

bool setIdiom(const std::string& value, ApplicationOptions* options, std::string* error) {
    if (value == "phone") {
        options->idiom = ApplicationOptions::Idiom::Phone;
    } else if (value == "tablet") {
        options->idiom = ApplicationOptions::Idiom::Tablet;
    } else if (value == "desktop") {
        options->idiom = ApplicationOptions::Idiom::Desktop;
    } else {
        *error = "--idiom takes phone, tablet or desktop, not '" + value + "'";
        return false;
    }
    return true;
}

bool nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

} // namespace

bool parseApplicationOptions(int argc, char** argv, ApplicationOptions* options, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            options->verbose = true;
        } else if (arg == "--classic") {
            options->classic = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--idiom") {
            if (i + 1 >= argc) {
                *error = "--idiom needs a value: phone, tablet or desktop";
                return false;
            }
            if (!setIdiom(argv[++i], options, error)) return false;
        } else if (arg.rfind("--idiom=", 0) == 0) {
            if (!setIdiom(arg.substr(8), options, error)) return false;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            // Qt's option, with its value when one follows.
            if (i + 1 < argc && argv[i + 1][0] != '-') ++i;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    return true;
}

const char* applicationUsage() {
    return "usage: corvilux [--idiom phone|tablet|desktop] [--classic] [--verbose]\n"
           "  Opens the Corvilux window, receiving from the default audio input.\n"
           "  --idiom phone|tablet|desktop  the layout (default: the desktop window on a\n"
           "                                screen larger than a tablet, otherwise the\n"
           "                                screen decides between phone and tablet)\n"
           "  --classic                     the screen decides between phone and tablet\n"
           "  --verbose                     write the diagnostic log to stderr\n"
           "  Ctrl+R turns the tablet window between portrait and landscape.\n";
}

bool displayAvailable(int argc, char** argv) {
    if (nonEmptyEnv("DISPLAY") || nonEmptyEnv("WAYLAND_DISPLAY") || nonEmptyEnv("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0) return true;
    return false;
}

ApplicationOptions::Idiom idiomForScreen(QSize available) {
    if (available.height() > available.width()) return ApplicationOptions::Idiom::Phone;
    if (available.width() < 1024 || available.height() < 768) return ApplicationOptions::Idiom::Phone;
    return ApplicationOptions::Idiom::Tablet;
}

ApplicationOptions::Idiom startIdiom(const ApplicationOptions& options, QSize available) {
    if (options.idiom) return *options.idiom;
    if (options.classic) return idiomForScreen(available);
    const int longSide = std::max(available.width(), available.height());
    const int shortSide = std::min(available.width(), available.height());
    const bool largerThanATablet = longSide > 1024 || shortSide > 768;
    const bool holdsTheWindow = available.width() >= 800 && available.height() >= 600;
    return largerThanATablet && holdsTheWindow ? ApplicationOptions::Idiom::Desktop : idiomForScreen(available);
}

} // namespace corvilux::app
