// Session preparation and the notices' log lines.
#include "app/AudioSession.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "engine/Log.h"

namespace corvilux {
namespace {

// The port of a route, or a word saying there is none.
QByteArray portType(const QAudioDevice& device) {
    if (device.isNull()) return QByteArrayLiteral("(none)");
    return device.id() + " (" + device.description().toLocal8Bit() + ")";
}

} // namespace

AudioSession::AudioSession(QObject* parent) : QObject(parent) {}

void AudioSession::prepareAudioSession() {
    sstvLog("prepareAudioSession");
    // Deactivating a desktop session cannot fail: nothing holds the devices before capture starts.
    const bool hasInput = !QMediaDevices::audioInputs().isEmpty();
    const bool hasOutput = !QMediaDevices::audioOutputs().isEmpty();
    if (!hasInput || !hasOutput) sstvLog("setCategoryError");
    if (!hasInput && !hasOutput) sstvLog("activationError");
    if (!devices_) {
        devices_ = new QMediaDevices(this);
        connect(devices_, &QMediaDevices::audioInputsChanged, this, &AudioSession::myRouteChangeSelector);
        connect(devices_, &QMediaDevices::audioOutputsChanged, this, &AudioSession::myRouteChangeSelector);
    }
    prepared_ = true;
}

void AudioSession::myRouteChangeSelector() {
    sstvLog("myRouteChangeSelector");
    const QByteArray out = portType(QMediaDevices::defaultAudioOutput());
    const QByteArray in = portType(QMediaDevices::defaultAudioInput());
    sstvLog("current outport type %s", out.constData());
    sstvLog("current inPort type %s", in.constData());
}

void AudioSession::myInterruptionSelector() { sstvLog("myInterruptionSelector"); }

} // namespace corvilux
