// The tests' and benchmarks' way into the receiver's and transmitter's private state, for
// set-ups and checks that the public operations do not offer (a stored picture written
// directly, the encoder's per-transmission values, the demodulator's counters).
#pragma once

#include "engine/SSTVEngine.h"

namespace corvilux {

struct ReceiverProbe {
    static ReceiverState& state(Receiver& r) { return r; }
    static const ReceiverState& state(const Receiver& r) { return r; }
    static ReceiverState& state(SSTVEngine& e) { return state(e.receiver()); }
};

struct TransmitterProbe {
    static TransmitterState& state(Transmitter& t) { return t; }
    static const TransmitterState& state(const Transmitter& t) { return t; }
    static TransmitterState& state(SSTVEngine& e) { return state(e.transmitter()); }
};

} // namespace corvilux
