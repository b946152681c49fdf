// What the receive steps do with the fine demodulator: start a picture in it, paint from it
// at block ends, take the line syncs into the SNR, and finish and repaint the picture.
#pragma once

#include <cstdint>

#include "modes/SSTVModes.h"

namespace corvilux {

struct ReceiverState;

// A picture in `mode` starts now; its level clock starts after the mode's start delay. After
// a header the fine store keeps what came from the header's end on where the clock starts
// later.
void fineBeginPicture(ReceiverState& e, const SSTVMode& mode);
// No picture is under way: the fine store takes nothing more.
void fineEndPicture(ReceiverState& e);
// A block's end while receiving, lineCount lines complete: their syncs taken into the SNR,
// then the lines the fine store completed since painted, and the line under way once enough
// more of it has arrived. From the top when the alignment has moved (repaintAll) far enough
// to show; smaller moves, a new averaging and what neighbouring lines bring later reach the
// lines painted before at the picture's end, which paints it all again.
void fineBlockEnd(ReceiverState& e, const SSTVMode& mode, int64_t lineCount, bool repaintAll);
// The picture is complete: its SNR measured, written and reported, the whole picture
// painted again with the averaging it calls for.
void fineCompletePicture(ReceiverState& e, const SSTVMode& mode);
// After the picture's end: its SNR in a status line.
void fineReportPicture(ReceiverState& e);
// The stored picture painted again in `mode` with the current phase and skew.
bool fineRepaint(ReceiverState& e, const SSTVMode& mode);

} // namespace corvilux
