// The receiver's small operations: construction, Start and Stop, the worker's receive half.
#include "receiver/Receiver.h"

#include "common/Log.h"

namespace corvilux {

ReceiverState::ReceiverState(MainThreadPoster& p, const SSTVModeTable& modes, std::atomic<int32_t>& code,
                             const std::atomic<double>& skew)
    : poster(p), sstvModes(modes), visCode(code), sstvSkew(skew) {}

int32_t ReceiverState::validateVISCode(int32_t code) const {
    return corvilux::validateVISCode(sstvModes, code, visCode.load());
}

Receiver::Receiver(MainThreadPoster& p, const SSTVModeTable& modes, std::atomic<int32_t>& code,
                   const std::atomic<double>& skew)
    : ReceiverState(p, modes, code, skew) {}

void Receiver::initialise() {
    InitTables();
    demod.decodeState.store(kDecodeIdle);
    ReceiverState::oldSampCounter.store(0);
}

void Receiver::startButton() {
    sstvLog("startButton");
    demod.decodeState.store(kDecodePictureStart);
}

void Receiver::stopButton() {
    sstvLog("stopButton");
    demod.decodeState.store(kDecodeIdle);
}

void Receiver::receiveHalf() {
    const int64_t dropped = input.droppedInputSamples.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) sstvLog("input ring full: %lld samples dropped", static_cast<long long>(dropped));
    if (!holdReceiver.load(std::memory_order_acquire) && takeInputBlock(input, inputBlock))
        SSTVDemod(kInputBlockSize, inputBlock);
}

} // namespace corvilux
