// The FSK ID's bit format, which the transmitter sends after a picture and the receiver
// reads: 45.45 baud (22 ms a bit), 1900 Hz for a 1 and 2100 Hz for a 0. Characters are
// 6-bit values (ASCII minus 0x20), least significant bit first, framed as 0x20 0x2A, the
// characters, 0x01, then the exclusive or of the characters' values.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace corvilux {

inline constexpr double kFskIdBitMs = 22.0;
inline constexpr float kFskIdOneHz = 1900.0f;
inline constexpr float kFskIdZeroHz = 2100.0f;
inline constexpr uint8_t kFskIdStart[2] = {0x20, 0x2A};
inline constexpr uint8_t kFskIdEnd = 0x01;
inline constexpr int kFskIdBitsPerCharacter = 6;
// Characters a received ID may hold (other stations may send longer ones than we do).
inline constexpr int kFskIdMaxCharacters = 15;

// The 6-bit values of an ID, framing and checksum included.
inline std::vector<uint8_t> fskIdValues(std::string_view callsign) {
    std::vector<uint8_t> values(std::begin(kFskIdStart), std::end(kFskIdStart));
    uint8_t check = 0;
    for (const char c : callsign) {
        const auto v = static_cast<uint8_t>((static_cast<unsigned char>(c) - 0x20) & 0x3F);
        values.push_back(v);
        check ^= v;
    }
    values.push_back(kFskIdEnd);
    values.push_back(check);
    return values;
}

} // namespace corvilux
