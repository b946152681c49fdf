// The station's transmit settings as the app keeps them in the user defaults:
// "pttMethod" (the text `transmit --ptt` takes: none, vox, rigctld:HOST:PORT, ...),
// "pttLeadMs", "pttTailMs" and "transmitLevelDb" (dB below full scale).
#pragma once

#include "platform/UserDefaults.h"
#include "platform/rig/Ptt.h"

namespace corvilux {

inline constexpr double kDefaultTransmitLevelDb = 1.0;

// The PTT setting; an absent or unreadable method reads as none, absent delays as the
// defaults, delays out of range as the nearest limit.
PttSetting pttSettingFromDefaults(const UserDefaults& defaults);
void storePttSetting(UserDefaults& defaults, const PttSetting& setting);

// The transmit level, 1 dB when absent; clamped to 0..60 dB.
double transmitLevelFromDefaults(const UserDefaults& defaults);

} // namespace corvilux
