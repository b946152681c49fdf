// The receive steps' side of the fine demodulator.
#include "receiver/FineReceiver.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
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
// The envelope is looked at over the last second stored.
constexpr int64_t kEnvelopePositions = static_cast<int64_t>(kFineRateHz);

// A new alignment repaints a line already painted once it moves some pixel of it by this
// share of the mode's shortest pixel; smaller moves wait for the picture's end, which
// repaints the whole picture with the final alignment.
constexpr double kVisibleShareOfPixel = 0.25;

// Each line is painted complete once when it is stored. A line that takes longer than
// kUnderWayFromMs to arrive is painted also once this share more of it has arrived, in a
// block that completes no line: twice a line at most whatever the line's length, so that
// the painting per second of audio follows the mode's pixel rate and not its line length.
// Shorter lines, shown as they complete, already show the picture growing several times a
// second; painting them half-way too would all but double what is painted while receiving.
constexpr double kUnderWayShare = 0.5;
constexpr double kUnderWayFromMs = 600;

// The transmitted lines stored so far, as the painter places them (line k starts at plain
// position phase + 2 k lineTime skew); NaN when that cannot be told.
double storedLines(const ReceiverState& e, const SSTVMode& mode, const FinePaintRequest& r) {
    const double line = 2 * mode.lineTime * r.skew;
    if (!(line > 0) || !std::isfinite(r.phase)) return std::numeric_limits<double>::quiet_NaN();
    const double lines = (static_cast<double>(e.fine.stored()) / kFinePerLevel - r.phase) / line;
    return std::fabs(lines) < 1.0e9 ? lines : std::numeric_limits<double>::quiet_NaN();
}

// The mode's shortest pixel in plain store positions: a scan over the line's time less the
// sync, split into its pixels times the scans a line carries (four at most).
double shortestPixel(const SSTVMode& mode) {
    const double scan = std::max(mode.lineTime - mode.syncTime, 0.0);
    return 2 * scan / (std::max(mode.pixelsPerLine, 1) * 4.0);
}

// Whether painting transmitted line k with phase and skew instead of those it was painted
// with moves a pixel of it by a visible amount (the move is linear along the line: its
// ends tell).
bool movesVisibly(const ReceiverState& e, const SSTVMode& mode, int64_t k, double phase, double skew) {
    const double start = 2 * mode.lineTime * static_cast<double>(k), end = start + 2 * mode.lineTime;
    const double dPhase = phase - e.finePaintedPhase[k], dSkew = skew - e.finePaintedSkew[k];
    const double most = std::max(std::fabs(dPhase + start * dSkew), std::fabs(dPhase + end * dSkew));
    return !(most < kVisibleShareOfPixel * shortestPixel(mode));
}

// The phase and skew painting uses: the alignment's, or the user's controls.
double phaseOf(const ReceiverState& e) { return paintFinePhase(e); }

FinePaintRequest request(const ReceiverState& e, const SSTVMode& mode, int32_t firstLine) {
    return {firstLine,           lastRowToPaint(e, mode), phaseOf(e),
            paintSkew(e),        averagingFor(e.fine.snrDb()), scanAfterSync(e),
            e.fineContiguousScans, e.autoSyncLead.load(), robotScansFor(mode, e.autoSyncLead.load())};
}

// The syncs of the lines from e.fineSyncLines to lineCount taken into the SNR, each where
// the phase and skew in use put it.
void takeSyncs(ReceiverState& e, const SSTVMode& mode, int64_t lineCount) {
    if (!(mode.lineTime > 0) || !(mode.syncTime > 0)) return;
    const SyncPlace sync = syncPlace(mode);
    const double phase = phaseOf(e), skew = paintSkew(e);
    // Only the picture's own lines: the time after its last line holds no sync.
    int64_t lines = std::min<int64_t>(lineCount, transmittedLines(mode));
    if (e.pictureLines >= 0) lines = std::min(lines, e.pictureLines);
    // The interior of each sync: its edges carry the filter's transitions.
    for (; e.fineSyncLines < lines; ++e.fineSyncLines) {
        const double centre = 2 * (e.fineSyncLines * mode.lineTime + sync.start + sync.length / 2);
        const double half = 2 * sync.length * 0.3;
        e.fine.addSync((phase + (centre - half) * skew) * kFinePerLevel, (phase + (centre + half) * skew) * kFinePerLevel);
    }
}

