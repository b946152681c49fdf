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

StationIdOptions stationIdFromDefaults(const UserDefaults& d, std::string* problem) {
    StationIdOptions o;
    problem->clear();
    o.fskId = d.boolForKey(QStringLiteral("fskId"));
    o.cwId = d.boolForKey(QStringLiteral("cwId"));
    auto number = [&d](const char* key, double fallback, double low, double high) {
        const QString name = QString::fromLatin1(key);
        if (!d.hasKey(name)) return fallback;
        const double v = d.doubleForKey(name);
        return std::isfinite(v) ? std::clamp(v, low, high) : fallback;
    };
    o.cwWpm = number("cwWpm", o.cwWpm, kMinimumCwWpm, kMaximumCwWpm);
    o.cwToneHz = number("cwToneHz", o.cwToneHz, kMinimumCwToneHz, kMaximumCwToneHz);
    if (!o.fskId && !o.cwId) return o;
    std::string error;
    const std::optional<std::string> call =
        checkedCallsign(d.stringForKey(QStringLiteral("callsign")).trimmed().toStdString(), &error);
    if (!call) {
        *problem = "Station ID: " + error;
        o.fskId = o.cwId = false;
        return o;
    }
    o.callsign = *call;
    return o;
}

} // namespace corvilux
