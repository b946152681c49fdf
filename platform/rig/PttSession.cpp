// Keying and release around one playback.
#include "platform/rig/PttSession.h"

#include <algorithm>
#include <cmath>

#include "common/SampleRate.h"

namespace corvilux {

namespace {

// Keyed this much earlier than the lead asks: the device's reported position runs a few
// tens of ms behind what is heard, and the rig takes its time to follow the command.
constexpr double kKeyingMarginMs = 50;

} // namespace

PttSession::PttSession(std::unique_ptr<Ptt> ptt, const PttSetting& setting)
    : ptt_(std::move(ptt)), setting_(setting),
      keys_(setting.method != PttMethod::None && setting.method != PttMethod::Vox) {}

PttSession::~PttSession() {
    std::string ignored;
    release(&ignored);
}

bool PttSession::keyBeforeStart(double primingSeconds, int* delayMs, std::string* error) {
    *delayMs = 0;
    if (!keys_ || setting_.leadMs < primingSeconds * 1000.0) return true;
    *delayMs = static_cast<int>(std::ceil(setting_.leadMs - primingSeconds * 1000.0));
    return ptt_->setKeyed(true, error);
}

bool PttSession::update(double playedSeconds, double primingSeconds, int32_t samplesOfSound, std::string* error) {
    if (!keys_ || done_) return true;
    const double playedMs = playedSeconds * 1000.0;
    if (!ptt_->keyed()) {
        if (playedMs < primingSeconds * 1000.0 - setting_.leadMs - kKeyingMarginMs) return true;
        return ptt_->setKeyed(true, error);
    }
    if (samplesOfSound < 0) return true;
    const double lastSampleMs = primingSeconds * 1000.0 + samplesOfSound / kSamplesPerMs;
    if (playedMs < lastSampleMs + setting_.tailMs) return true;
    return release(error);
}

bool PttSession::release(std::string* error) {
    done_ = true;
    if (!keyed()) return true;
    return ptt_->setKeyed(false, error);
}

} // namespace corvilux
