// What `encode` and `transmit` share: their picture options, the picture as the app would
// send it, and the engine set up and started the way switchToTxMode: does it.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "engine/SSTVEngine.h"
#include "platform/pictures/PicturePreparation.h"
#include "transmitter/StationId.h"

namespace corvilux::cli {

struct PictureOptions {
    std::string imagePath;
    int32_t visCode = -1; // -1 until -m is given
    TextOverlay overlay;  // empty text: no overlay
    double skew = 1.0;    // line-clock factor of every transmitted duration
    bool standardTiming = false; // the published line layouts (separators, porches)
    bool classic = false; // the plain design: no parity in the header, the plain receiver on the loopback
    double levelDb = 1.0; // transmit level, dB below full scale: headroom for resampling
    std::optional<std::string> callsign; // --callsign as given, checked by checkPictureOptions
    StationIdOptions stationId;          // the IDs after the picture, the callsign checked
};

// The levels --level accepts, in dB below full scale.
inline constexpr double kMaximumLevelDb = 60.0;

// The skew range the command line accepts: the controls reach 0.98..1.02.
inline constexpr double kMinimumSkew = 0.9;
inline constexpr double kMaximumSkew = 1.1;

// Takes the current argument when it is one of the shared options (-m/--mode, --text,
// --text-color, --text-size, --skew, --level, --standard-timing, --classic, --callsign,
// --fsk-id, --cw-id, --cw-wpm, --cw-tone) or the picture path. False for any
// other option.
// Throws UsageError for a bad value.
bool takePictureOption(ArgReader& in, PictureOptions& options);

// The options every transmission needs are there, the mode can be sent and the IDs can send
// the callsign (which it stores, in capitals, in stationId). Throws UsageError.
void checkPictureOptions(PictureOptions& options);

// The picture file turned upright, capped at 320 pixels, with the overlay drawn on it:
// what getImage gives the app. Nothing, with error set, when it cannot be read or is empty.
// Needs a QGuiApplication when there is text to draw.
std::optional<QImage> pictureToTransmit(const PictureOptions& options, std::string* error);

// The engine as the app has it at start-up (tables, mode table, tone table), with the
// mode, skew, level and station ID of the options.
void initialiseEngineForTransmission(SSTVEngine& engine, const PictureOptions& options);

// switchToTxMode:'s steps on the engine: empty the output ring and its counters, then
// startSendingSSTVPic with the picture stretched to the mode. False when the picture
// could not be drawn (nothing raised).
bool beginTransmission(SSTVEngine& engine, const QImage& picture);

// Moves every sample waiting in the output ring to the end of out and frees the ring.
void drainOutputRing(OutputRing& ring, std::vector<int16_t>& out);

// The whole sample stream of one transmission, as the playback side would hand it over:
// header, lead-in, every line, then the dead time as silence. beginTransmission must have
// succeeded. Runs the encoder on the calling thread.
std::vector<int16_t> encodeWholeTransmission(SSTVEngine& engine);

} // namespace corvilux::cli
