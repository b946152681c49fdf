// The receiver's automatic alignment: line syncs tracked while a picture comes in, the
// picture's own skew and phase set from them (until the user moves a control), a picture
// without syncs abandoned. Called from the demodulator's state steps; does nothing with
// alignment off.
#pragma once

#include "modes/SSTVModes.h"

namespace corvilux {

struct ReceiverState;

// A picture starts (state 22); `fromHeader`: it was started by a header or its syncs,
// not by the Start button. One started by its syncs ends where they end.
void alignPictureStart(ReceiverState& e, const SSTVMode& mode, bool fromHeader);
// The end of a block while receiving, before the new lines are painted. Returns true when
// the whole picture is to be painted again (the fit has moved). May abandon the picture
// (decodeState 0), or complete one started by its syncs when they have stopped (state 24).
bool alignBlockEnd(ReceiverState& e, const SSTVMode& mode);
// The picture is complete (state 24), before Auto Save: the last fit, the picture painted
// again with it.
void alignPictureEnd(ReceiverState& e, const SSTVMode& mode);

// A header was read while the picture is received (its input steps taken): true when the
// picture's own line syncs went on, on its line clock, through most of the header's time, so
// that the header is one that noise and the picture made up. False with alignment off.
bool syncsGoOnThroughHeader(ReceiverState& e);

// After "Reception Done": what was measured of the picture, as a short text with its own
// event (PictureMeasured), when anything was.
void postMeasurements(ReceiverState& e);

// The last row a painting of the whole picture asks for: the mode's count (as ever), or the
// last row of a picture started from its syncs that ended with them.
int64_t lastRowToPaint(const ReceiverState& e, const SSTVMode& mode);

// The skew and phase the painter is to use: the automatic ones while they hold, otherwise
// the user's controls.
double paintSkew(const ReceiverState& e);
int64_t paintPhase(const ReceiverState& e);
// The same for the fine painter: the automatic phase before it was rounded to a store position.
double paintFinePhase(const ReceiverState& e);
// Monochrome lines are painted from the end of their sync while alignment is on.
bool scanAfterSync(const ReceiverState& e);

} // namespace corvilux
