#include "app/Application.h"

#include <cstdio>

namespace corvilux::app {

int runApplication(int, char**) {
    std::fprintf(stderr, "corvilux: the application window is not available in this build; use 'corvilux listen'\n");
    return 2;
}

} // namespace corvilux::app