// The first line's sync is left out of the SNR: after a header it can overlap the stop
// bit and the black after it (a sender's first line starts there, or is cut short).
constexpr int64_t kFirstSyncLine = 1;
constexpr int64_t kRetakeSyncsUpTo = 40;

// Levels kept before the level clock's start: where a mode's clock starts a lead-in after
// the header (a line later, near enough), other senders' first line starts at the header's
// end and would be lost before it. Its sync's window reaches a little before the header's end.
double headLevels(const ReceiverState& e, const SSTVMode& mode) {
    if (lineLayout(mode.colorType).leadInMicroseconds != kLeadInToLineClock) return 0;
    if (!e.pictureFromHeader || !e.measured.header() || !std::isfinite(e.headerEndLevels)) return 0;
    const double early = std::max(8.0, 0.1 * 2 * mode.lineTime) + 8;
    return std::max(-e.headerEndLevels + early, 0.0);
}

} // namespace

void fineBeginPicture(ReceiverState& e, const SSTVMode& mode) {
    // Switched off within a block still fed for the picture before: plain from this one on.
    e.fineStore = e.fineFed && e.fineOn;
    e.fineContiguousScans = false;
    e.fineSyncLines = kFirstSyncLine;
    e.fineLinesPainted = 0;
    e.fineLineAtPaint = 0;
    e.fineUnderWayLine = -1;
    e.fineUnderWayShare = 0;
    if (!e.fineStore) return;
    // This step is input steps(); the plain level clock's first counted step comes
    // startDelay steps after it.
    const auto head = static_cast<int64_t>(std::ceil(headLevels(e, mode) * kFinePerLevel));
    e.fine.beginPicture(e.fine.steps() + 1 + mode.startDelay, e.measured.offsetOrZero(), head);
}

void fineEndPicture(ReceiverState& e) { e.fine.endPicture(); }

