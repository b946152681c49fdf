// The desktop application: window, main screen and the engines on real audio.
#pragma once

namespace corvilux::app {

// Runs the application window; returns the exit status.
int runApplication(int argc, char** argv);

} // namespace corvilux::app
