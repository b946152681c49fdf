#include "engine/SSTVEngine.h"

#include <chrono>

#include "common/Log.h"

namespace corvilux {

SSTVEngine::SSTVEngine(MainThreadPoster& p)
    : poster_(p), receiver_(p, sstvModes_, visCode_, sstvSkew_), transmitter_(p, sstvModes_, visCode_, sstvSkew_) {}

void SSTVEngine::CreateSSTVModes() { corvilux::CreateSSTVModes(sstvModes_); }

void SSTVEngine::ClearSSTVModes() { corvilux::ClearSSTVModes(sstvModes_); }

int32_t SSTVEngine::validateVISCode(int32_t code) const {
    return corvilux::validateVISCode(sstvModes_, code, visCode_.load());
}

PictureInfo SSTVEngine::pictureInfo() const {
    PictureInfo info;
    const int32_t code = visCode_.load();
    info.modeName = sstvModes_[static_cast<size_t>(code)].name;
    info.visCode = code;
    const PictureMeasurements& m = receiver_.measurements();
    info.snrDb = m.snrDb();
    info.offsetHz = m.offsetHz();
    info.clockPpm = m.clockPpm();
    info.callsign = m.callsign();
    return info;
}

void SSTVEngine::InitSSTVStuff() {
    receiver_.initialise();
    CreateSSTVModes();
    // A stored code in range whose slot holds no mode is never shown.
    if (sstvModes_[static_cast<size_t>(visCode_.load() & 0xFF)].name[0] == '\0' || visCode_.load() < 0 ||
        visCode_.load() > 255)
        visCode_.store(kDefaultVISCode);
}

void SSTVEngine::workerPass() {
    receiver_.receiveHalf();
    transmitter_.transmitHalf();
}

SoundInputThread::SoundInputThread(SSTVEngine& engine) : engine_(engine) {}

SoundInputThread::~SoundInputThread() { stop(); }

void SoundInputThread::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] {
        while (running_.load(std::memory_order_acquire)) {
            engine_.workerPass();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

void SoundInputThread::stop() {
    running_.store(false, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

} // namespace corvilux
