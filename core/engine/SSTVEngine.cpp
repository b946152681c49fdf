#include "engine/SSTVEngine.h"

#include <chrono>

#include "common/Log.h"

namespace corvilux {

SSTVEngine::SSTVEngine(MainThreadPoster& p) : poster(p), transmitter_(p, sstvModes, visCode, sstvSkew) {}

void SSTVEngine::CreateSSTVModes() { corvilux::CreateSSTVModes(sstvModes); }

void SSTVEngine::ClearSSTVModes() { corvilux::ClearSSTVModes(sstvModes); }

int32_t SSTVEngine::validateVISCode(int32_t code) const {
    return corvilux::validateVISCode(sstvModes, code, visCode.load());
}

void SSTVEngine::InitSSTVStuff() {
    InitTables();
    CreateSSTVModes();
    demod.decodeState.store(kDecodeIdle);
    oldSampCounter.store(0);
    // A stored code in range whose slot holds no mode is never shown.
    if (sstvModes[static_cast<size_t>(visCode.load() & 0xFF)].name[0] == '\0' || visCode.load() < 0 ||
        visCode.load() > 255)
        visCode.store(kDefaultVISCode);
}

void SSTVEngine::startButton() {
    sstvLog("startButton");
    demod.decodeState.store(kDecodePictureStart);
}

void SSTVEngine::stopButton() {
    sstvLog("stopButton");
    demod.decodeState.store(kDecodeIdle);
}

void SSTVEngine::workerPass() {
    if (!holdReceiver.load(std::memory_order_acquire) && takeInputBlock(input, inputBlock))
        SSTVDemod(kInputBlockSize, inputBlock);
    transmitHalf();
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
