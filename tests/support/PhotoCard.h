// A photo-like test picture: soft shading as in a photograph, hard edges and lines of text,
// where a receiver's blur and speckle show (broad gradients hide them).
#pragma once

#include "support/TestSignal.h"

namespace corvilux::test {

RgbPicture photoCard(int width, int height);

} // namespace corvilux::test
