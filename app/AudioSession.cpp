// Session preparation and the notices' log lines.
#include "app/AudioSession.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTimer>

#include "common/Log.h"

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
        lastRoutes_ = routeSnapshot();
        devices_ = new QMediaDevices(this);
        connect(devices_, &QMediaDevices::audioInputsChanged, this, &AudioSession::checkRoutes);
        connect(devices_, &QMediaDevices::audioOutputsChanged, this, &AudioSession::checkRoutes);
        poll_ = new QTimer(this);
        poll_->setInterval(kRoutePollMs);
        connect(poll_, &QTimer::timeout, this, &AudioSession::checkRoutes);
        poll_->start();
    }
    prepared_ = true;
}

// Every device with the defaults marked: a change of any is a route change.
QByteArray AudioSession::routeSnapshot() {
    QByteArray s = "out:" + QMediaDevices::defaultAudioOutput().id() + " in:" + QMediaDevices::defaultAudioInput().id();
    for (const QAudioDevice& d : QMediaDevices::audioOutputs()) s += " o:" + d.id();
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) s += " i:" + d.id();
    return s;
}

void AudioSession::checkRoutes() {
    QByteArray now = routeSnapshot();
    if (now == lastRoutes_) return;
    lastRoutes_ = std::move(now);
    myRouteChangeSelector();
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
