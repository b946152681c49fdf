// PNG text chunks of a saved picture: plain decimal numbers with a point whatever the
// locale, so other programs read them as they are.
#include "pictures/PictureInfo.h"

#include <charconv>
#include <system_error>

namespace corvilux {

std::string decimalText(double value, int digits) {
    // to_chars, unlike snprintf's %f, ignores LC_NUMERIC: the point stays a point.
    char text[400]; // room for the largest double in fixed notation
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) return "nan";
    std::string out(text, result.ptr);
    // A tiny negative figure rounds to "-0.0": a reader takes the sign for a direction.
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("0.", 1) == std::string::npos) out.erase(0, 1);
    return out;
}

std::string isoUtcTime(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    // Only numeric fields: the same in every locale.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, n);
}

std::vector<std::pair<std::string, std::string>> pictureTextChunks(const PictureInfo& info,
                                                                   const std::string& software,
                                                                   std::time_t created) {
    std::vector<std::pair<std::string, std::string>> chunks;
    chunks.emplace_back("Software", software);
    chunks.emplace_back("Creation Time", isoUtcTime(info.created.value_or(created)));
    chunks.emplace_back("SSTV Mode", info.modeName);
    chunks.emplace_back("SSTV VIS", std::to_string(info.visCode));
    if (info.callsign) chunks.emplace_back("Callsign", *info.callsign);
    if (info.snrDb) chunks.emplace_back("SNR", decimalText(*info.snrDb, 1));
    if (info.offsetHz) chunks.emplace_back("Offset Hz", decimalText(*info.offsetHz, 1));
    if (info.clockPpm) chunks.emplace_back("Clock ppm", decimalText(*info.clockPpm, 1));
    if (info.source) chunks.emplace_back("Source", *info.source);
    if (info.startSeconds) chunks.emplace_back("Start Seconds", decimalText(*info.startSeconds, 3));
    return chunks;
}

} // namespace corvilux
