// The course of one transmission: header and picture hand-over, the worker's transmit
// half, and the clean-up once playback has handed everything over.
#include <cstdint>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "engine/SSTVEngine.h"

namespace corvilux {

namespace {

void releasePicture(LineEncoder& encoder) { std::vector<uint8_t>().swap(encoder.rawInput); }

} // namespace

void SSTVEngine::resetOutputForTransmission() {
    while (encoderBusy.load(std::memory_order_seq_cst)) std::this_thread::yield();
    output.outputWriteIndex.store(0, std::memory_order_release);
    output.outputReadIndex.store(0, std::memory_order_release);
    output.samplesGenerated.store(0, std::memory_order_release);
    output.samplesPlayed.store(0, std::memory_order_release);
}

bool SSTVEngine::startSendingSSTVPic(const PictureDrawer& draw) {
    sstvLog("startSendingSSTVPic %p", static_cast<const void*>(&draw));
    createSSTVHeaderAudio();

    LineEncoder& e = encoder;
    e.linesSent = 0;
    output.allDoneSendingSSTVPic.store(false, std::memory_order_release);
    e.syncFrequency = 1200.0f;

    const int32_t code = visCode.load();
    const SSTVMode& mode = sstvModes[static_cast<size_t>(code & 0xFF)];
    const double L = mode.lineTime, S = mode.syncTime;
    e.syncMicroseconds = static_cast<float>(S * 1000);
    e.pixelsPerLine = mode.pixelsPerLine;
    e.numLines = mode.numLines;
    const float scan = static_cast<float>((L - S) * 1000);
    e.microseconds = e.pixelsPerLine > 0 ? static_cast<float>(static_cast<double>(scan) / e.pixelsPerLine) : 0.0f;
    e.lineMicroseconds = static_cast<float>(L * 1000);
    e.lineSamplesNeeded = static_cast<int32_t>(static_cast<double>(e.lineMicroseconds) / 22.675736961451246 + 100);

    sstvLog("visCode=%d", code);
    sstvLog("numLines=%d", e.numLines);
    sstvLog("pixelsPerLine=%d", e.pixelsPerLine);
    sstvLog("microseconds=%g", e.microseconds);
    sstvLog("syncMicroseconds=%g", e.syncMicroseconds);
    sstvLog("colorType=%d", static_cast<int>(mode.colorType));

    // A buffer left by a transmission the user stopped goes first.
    releasePicture(e);
    if (e.pixelsPerLine <= 0 || e.numLines <= 0 || e.pixelsPerLine > 2640) {
        sstvLog("cannot transmit in a mode of %d x %d pixels", e.pixelsPerLine, e.numLines);
        return false;
    }
    // Zeroed: whatever the picture leaves transparent goes out black.
    e.rawInput.assign(static_cast<size_t>(e.pixelsPerLine) * static_cast<size_t>(e.numLines) * 4, 0);
    sstvLog("rawInput %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.rawInput.data())));
    sstvLog("nWidth %d", e.pixelsPerLine);
    sstvLog("nHeight %d", e.numLines);
    sstvLog("nBytesPerRow %d", e.pixelsPerLine * 4);
    sstvLog("nBitsPerPixel %d", 32);
    sstvLog("nBitsPerComponent %d", 8);
    sstvLog("nBytesPerPixel %d", 4);

    if (!draw || !draw(e.rawInput.data(), e.pixelsPerLine, e.numLines)) {
        sstvLog("could not draw the picture to send");
        releasePicture(e);
        return false;
    }

    // Hand-over to the worker: the header, the values above and rawInput are all written.
    sendingSSTVPic.store(true, std::memory_order_release);
    return true;
}

void SSTVEngine::cleanUpFromSendingSSTV() {
    sstvLog("cleanUpFromSendingSSTV");
    if (!encoder.rawInput.empty()) releasePicture(encoder);
}

void SSTVEngine::transmitHalf() {
    // Busy is raised before the flag is read, so a transmission being started either sees
    // the worker busy or the worker sees the flag still down.
    encoderBusy.store(true, std::memory_order_seq_cst);
    if (sendingSSTVPic.load(std::memory_order_seq_cst)) {
        while (tryToSendSSTVLine()) {
        }
    }
    encoderBusy.store(false, std::memory_order_seq_cst);
    if (output.allDoneSendingSSTVPic.load(std::memory_order_acquire)) {
        sstvLog("allDoneSendingSSTVPic YES");
        output.allDoneSendingSSTVPic.store(false, std::memory_order_release);
        sendingSSTVPic.store(false, std::memory_order_release);
        poster.postKind(MessageKind::switchToRxMode, EngineEvent::TransmissionDone);
        poster.postKind(MessageKind::cleanUpFromSendingSSTV);
    }
}

} // namespace corvilux
