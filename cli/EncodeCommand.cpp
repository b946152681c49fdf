// `corvilux encode`: a picture to the exact sample stream the app would play, as a WAV, FLAC or OGG file;
// and the preparation it shares with `corvilux transmit`.
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "cli/Commands.h"
#include "cli/HeadlessReceiver.h"
#include "cli/Options.h"
#include "cli/TransmitSetup.h"
#include "common/Log.h"
#include "common/MessageQueue.h"
#include "common/SampleRate.h"
#include "engine/SSTVEngine.h"
#include "modes/LineLayout.h"
#include "platform/FilePublishing.h"
#include "platform/audio/AudioFile.h"
#include "transmitter/ToneSynth.h"

namespace corvilux::cli {

namespace {

// "#RRGGBB" to the three components as the colour picker stores them (0..1).
bool parseTextColour(const std::string& text, TextOverlay& overlay) {
    if (text.size() != 7 || text[0] != '#') return false;
    int component[3];
    for (int c = 0; c < 3; ++c) {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
            const char h = text[static_cast<size_t>(1 + 2 * c + k)];
            int digit;
            if (h >= '0' && h <= '9') digit = h - '0';
            else if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
            else return false;
            value = value * 16 + digit;
        }
        component[c] = value;
    }
    overlay.red = component[0] / 255.0;
    overlay.green = component[1] / 255.0;
    overlay.blue = component[2] / 255.0;
    return true;
}

// The size names of the text settings screen, as the "TextSize" index; -1 for none.
int parseTextSize(std::string_view text) {
    static constexpr std::string_view kNames[] = {"large", "medium", "small", "tiny"};
    for (int index = 0; index < 4; ++index) {
        const std::string_view name = kNames[index];
        if (text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return index;
    }
    return -1;
}

// The format -o names by its extension; a stream target (standard output, a FIFO) without
// one gets WAV. Anything else is refused before anything is written.
SoundFormat outputSoundFormat(const std::string& path) {
    if (const std::optional<SoundFormat> format = soundFormatForPath(path)) return *format;
    if (isStreamTarget(path) && path.find('.', path.find_last_of('/') + 1) == std::string::npos) return SoundFormat::Wav;
    throw UsageError("-o " + path + ": unknown sound file extension (use .wav, .flac or .ogg)");
}

void printEncodeUsage() {
    std::fprintf(stdout,
                 "usage: corvilux encode IMAGE -m MODE -o OUT.wav|OUT.flac|OUT.ogg [--text T]\n"
                 "                       [--text-color #RRGGBB] [--text-size large|medium|small|tiny] [--skew S]\n"
                 "                       [--level DB] [--standard-timing] [--classic]\n"
                 "                       [--callsign CALL [--fsk-id] [--cw-id [--cw-wpm N] [--cw-tone HZ]]]\n"
                 "Writes the sound of a transmission of IMAGE (header, picture, 2 s of silence) as a\n"
                 "16-bit mono 44100 Hz WAV or FLAC, or an OGG Vorbis file, as OUT's extension names\n"
                 "(- is WAV on standard output). MODE is a name, short name (m1, s2, r36, pd120, ...)\n"
                 "or VIS code of a mode that can be sent; S is the line-clock factor, %g to %g\n"
                 "(default 1). DB is the level below full scale, 0 to %g (default 1, room for\n"
                 "resampling; 0 gives the unscaled stream). --standard-timing sends the published line\n"
                 "layouts (separator pulses and porches) instead of the mode table's. The header's\n"
                 "eighth bit carries even parity; --classic sends a 0 there, as the plain design does.\n"
                 "After the picture --fsk-id sends CALL as an FSK ID (the callsign SSTV programs show\n"
                 "beside the picture) and --cw-id in Morse, at N words a minute (default 20) on a HZ tone\n"
                 "(default 1000). CALL: up to 12 letters, digits and /.\n",
                 kMinimumSkew, kMaximumSkew, kMaximumLevelDb);
}

} // namespace

bool takePictureOption(ArgReader& in, PictureOptions& options) {
    if (auto mode = in.takeValue({"--mode", "-m"})) {
        const SSTVModeTable modes = builtModeTable();
        const std::optional<int32_t> code = findMode(modes, *mode);
        if (!code) throw UsageError(unknownModeMessage(modes, *mode, isSendableVISCode));
        options.visCode = *code;
    } else if (auto text = in.takeValue({"--text"})) {
        options.overlay.text = QString::fromStdString(*text);
    } else if (auto colour = in.takeValue({"--text-color", "--text-colour"})) {
        if (!parseTextColour(*colour, options.overlay))
            throw UsageError("--text-color: '" + *colour + "' is not a colour #RRGGBB");
    } else if (auto size = in.takeValue({"--text-size"})) {
        const int index = parseTextSize(*size);
        if (index < 0) throw UsageError("--text-size: '" + *size + "' is not one of large, medium, small, tiny");
        options.overlay.size = index;
    } else if (in.takeFlag({"--standard-timing"})) {
        options.standardTiming = true;
    } else if (auto skew = in.takeValue({"--skew"})) {
        options.skew = parseNumber("--skew", *skew, kMinimumSkew, kMaximumSkew);
    } else if (auto level = in.takeValue({"--level"})) {
        options.levelDb = parseNumber("--level", *level, 0.0, kMaximumLevelDb);
    } else if (in.takeFlag({"--classic"})) {
        options.classic = true;
    } else if (auto call = in.takeValue({"--callsign"})) {
        options.callsign = *call;
    } else if (in.takeFlag({"--fsk-id"})) {
        options.stationId.fskId = true;
    } else if (in.takeFlag({"--cw-id"})) {
        options.stationId.cwId = true;
    } else if (auto wpm = in.takeValue({"--cw-wpm"})) {
        options.stationId.cwWpm = parseNumber("--cw-wpm", *wpm, kMinimumCwWpm, kMaximumCwWpm);
    } else if (auto hz = in.takeValue({"--cw-tone"})) {
        options.stationId.cwToneHz = parseNumber("--cw-tone", *hz, kMinimumCwToneHz, kMaximumCwToneHz);
    } else if (in.isOption()) {
        return false;
    } else {
        std::string path = in.take();
        if (!options.imagePath.empty())
            throw UsageError("one picture only ('" + options.imagePath + "' and '" + path + "')");
        options.imagePath = std::move(path);
    }
    return true;
}

void checkPictureOptions(PictureOptions& options) {
    if (options.imagePath.empty()) throw UsageError("no picture given");
    if ((options.stationId.fskId || options.stationId.cwId) && !options.callsign)
        throw UsageError("--fsk-id and --cw-id send the callsign: give it with --callsign CALL");
    if (options.callsign) {
        std::string error;
        const std::optional<std::string> call = checkedCallsign(*options.callsign, &error);
        if (!call) throw UsageError("--callsign: " + error);
        options.stationId.callsign = *call;
    }
    if (options.visCode < 0) throw UsageError("no mode given (-m MODE; corvilux modes lists those that can be sent)");
    if (!isSendableVISCode(options.visCode)) {
        const SSTVModeTable modes = builtModeTable();
        throw UsageError("'" + std::string(modes[static_cast<size_t>(options.visCode)].name) + "' (VIS " +
                         std::to_string(options.visCode) + ") can only be received; nearest that can be sent: " +
                         nearestModesText(modes, modes[static_cast<size_t>(options.visCode)].name, isSendableVISCode));
    }
}

std::optional<QImage> pictureToTransmit(const PictureOptions& options, std::string* error) {
    QString readError;
    const TaggedPicture tagged = loadTaggedPicture(QString::fromStdString(options.imagePath), &readError);
    if (tagged.image.isNull() || tagged.image.width() <= 0 || tagged.image.height() <= 0) {
        *error = readError.isEmpty() ? "the picture \"" + options.imagePath + "\" is empty" : readError.toStdString();
        return std::nullopt;
    }
    PictureToSend picture;
    try {
        picture.setImage(tagged);
    } catch (const std::exception& e) {
        *error = "cannot turn the picture \"" + options.imagePath + "\" upright: " + e.what();
        return std::nullopt;
    }
    if (!picture.hasImage()) {
        *error = "the picture \"" + options.imagePath + "\" is empty";
        return std::nullopt;
    }
    QImage withText = addText(picture.theImageToSend, options.overlay);
    if (withText.isNull()) {
        *error = "cannot draw the text over the picture \"" + options.imagePath + "\"";
        return std::nullopt;
    }
    return withText;
}

void initialiseEngineForTransmission(SSTVEngine& engine, const PictureOptions& options) {
    engine.InitSSTVStuff();
    engine.buildToneTable();
    engine.setVISCode(options.visCode);
    engine.setSSTVSkew(options.skew);
    engine.transmitter().setOutputLevel(options.levelDb);
    engine.setStandardTiming(options.standardTiming);
    engine.transmitter().setHeaderParity(!options.classic);
    engine.transmitter().setStationId(options.stationId);
}

bool beginTransmission(SSTVEngine& engine, const QImage& picture) {
    engine.resetOutputForTransmission();
    return engine.startSendingSSTVPic([&picture](uint8_t* rawInput, int32_t width, int32_t height) {
        return drawScaledPicture(picture, rawInput, width, height);
    });
}

void drainOutputRing(OutputRing& ring, std::vector<int16_t>& out) {
    const int32_t write = ring.outputWriteIndex.load(std::memory_order_acquire);
    const int32_t read = ring.outputReadIndex.load(std::memory_order_relaxed);
    if (read <= write) {
        out.insert(out.end(), ring.outputRing + read, ring.outputRing + write);
    } else {
        out.insert(out.end(), ring.outputRing + read, ring.outputRing + kOutputRingSize);
        out.insert(out.end(), ring.outputRing, ring.outputRing + write);
    }
    ring.outputReadIndex.store(write, std::memory_order_release);
}

std::vector<int16_t> encodeWholeTransmission(SSTVEngine& engine) {
    const SSTVMode& mode = engine.currentMode();
    const double pictureSamples =
        (transmittedLines(mode) * mode.lineTime + engine.transmitter().leadInStillToSend() / 1000) * engine.sstvSkew() * kSamplesPerMs;
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(pictureSamples) + 2 * kOutputRingSize + static_cast<size_t>(kDeadTimeSamples));

