// The receiver's automatic alignment, between the demodulator's states and the sync tracker.
#include "receiver/Alignment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "common/Log.h"
#include "modes/LineLayout.h"
#include "receiver/LinePainter.h"
#include "receiver/Receiver.h"

namespace corvilux {
namespace {

// A picture must show itself: within its first line times, at least half the syncs.
constexpr double kShowLines = 16;
// A header: two leaders and the break between them (610 ms), then its word (start bit, eight
// bits, stop bit: 300 ms), ms.
constexpr double kHeaderMs = 910, kHeaderWordMs = 300, kHeaderMarginMs = 30;
// A picture started from its syncs ends once none has come for this many lines and this
// long (a weak picture's syncs go missing a few at a time, not for seconds on end).
constexpr double kEndAfterLines = 8, kEndAfterLevels = 4000;
constexpr double kGoesOnShare = 0.25;

void publish(ReceiverState& e) {
    const SyncTracker& t = e.sync;
    e.autoSkew.store(t.skew());
    e.autoPhase.store(t.phase());
    e.autoFinePhase.store(t.finePhase());
    e.autoSyncLead.store(t.lead());
    e.autoAdjust.store(true);
    // Positive when the sender's lines are shorter than the mode's.
    e.measured.setClockPpm((t.nominalPeriod() / t.fit().period - 1) * 1e6);
    e.measured.setPhase(t.phase());
}

// The levels the sync tracker can look at: with the fine demodulator, those its store covers,
// their frequencies taken from it.
int64_t knownLevels(ReceiverState& e) {
    return e.fineStore ? e.sync.takeFine(e.fine, e.demod.sampCounter) : e.demod.sampCounter;
}

// The fine band's mean power over plain store positions [from, to); 0 for none stored.
double bandPower(const FineDemodulator& fine, double from, double to) {
    const auto a = std::max<int64_t>(static_cast<int64_t>(std::ceil(from * kFinePerLevel)), 0);
    const int64_t b = std::min<int64_t>(static_cast<int64_t>(std::floor(to * kFinePerLevel)), fine.stored());
    double sum = 0;
    for (int64_t j = a; j < b; ++j) sum += fine.band()[2 * j] * fine.band()[2 * j] + fine.band()[2 * j + 1] * fine.band()[2 * j + 1];
    return b > a ? sum / static_cast<double>(b - a) : 0.0;
}

// A picture started from its syncs whose syncs have stopped: its lines up to the last one
// with a sync on the fitted clock, or -1 while they go on.
int64_t linesUpToLastSync(const ReceiverState& e, const SSTVMode& mode) {
    const SyncTracker& t = e.sync;
    const SyncFit& f = t.fit();
    if (!f.valid || !(f.period > 0)) return -1;
    // The syncs are looked for a sync's filter behind the last level stored: a line back
    // from there all of them are in.
    const auto last = static_cast<double>(e.demod.sampCounter) - f.period;
    const double quiet = std::max(kEndAfterLines * f.period, kEndAfterLevels);
    if (last - quiet < f.origin || t.pictureSyncsBetween(last - quiet, last) > 0) return -1;
    for (auto line = static_cast<int64_t>(std::floor((last - f.origin) / f.period)); line >= 0; --line) {
        const double at = f.origin + static_cast<double>(line) * f.period;
        if (t.pictureSyncsBetween(at - 0.5 * f.period, at + 0.5 * f.period) > 0) {
            // Where the sync comes before its line's start (Robot, MP, MR), the last one may
            // close the last line rather than open another: the line after it counts when
            // the signal goes on through it about as strong as through the line before.
            if (!(syncStartMs(mode) < 0) || !e.fineStore) return line + 1;
            const double sync = 2 * mode.syncTime;
            const double after = bandPower(e.fine, at + sync, at + f.period);
            const double before = bandPower(e.fine, at - f.period + sync, at);
            return after >= kGoesOnShare * before ? line + 1 : line;
        }
    }
    return 0;
}

} // namespace

int64_t lastRowToPaint(const ReceiverState& e, const SSTVMode& mode) {
    if (e.pictureLines < 0) return mode.numLines;
    return std::min<int64_t>(e.pictureLines * lineLayout(mode.colorType).rowsPerLine, mode.numLines) - 1;
}

void alignPictureStart(ReceiverState& e, const SSTVMode& mode, bool fromHeader) {
    e.autoAdjust.store(false);
    e.userAdjusted.store(false);
    e.tracking = e.align.load(std::memory_order_relaxed);
    e.showCheckDue = e.tracking && fromHeader;
    e.measured.setClockPpm(kNotMeasured);
    e.measured.setPhase(kNotMeasured);
    e.autoSyncLead.store(0.0);
    e.endsWithItsSyncs = fromHeader && !e.measured.header();
    e.pictureLines = -1;
    // After a header the sender's first line is due where senders put it after the header's end.
    const bool anchored = fromHeader && e.measured.header() && !std::isnan(e.headerEndLevels);
    const double firstSync = anchored ? e.headerEndLevels + 2 * firstSyncAfterHeaderMs(mode)
                                      : std::numeric_limits<double>::quiet_NaN();
    if (e.tracking) e.sync.start(mode, e.measured.offsetOrZero(), firstSync);
}

bool alignBlockEnd(ReceiverState& e, const SSTVMode& mode) {
    if (!e.tracking) return false;
    DemodState& s = e.demod;
    SyncTracker& t = e.sync;
    const double line = 2 * mode.lineTime;
    const bool showCheck = e.showCheckDue && s.sampCounter >= kShowLines * line + 2 * mode.syncTime + 4;
    const bool moved = t.update(knownLevels(e), showCheck);
    if (showCheck) {
        e.showCheckDue = false;
        const int32_t found = t.fit().valid ? t.pictureSyncsBefore(t.fit().origin + kShowLines * t.fit().period) : 0;
        if (found < kShowLines / 2) {
            sstvLog("Picture abandoned: %d of %d line syncs", found, static_cast<int>(kShowLines));
            e.poster.postTitle("Picture abandoned: no line syncs", EngineEvent::PictureAbandoned);
            e.autoAdjust.store(false);
            e.tracking = false;
            s.decodeState.store(kDecodeIdle);
            return false;
        }
    }
    if (e.endsWithItsSyncs) {
        const int64_t lines = linesUpToLastSync(e, mode);
        if (lines >= 0) {
            sstvLog("Picture ends with its syncs: %ld lines", static_cast<long>(lines));
            e.pictureLines = lines;
            s.decodeState.store(kDecodePictureComplete);
            return false;
        }
    }
    if (!moved || !t.fit().valid) return false;
    publish(e);
    return !e.userAdjusted.load();
}

bool syncsGoOnThroughHeader(ReceiverState& e) {
    if (!e.tracking) return false;
    // The syncs as the block end before this looked for them (a sync's length short of the
    // last level stored).
    const SyncTracker& t = e.sync;
    const SyncFit& f = t.fit();
    if (!f.valid || !(f.period > 0)) return false;
    // The header's leaders end where its word starts, the word at the last level stored. The
    // word's tones read as sync tone, and are left out, as are the leaders' first 30 ms (the
    // picture's last sync may lie just before a header).
    const auto now = static_cast<double>(e.demod.sampCounter);
    const double from = now - 2 * (kHeaderMs - kHeaderMarginMs), to = now - 2 * (kHeaderWordMs + kHeaderMarginMs);
    // Syncs the picture would have sent in that time; a sender that stops a picture for a
    // new header sends none of them.
    const double expected = (to - from) / f.period;
    const int32_t found = t.pictureSyncsBetween(from, to);
    return found >= std::max(1.0, std::ceil(0.5 * expected));
}

void alignPictureEnd(ReceiverState& e, const SSTVMode& mode) {
    if (!e.tracking) return;
    e.tracking = false;
    SyncTracker& t = e.sync;
    t.update(knownLevels(e), true);
    if (!t.fit().valid) return;
    publish(e);
    if (e.userAdjusted.load()) return;
    // A picture from the fine store has no plain levels: the fine painter paints it all next.
    if (!e.fineStore)
        paintLines(e.canvas, e.levelStore, mode,
                   {e.oldSampCounter.load(), 0, lastRowToPaint(e, mode), paintPhase(e), paintSkew(e), scanAfterSync(e)});
    e.poster.postKind(MessageKind::DoTheSetNeedsDisplay);
}

void postMeasurements(ReceiverState& e) {
    const std::optional<double> offset = e.measured.offsetHz(), clock = e.measured.clockPpm();
    if (!offset && !clock) return;
    EngineMessage m{};
    m.kind = MessageKind::EngineEventOnly;
    m.event = EngineEvent::PictureMeasured;
    char offsetText[32] = "not measured", clockText[32] = "not measured";
    if (offset) std::snprintf(offsetText, sizeof offsetText, "%+.0f Hz", *offset);
    if (clock) std::snprintf(clockText, sizeof clockText, "%+.0f ppm", *clock);
    std::snprintf(m.text, sizeof m.text, "Offset %s, clock %s", offsetText, clockText);
    e.poster.post(m);
}

double paintSkew(const ReceiverState& e) {
    return e.autoAdjust.load() && !e.userAdjusted.load() ? e.autoSkew.load() : e.sstvSkew.load();
}

bool scanAfterSync(const ReceiverState& e) { return e.align.load(std::memory_order_relaxed); }

int64_t paintPhase(const ReceiverState& e) {
    return e.autoAdjust.load() && !e.userAdjusted.load() ? e.autoPhase.load() : e.sstvOffset.load();
}

double paintFinePhase(const ReceiverState& e) {
    return e.autoAdjust.load() && !e.userAdjusted.load() ? e.autoFinePhase.load() : static_cast<double>(e.sstvOffset.load());
}

} // namespace corvilux
