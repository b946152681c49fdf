// The audio session of the desktop: checks that capture and playback can both be had,
// and logs the sound server's route changes and interruptions (nothing else reacts).
#pragma once

#include <QObject>

class QMediaDevices;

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

private:
    QMediaDevices* devices_ = nullptr;
    bool prepared_ = false;
};

} // namespace corvilux
