// Finding an audio device by what a user types: its description or id, exactly first, then
// as a case-insensitive part.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QList>
#include <QString>
#include <optional>

#include "common/Log.h"
#include "common/SampleRate.h"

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

// The one format of every stream: 16-bit mono at 44100 Hz.
inline QAudioFormat sstvAudioFormat() {
    QAudioFormat format;
    format.setSampleRate(kSampleRateHz);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// The requested device, or the default one when none is requested, if it takes
// sstvAudioFormat(); otherwise nullopt with the user's message in error and a log line.
// direction is "input" or "output", streamName "QAudioSource" or "QAudioSink".
inline std::optional<QAudioDevice> usableAudioDevice(const QAudioDevice& requested, const QAudioDevice& fallback,
                                                     const char* direction, const char* streamName,
                                                     const QString& noDeviceMessage, QString& error) {
    const QAudioDevice device = requested.isNull() ? fallback : requested;
    if (device.isNull()) {
        error = noDeviceMessage;
        sstvLog("%s: no %s device", streamName, direction);
        return std::nullopt;
    }
    if (!device.isFormatSupported(sstvAudioFormat())) {
        error = QStringLiteral("The audio %1 \"%2\" does not take 16-bit mono sound at 44100 Hz")
                    .arg(QString::fromLatin1(direction), device.description());
        sstvLog("%s %s: format refused", streamName, device.description().toLocal8Bit().constData());
        return std::nullopt;
    }
    return device;
}

} // namespace corvilux
