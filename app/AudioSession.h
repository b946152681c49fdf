// The audio session of the desktop: checks that capture and playback can both be had,
// and logs the sound server's route changes and interruptions (nothing else reacts).
#pragma once

#include <QByteArray>
#include <QObject>

class QMediaDevices;
class QTimer;

namespace corvilux {

class AudioSession : public QObject {
    Q_OBJECT
public:
    explicit AudioSession(QObject* parent = nullptr);

    // Deactivate, ask for capture and playback together, activate, observe notices. Each
    // step only logs its failure: "setCategoryError" when there is no input or no
    // output, "activationError" when there is neither (no sound server).
    void prepareAudioSession();
    bool isPrepared() const { return prepared_; }

    // The notices' handlers: log lines only.
    void myRouteChangeSelector();
    void myInterruptionSelector();

    // How often the device lists are compared: Qt 6.4 on PulseAudio does not report
    // their changes itself.
    static constexpr int kRoutePollMs = 500;

private:
    void checkRoutes();
    static QByteArray routeSnapshot();

    QMediaDevices* devices_ = nullptr;
    QTimer* poll_ = nullptr;
    QByteArray lastRoutes_;
    bool prepared_ = false;
};

} // namespace corvilux
