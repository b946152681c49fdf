// What is known about a received picture, written beside its pixels as PNG text chunks.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvilux {

// The mode and code are always known; the rest only where the receiver (or the
// recording) tells, and only what is known is written.
struct PictureInfo {
    std::string modeName;               // "SSTV Mode"
    int32_t visCode = 0;                // "SSTV VIS"
    std::optional<std::time_t> created; // "Creation Time"; unset: the moment of saving
    std::optional<std::string> callsign;
    std::optional<double> snrDb;
    std::optional<double> offsetHz;     // of the received tones from their nominal frequencies
    std::optional<double> clockPpm;     // of the sender's line clock against ours
    std::optional<std::string> source;  // the recording the picture was decoded from
    std::optional<double> startSeconds; // where the picture starts in that recording
};

// value in fixed notation with digits decimals and a point whatever the locale; a figure
// that rounds to zero is written without a sign ("0.0", never "-0.0").
std::string decimalText(double value, int digits);

// UTC in ISO 8601, e.g. 2026-12-18T14:09:10Z.
std::string isoUtcTime(std::time_t time);

// The PNG text chunks, key and value, in a fixed order: "Software", "Creation Time",
// "SSTV Mode", "SSTV VIS", then "Callsign", "SNR" (dB), "Offset Hz", "Clock ppm",
// "Source" and "Start Seconds" where known. created stands in for an unset info.created.
std::vector<std::pair<std::string, std::string>> pictureTextChunks(const PictureInfo& info,
                                                                   const std::string& software,
                                                                   std::time_t created);

} // namespace corvilux
