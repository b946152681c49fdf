#include "platform/rig/StationSettings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/Log.h"

namespace corvilux {

namespace {

double delayFrom(const UserDefaults& d, const char* key, double fallback) {
    const QString name = QString::fromLatin1(key);
    if (!d.hasKey(name)) return fallback;
    const double v = d.doubleForKey(name);
    return std::isfinite(v) ? std::clamp(v, 0.0, kMaximumPttDelayMs) : fallback;
}

} // namespace

PttSetting pttSettingFromDefaults(const UserDefaults& d) {
    PttSetting s;
    s.leadMs = delayFrom(d, "pttLeadMs", s.leadMs);
    s.tailMs = delayFrom(d, "pttTailMs", s.tailMs);
    const std::string text = d.stringForKey(QStringLiteral("pttMethod")).toStdString();
    std::string error;
    if (!text.empty() && !parsePttMethod(text, s, &error)) sstvLog("pttMethod: %s", error.c_str());
    return s;
}

void storePttSetting(UserDefaults& d, const PttSetting& s) {
    d.setString(QStringLiteral("pttMethod"), QString::fromStdString(pttSpecText(s)));
    d.setDouble(QStringLiteral("pttLeadMs"), s.leadMs);
    d.setDouble(QStringLiteral("pttTailMs"), s.tailMs);
}

double transmitLevelFromDefaults(const UserDefaults& d) {
    const QString key = QStringLiteral("transmitLevelDb");
    if (!d.hasKey(key)) return kDefaultTransmitLevelDb;
    const double v = d.doubleForKey(key);
    return std::isfinite(v) ? std::clamp(v, 0.0, 60.0) : kDefaultTransmitLevelDb;
}

} // namespace corvilux
