// The PTT around one played transmission: keyed a lead before the header, released a
// tail after the device has really played the last sample, and released at once on any
// other end (stop, error, lost sound server, signal, destruction).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rig/Ptt.h"

namespace corvilux {

class PttSession {
public:
    // ptt comes from openPtt(setting).
    PttSession(std::unique_ptr<Ptt> ptt, const PttSetting& setting);
    ~PttSession(); // releases
    PttSession(const PttSession&) = delete;
    PttSession& operator=(const PttSession&) = delete;

    // Whether a line is keyed at all (none and VOX key nothing).
    bool keys() const { return keys_; }
    // Before the playback starts, whose first primingSeconds are silence: a lead longer than
    // that silence is keyed now, and *delayMs is how long to wait before starting; a shorter
    // one is keyed by update() as the silence plays. False with error set when the rig did
    // not follow: then nothing is to be played.
    bool keyBeforeStart(double primingSeconds, int* delayMs, std::string* error);
    // On each turn of the playback loop with the device's processed time: keys the lead
    // before the header, and releases once the device has played the priming silence and
    // samplesOfSound samples (the stream's sound; negative while not yet known) and then
    // the tail. False with error set when the rig did not follow.
    bool update(double playedSeconds, double primingSeconds, int32_t samplesOfSound, std::string* error);
    // Releases now, for good (harmless when released). False with error set when the rig
    // did not follow.
    bool release(std::string* error);
    bool keyed() const { return ptt_ != nullptr && ptt_->keyed(); }
    // Whether update() needs the device's position now: to key, or once the end is known.
    // Asking the sound server's stream for its position takes its time; not on every turn.
    bool wantsPosition(int32_t samplesOfSound) const {
        return keys_ && !done_ && (!keyed() || samplesOfSound >= 0);
    }

private:
    std::unique_ptr<Ptt> ptt_;
    PttSetting setting_;
    bool keys_;
    bool done_ = false; // released after keying, or stopped: no keying any more
};

} // namespace corvilux
