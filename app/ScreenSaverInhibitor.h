// Keeps the display awake while the application runs: an inhibition of the session's
// screensaver over D-Bus (org.freedesktop.ScreenSaver). Without a session bus or
// without the service it does nothing.
#pragma once

#include <QString>

namespace corvilux {

class ScreenSaverInhibitor {
public:
    ScreenSaverInhibitor() = default;
    ~ScreenSaverInhibitor(); // release()
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // The idle timer off: true when the screensaver agreed.
    bool inhibit(const QString& application, const QString& reason);
    // The idle timer on again; harmless when nothing is held.
    void release();
    bool isInhibiting() const { return inhibiting_; }

private:
    unsigned cookie_ = 0;
    bool inhibiting_ = false;
};

} // namespace corvilux
