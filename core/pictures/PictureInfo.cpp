// PNG text chunks of a saved picture: plain decimal numbers with a point whatever the
// locale, so other programs read them as they are.
#include "pictures/PictureInfo.h"

#include <charconv>
#include <system_error>

namespace corvilux {
namespace {

// to_chars, unlike snprintf's %f, ignores LC_NUMERIC: the point stays a point.
std::string decimal(double value, int digits) {
    char text[400]; // room for the largest double in fixed notation
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("nan");
}

} // namespace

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
    if (info.snrDb) chunks.emplace_back("SNR", decimal(*info.snrDb, 1));
    if (info.offsetHz) chunks.emplace_back("Offset Hz", decimal(*info.offsetHz, 1));
    if (info.clockPpm) chunks.emplace_back("Clock ppm", decimal(*info.clockPpm, 1));
    if (info.source) chunks.emplace_back("Source", *info.source);
    if (info.startSeconds) chunks.emplace_back("Start Seconds", decimal(*info.startSeconds, 3));
    return chunks;
}

} // namespace corvilux