void fineBlockEnd(ReceiverState& e, const SSTVMode& mode, int64_t lineCount, bool repaintAll) {
    // Syncs taken in before the line clock was fitted sit off their syncs when the sender's
    // clock is off ours: while the picture is young, a new fit takes them in again.
    if (repaintAll && e.fineSyncLines <= kRetakeSyncsUpTo) {
        e.fine.clearSyncs();
        e.fineSyncLines = kFirstSyncLine;
    }
    takeSyncs(e, mode, lineCount);
    const double snr = e.fine.snrDb();
    if (!std::isnan(snr)) e.measured.setSnrDb(snr);
    // A weak picture, once a few syncs have told: the narrow band from here on. Before the
    // line clock is fitted, syncs on a sender's clock that is off ours can be missed and read
    // as noise: the signal's envelope has to agree then.
    if (e.fine.syncsSeen() >= kSyncsToNarrow && snr < kNarrowBelowDb && !e.fine.narrow()) {
        const bool clockKnown = !e.tracking || e.autoAdjust.load();
        if (clockKnown || e.fine.envelopeSnrDb(kEnvelopePositions) < kNarrowBelowDb) e.fine.narrowBand();
    }
    // The picture's end paints it all; until then only a watched canvas needs lines.
    if (!e.paintWhileReceiving.load(std::memory_order_relaxed)) return;
    const FinePaintRequest r = request(e, mode, 0);
    const double stored = storedLines(e, mode, r);
    const bool known = !std::isnan(stored);
    const int64_t underWay = known ? static_cast<int64_t>(std::floor(stored)) : 0;
    const double share = known ? stored - static_cast<double>(underWay) : 0;
    const int32_t rows = lineLayout(mode.colorType).rowsPerLine;
    // The painter paints a line while its start lies in what is stored (the first one asked
    // for whatever): those on the canvas are noted with the phase and skew they were painted
    // with.
    const double started = static_cast<double>(e.fine.stored()) / kFinePerLevel / (2 * mode.lineTime);
    const int64_t lastStarted = started > 0 && started < 1.0e9 ? static_cast<int64_t>(std::ceil(started)) - 1 : 0;
    auto paint = [&](int64_t firstLine, int64_t lastLine) {
        FinePaintRequest lines = r;
        lines.firstLine = static_cast<int32_t>(std::clamp<int64_t>(firstLine, 0, INT32_MAX));
        lines.lastLine = lastLine;
        const int64_t first = lines.firstLine / rows;
        if (!paintFineLines(e.canvas, e.fine, mode, lines) || lastLine < first * rows) return;
        const int64_t last = std::min({lastLine / rows, std::max(first, lastStarted), int64_t{ReceiverState::kFinePaintedLines - 1}});
        for (int64_t k = first; k <= last; ++k) {
            e.finePaintedPhase[k] = r.phase;
            e.finePaintedSkew[k] = r.skew;
        }
        e.fineLinesPainted = std::max(e.fineLinesPainted, last + 1);
    };
    const bool fromTop = e.fineLinesPainted == 0;
    const bool completed = !known || underWay != e.fineLineAtPaint;
    // Lines completed: those from the one under way when lines last completed (through the
    // end when the lines cannot be placed). A line painted complete is not painted again for
    // what its neighbours bring later, nor the one under way for the line above it: the
    // picture's end paints them all.
    const int64_t from = known ? std::min(e.fineLineAtPaint, underWay - 1) : lineCount - 1;
    const int64_t to = known ? underWay : INT64_MAX;
    // A new alignment: the lines painted before that it moves visibly, run by run, but for
    // those completed now (painted with it anyway).
    bool underWayRepainted = false;
    if (repaintAll && !fromTop) {
        const int64_t painted = e.fineLinesPainted;
        auto due = [&](int64_t k) { return !(completed && k >= from && k < to) && movesVisibly(e, mode, k, r.phase, r.skew); };
        for (int64_t k = 0; k < painted; ++k) {
            if (!due(k)) continue;
            int64_t end = k + 1;
            while (end < painted && due(end)) ++end;
            paint(k * rows, end * rows - 1);
            underWayRepainted |= known && k <= underWay && underWay < end;
            k = end;
        }
    }
    if (fromTop)
        paint(0, mode.numLines);
    else if (completed)
        paint(from * rows, known ? std::clamp<int64_t>(underWay * rows - 1, -1, mode.numLines) : mode.numLines);
    e.fineLineAtPaint = underWay;
    if (!known) return;
    // The line under way once enough more of it shows, in a block that completed no line
    // (painted from the top or for a new alignment, it is).
    const double paintedShare = underWay == e.fineUnderWayLine ? e.fineUnderWayShare : 0;
    const bool underWayMoved = !completed && mode.lineTime > kUnderWayFromMs && share - paintedShare >= kUnderWayShare;
    if (!fromTop && !underWayRepainted && underWayMoved) paint(underWay * rows, mode.numLines);
    if (fromTop || underWayRepainted || underWayMoved) {
        e.fineUnderWayLine = underWay;
        e.fineUnderWayShare = share;
    }
}

void fineCompletePicture(ReceiverState& e, const SSTVMode& mode) {
    // The syncs again, each where the picture's final phase and skew put it: those taken in
    // before the line clock was fitted can sit off their syncs on a sender's clock that is
    // off ours.
    if (e.fine.syncsSeen() > 0) {
        e.fine.clearSyncs();
        const int64_t taken = e.fineSyncLines;
        e.fineSyncLines = kFirstSyncLine;
        takeSyncs(e, mode, taken);
    }
    const double snr = e.fine.snrDb();
    if (!std::isnan(snr)) e.measured.setSnrDb(snr);
    e.fineContiguousScans = fitsContiguousScans(e.fine, mode, phaseOf(e), paintSkew(e));
    // Lines painted as they arrived may hold an earlier alignment or averaging.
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
