// The screensaver inhibition over the session bus.
#include "app/ScreenSaverInhibitor.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "common/Log.h"

namespace corvilux {
namespace {

constexpr int kCallTimeoutMs = 2000;
const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";

} // namespace

ScreenSaverInhibitor::~ScreenSaverInhibitor() { release(); }

bool ScreenSaverInhibitor::inhibit(const QString& application, const QString& reason) {
    if (inhibiting_) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        sstvLog("idle timer: no session bus");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Inhibit"));
    call << application << reason;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        sstvLog("idle timer: %s", reply.errorMessage().toLocal8Bit().constData());
        return false;
    }
    cookie_ = reply.arguments().first().toUInt();
    inhibiting_ = true;
    sstvLog("idle timer disabled (cookie %u)", cookie_);
    return true;
}

void ScreenSaverInhibitor::release() {
    if (!inhibiting_) return;
    inhibiting_ = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("UnInhibit"));
    call << cookie_;
    bus.call(call, QDBus::Block, kCallTimeoutMs);
    sstvLog("idle timer enabled");
}

} // namespace corvilux
