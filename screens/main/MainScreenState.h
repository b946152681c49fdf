// The main screen's two states, and the button titles that show them.
#pragma once

#include <QString>

namespace corvilux {

// Receiving (capture running, the Tx/Rx button offers "Tx") or transmitting (playback
// running, the button offers "Rx" to come back).
enum class TransmitState { Receiving, Transmitting };

// What the Start/Stop button offers: start a picture by hand, or stop the one under way
// and wait for the next header.
enum class ReceptionControl { Start, Stop };

inline QString txRxTitle(TransmitState state) {
    return state == TransmitState::Transmitting ? QStringLiteral("Rx") : QStringLiteral("Tx");
}

inline QString startStopTitle(ReceptionControl control) {
    return control == ReceptionControl::Stop ? QStringLiteral("Stop") : QStringLiteral("Start");
}

} // namespace corvilux
