// The receive steps' side of the fine demodulator.
#include "receiver/FineReceiver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>

#include "common/Log.h"
#include "modes/LineLayout.h"
#include "receiver/Alignment.h"
#include "receiver/FinePainter.h"
#include "receiver/Receiver.h"

namespace corvilux {
namespace {

// Where a line's sync pulse starts, ms from the line's start, and how long it is.
struct SyncPlace {
    double start, length;
};

SyncPlace syncPlace(const SSTVMode& mode) {
    const LineLayout& layout = lineLayout(mode.colorType);
    const double sync = mode.syncTime;
    switch (layout.encoding) {
    case LineEncoding::RGBSyncBeforeRed: return {mode.timeA - sync, sync};
    case LineEncoding::Robot: {
        const double s = layout.robot.syncMicroseconds > 0 ? layout.robot.syncMicroseconds / 1000 : sync;
        return {mode.lineTime - s, s};
    }
    // The sync and a 1 ms porch close these lines (they open the next one).
    case LineEncoding::MPPair:
    case LineEncoding::MR: return {mode.lineTime - sync - 1, sync};
    default: return {0, sync};
    }
}

constexpr int32_t kSyncsToNarrow = 4;
constexpr double kNarrowBelowDb = 15;

// The phase and skew painting uses: the alignment's, or the user's controls.
double phaseOf(const ReceiverState& e) { return static_cast<double>(paintPhase(e)); }

FinePaintRequest request(const ReceiverState& e, const SSTVMode& mode, int32_t firstLine) {
    return {firstLine, mode.numLines, phaseOf(e), paintSkew(e), averagingFor(e.fine.snrDb()), scanAfterSync(e)};
}

} // namespace

void fineBeginPicture(ReceiverState& e, int32_t startDelay) {
    e.fineStore = e.fineFed;
    e.fineSyncLines = 0;
    if (!e.fineFed) return;
    // This step is input steps(); the plain level clock's first counted step comes
    // startDelay steps after it.
    e.fine.beginPicture(e.fine.steps() + 1 + startDelay, e.measured.offsetOrZero());
}

void fineEndPicture(ReceiverState& e) { e.fine.endPicture(); }

void fineBlockEnd(ReceiverState& e, const SSTVMode& mode, int64_t lineCount, bool repaintAll) {
    if (mode.lineTime > 0 && mode.syncTime > 0) {
        const SyncPlace sync = syncPlace(mode);
        const double phase = phaseOf(e), skew = paintSkew(e);
        // The interior of each sync: its edges carry the filter's transitions.
        for (; e.fineSyncLines < lineCount; ++e.fineSyncLines) {
            const double centre = 2 * (e.fineSyncLines * mode.lineTime + sync.start + sync.length / 2);
            const double half = 2 * sync.length * 0.3;
            e.fine.addSync((phase + (centre - half) * skew) * kFinePerLevel, (phase + (centre + half) * skew) * kFinePerLevel);
        }
    }
    const double snr = e.fine.snrDb();
    if (!std::isnan(snr)) e.measured.setSnrDb(snr);
    // A weak picture, once a few syncs have told: the narrow band from here on.
    if (e.fine.syncsSeen() >= kSyncsToNarrow && snr < kNarrowBelowDb) e.fine.narrowBand();
    const int64_t first = repaintAll ? 0 : (lineCount - 1) * lineLayout(mode.colorType).rowsPerLine;
    paintFineLines(e.canvas, e.fine, mode, request(e, mode, static_cast<int32_t>(std::clamp<int64_t>(first, 0, INT32_MAX))));
}

void fineCompletePicture(ReceiverState& e, const SSTVMode& mode) {
    const double snr = e.fine.snrDb();
    if (std::isnan(snr)) return;
    e.measured.setSnrDb(snr);
    paintFineLines(e.canvas, e.fine, mode, request(e, mode, 0));
}

void fineReportPicture(ReceiverState& e) {
    const std::optional<double> snr = e.measured.snrDb();
    if (!snr) return;
    char text[64];
    std::snprintf(text, sizeof text, "SNR %.1f dB", *snr);
    sstvLog("%s", text);
    e.poster.postTitle(text);
}

bool fineRepaint(ReceiverState& e, const SSTVMode& mode) {
    return paintFineLines(e.canvas, e.fine, mode, request(e, mode, 0));
}

} // namespace corvilux
