// Finding an audio device by what a user types: its description or id, exactly first, then
// as a case-insensitive part.
#pragma once

#include <QAudioDevice>
#include <QList>
#include <QString>
#include <optional>

namespace corvilux {

inline std::optional<QAudioDevice> findAudioDevice(const QList<QAudioDevice>& devices, const QString& nameOrId) {
    for (const QAudioDevice& d : devices) {
        if (d.description() == nameOrId || QString::fromUtf8(d.id()) == nameOrId) return d;
    }
    for (const QAudioDevice& d : devices) {
        if (d.description().contains(nameOrId, Qt::CaseInsensitive) ||
            QString::fromUtf8(d.id()).contains(nameOrId, Qt::CaseInsensitive)) {
            return d;
        }
    }
    return std::nullopt;
}

} // namespace corvilux