    // The worker's transmit half, with this thread as the playback side: whenever the ring
    // has no room for another line, everything waiting in it is "played".
    while (true) {
        while (engine.tryToSendSSTVLine()) {
        }
        drainOutputRing(engine.transmitter().outputRing(), samples);
        if (engine.transmitter().allLinesSent()) break;
    }
    engine.transmitter().cancelTransmission();
    engine.cleanUpFromSendingSSTV();
    // The dead time is counted by the encoder but never written: it plays as silence.
    samples.insert(samples.end(), static_cast<size_t>(kDeadTimeSamples), int16_t{0});
    return samples;
}

int runEncode(const Args& args) {
    PictureOptions options;
    std::string outPath;
    SoundFormat format = SoundFormat::Wav;
    try {
        ArgReader in(args);
        while (!in.atEnd()) {
            if (in.takeFlag({"--help", "-h"})) {
                printEncodeUsage();
                return 0;
            }
            if (auto out = in.takeValue({"--out", "-o"})) outPath = *out;
            else if (!takePictureOption(in, options)) in.rejectOption();
        }
        checkPictureOptions(options);
        if (outPath.empty()) throw UsageError("no output file given (-o OUT.wav)");
        format = outputSoundFormat(outPath);
        checkOutputFolder(outPath);
    } catch (const UsageError& e) {
        return reportUsageError(e);
    }

    // Only the text needs Qt's font machinery; pictures are read and drawn without it.
    const CommandQt qt(options.overlay.text.isEmpty() ? QtNeeds::Nothing : QtNeeds::Drawing);

    std::string error;
    const std::optional<QImage> picture = pictureToTransmit(options, &error);
    if (!picture) {
        std::fprintf(stderr, "corvilux: %s\n", error.c_str());
        return 2;
    }

    MessageQueue messages; // stays empty: no worker runs and nothing is received
    auto engine = std::make_unique<SSTVEngine>(messages);
    initialiseEngineForTransmission(*engine, options);
    if (!beginTransmission(*engine, *picture)) {
        std::fprintf(stderr, "corvilux: cannot prepare the picture \"%s\" for sending\n",
                     options.imagePath.c_str());
        return 2;
    }
    const std::vector<int16_t> samples = encodeWholeTransmission(*engine);

    if (!writeSound16Mono(outPath, format, samples.data(), static_cast<int64_t>(samples.size()), kSampleRateHz, &error)) {
        std::fprintf(stderr, "corvilux: %s\n", error.c_str());
        return 2;
    }
    // With the sound on standard output the description goes to standard error.
    std::fprintf(outPath == "-" ? stderr : stdout, "%s (VIS %d): %zu samples, %.2f s -> %s\n", engine->currentMode().name, options.visCode,
                 samples.size(), static_cast<double>(samples.size()) / kSampleRateHz, outPath.c_str());
    return 0;
}

} // namespace corvilux::cli
