// The course of one transmission: header and picture hand-over, the worker's transmit
// half, and the clean-up once playback has handed everything over.
#include <cstdint>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "modes/LineLayout.h"
#include "transmitter/Transmitter.h"

namespace corvilux {

namespace {

void releasePicture(LineEncoder& encoder) { std::vector<uint8_t>().swap(encoder.rawInput); }

} // namespace

TransmitterState::TransmitterState(MainThreadPoster& p, const SSTVModeTable& modes, const std::atomic<int32_t>& code,
                                   const std::atomic<double>& skew)
    : poster(p), sstvModes(modes), visCode(code), sstvSkew(skew) {}

Transmitter::Transmitter(MainThreadPoster& p, const SSTVModeTable& modes, const std::atomic<int32_t>& code,
                         const std::atomic<double>& skew)
    : TransmitterState(p, modes, code, skew) {}

void Transmitter::buildToneTable() { corvilux::buildToneTable(tone); }

void Transmitter::waitForEncoderToLeave() {
    while (encoderBusy.load(std::memory_order_seq_cst)) {
        if (waitingForEncoder) waitingForEncoder();
        std::this_thread::yield();
    }
}

void Transmitter::resetOutputForTransmission() {
    waitForEncoderToLeave();
    output.outputWriteIndex.store(0, std::memory_order_release);
    output.outputReadIndex.store(0, std::memory_order_release);
    output.samplesGenerated.store(0, std::memory_order_release);
    output.samplesPlayed.store(0, std::memory_order_release);
    output.samplesOfSound.store(-1, std::memory_order_release);
}

bool Transmitter::startSendingSSTVPic(const PictureDrawer& draw) {
    sstvLog("startSendingSSTVPic %p", static_cast<const void*>(&draw));
    createSSTVHeaderAudio();

    LineEncoder& e = encoder;
    e.linesSent = 0;
    idSegmentsSent = 0;
    idPending = false;
    output.allDoneSendingSSTVPic.store(false, std::memory_order_release);
    e.syncFrequency = 1200.0f;

    const int32_t code = visCode.load();
    const SSTVMode& mode = sstvModes[static_cast<size_t>(code & 0xFF)];
    const double L = mode.lineTime, S = mode.syncTime;
    e.syncMicroseconds = static_cast<float>(S * 1000);
    e.pixelsPerLine = mode.pixelsPerLine;
    e.rowsPerLine = lineLayout(mode.colorType).rowsPerLine;
    e.standardTiming = TransmitterState::standardTiming.load();
    e.numLines = linesToSend(mode, code & 0xFF, e.standardTiming);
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
    const int32_t rows = e.numLines * e.rowsPerLine;
    if (e.pixelsPerLine <= 0 || e.numLines <= 0 || e.pixelsPerLine > 2640) {
        sstvLog("cannot transmit in a mode of %d x %d pixels", e.pixelsPerLine, rows);
        return false;
    }
    // Zeroed: whatever the picture leaves transparent goes out black.
    e.rawInput.assign(static_cast<size_t>(e.pixelsPerLine) * static_cast<size_t>(rows) * 4, 0);
    sstvLog("rawInput %lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.rawInput.data())));
    sstvLog("nWidth %d", e.pixelsPerLine);
    sstvLog("nHeight %d", rows);
    sstvLog("nBytesPerRow %d", e.pixelsPerLine * 4);
    sstvLog("nBitsPerPixel %d", 32);
    sstvLog("nBitsPerComponent %d", 8);
    sstvLog("nBytesPerPixel %d", 4);

    if (!draw || !draw(e.rawInput.data(), e.pixelsPerLine, rows)) {
        sstvLog("could not draw the picture to send");
        releasePicture(e);
        return false;
    }

    // Hand-over to the worker: the header, the values above and rawInput are all written.
    TransmitterState::sendingSSTVPic.store(true, std::memory_order_release);
    return true;
}

void Transmitter::cancelTransmission() { TransmitterState::sendingSSTVPic.store(false, std::memory_order_release); }

void Transmitter::cleanUpFromSendingSSTV() {
    sstvLog("cleanUpFromSendingSSTV");
    // No new encoding pass takes the picture from here on (lowered before busy is read, the
    // counterpart of transmitHalf's order), and one already inside reads it until it leaves.
    TransmitterState::sendingSSTVPic.store(false, std::memory_order_seq_cst);
    waitForEncoderToLeave();
    if (!encoder.rawInput.empty()) releasePicture(encoder);
}

void Transmitter::transmitHalf() {
    // Busy is raised before the flag is read, so a transmission being started either sees
    // the worker busy or the worker sees the flag still down.
    encoderBusy.store(true, std::memory_order_seq_cst);
    if (TransmitterState::sendingSSTVPic.load(std::memory_order_seq_cst)) {
        while (tryToSendSSTVLine()) {
            if (lineEncoded) lineEncoded();
        }
    }
    encoderBusy.store(false, std::memory_order_seq_cst);
    if (output.allDoneSendingSSTVPic.load(std::memory_order_acquire)) {
        sstvLog("allDoneSendingSSTVPic YES");
        output.allDoneSendingSSTVPic.store(false, std::memory_order_release);
        TransmitterState::sendingSSTVPic.store(false, std::memory_order_release);
        poster.postKind(MessageKind::switchToRxMode, EngineEvent::TransmissionDone);
        poster.postKind(MessageKind::cleanUpFromSendingSSTV);
    }
}

} // namespace corvilux
