// The station's transmit settings as the app keeps them in the user defaults:
// "pttMethod" (the text `transmit --ptt` takes: none, vox, rigctld:HOST:PORT, ...),
// "pttLeadMs", "pttTailMs" and "transmitLevelDb" (dB below full scale); the station ID:
// "callsign", "fskId" (default off), "cwId" (default off), "cwWpm" (default 20) and
// "cwToneHz" (default 1000).
#pragma once

#include <string>

#include "platform/UserDefaults.h"
#include "platform/rig/Ptt.h"
#include "transmitter/StationId.h"

namespace corvilux {

inline constexpr double kDefaultTransmitLevelDb = 1.0;

// The PTT setting; an absent or unreadable method reads as none, absent delays as the
// defaults, delays out of range as the nearest limit.
PttSetting pttSettingFromDefaults(const UserDefaults& defaults);
void storePttSetting(UserDefaults& defaults, const PttSetting& setting);

// The transmit level, 1 dB when absent; clamped to 0..60 dB.
double transmitLevelFromDefaults(const UserDefaults& defaults);

// The IDs to send after each picture. An ID switched on with a callsign the IDs cannot send
// (or none) gives no ID and sets problem to a one-line status; speed and tone out of range
// read as the nearest limit, absent or unreadable ones as the defaults.
StationIdOptions stationIdFromDefaults(const UserDefaults& defaults, std::string* problem);

} // namespace corvilux
