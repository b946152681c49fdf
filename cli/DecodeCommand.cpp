// `corvilux decode`: the receiver on recorded audio, block by block, as fast as the machine
// goes, several recordings at once on worker threads; every completed picture is written as PNG.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/Commands.h"
#include "cli/HeadlessReceiver.h"
#include "cli/Options.h"
#include "common/SampleRate.h"
#include "modes/LineLayout.h"
#include "pictures/PictureInfo.h"
#include "platform/pictures/PictureWriter.h"
#include "platform/audio/AudioFile.h"
#include "receiver/Adjustments.h"

namespace corvilux::cli {
namespace {

// Long inputs show a progress bar on a terminal.
constexpr double kProgressMinimumSeconds = 20.0;

struct DecodeOptions {
    std::vector<std::string> inputs;
    std::string output; // empty: pictures into the current folder
    std::optional<int32_t> mode;
    std::optional<double> startSeconds;
    std::optional<float> phase;
    std::optional<float> skew;
    bool json = false;
    bool nameByTime = false; // pictures in a folder named by the time of saving, not the recording
    int rate = kSampleRateHz;
    int jobs = 0; // recordings decoded at once; 0: one per core
    ReceiverOptions receiver;
};

void printDecodeUsage() {
    std::printf(
        "usage: corvilux decode FILE... [-o FILE|DIR] [--name-by-time] [--mode NAME|VIS] [--start SECONDS]\n"
        "                       [--phase P] [--skew S] [--json] [--rate R] [-j N] [--classic]\n"
        "                       [--no-header-check] [--no-offset-correction] [--no-header-watch]\n"
        "Decodes SSTV pictures from recordings: WAV, FLAC, OGG and whatever else libsndfile reads,\n"
        "at any sample rate and channel count. FILE - reads raw signed 16-bit mono samples at R Hz\n"
        "(default 44100) from standard input as they come. Every completed picture is written as\n"
        "PNG into DIR (default: the current folder) named after the recording, its number in it and\n"
        "its mode (rec.wav: rec-1-Martin_M1.png, rec-2-...; standard input: stdin-1-...), or to\n"
        "FILE (then FILE-2.png, ... for further pictures; names already taken are skipped). With\n"
        "FILE - or a FIFO every picture goes into that stream. Devices and links are refused.\n"
        "A picture still arriving at the end is completed with silence.\n"
        "  --mode NAME|VIS   decode in this mode whatever the header says\n"
        "  --start SECONDS   a picture's first line begins SECONDS into the recording (for recordings\n"
        "                    without a header); what comes before is skipped\n"
        "  --phase P         phase slider value, -1100..1100 (500 shifts a line time / 1000)\n"
        "  --skew S          skew slider value, -200..200 (line clock factor (10000 - S) / 10000)\n"
        "  --name-by-time    name pictures in DIR by their time of saving (SSTV-DDMonYYYY-HHMMSS.png)\n"
        "  --json            one line per picture: file, input, mode, vis, lines, start, complete,\n"
        "                    offset_hz (the tones' offset, + when they arrive high; null: not measured),\n"
        "                    snr_db (the picture's SNR in 3 kHz, from its line syncs; null: not measured)\n"
        "                    when an FSK ID followed the picture, callsign, then clock_ppm (the\n"
        "                    sender's line clock, + when its lines are short) and phase (where the\n"
        "                    lines start, store positions), null when no line syncs were found,\n"
        "                    and header (false: the picture was started from its syncs)\n"
        "  -j N, --jobs N    decode up to N recordings at once (default: one per core); into a\n"
        "                    folder only, the reports still in the order of the recordings\n"
        "  --classic         the plain receiver: every improvement below off, headers searched\n"
        "                    over six tones\n"
        "  --no-header-check take a header without testing its leader, parity and stop bit\n"
        "  --no-offset-correction  find headers only on their nominal tones and correct no\n"
        "                    picture by its header's tone offset\n"
        "  --no-header-watch do not search for headers while a picture is received (a header\n"
        "                    then ends the picture under way and starts the next)\n"
        "  --plain-demodulator  paint from the plain 2-per-ms level store, not the band-limited fine one\n"
        "  --no-headerless   start no picture from its line syncs alone (without a header)\n"
        "Exit status 0 when a picture was written, 1 when none was found, 2 for bad input.\n");
}

DecodeOptions parseDecodeOptions(const Args& args, bool* help) {
    DecodeOptions o;
    const SSTVModeTable modes = builtModeTable();
    ArgReader in(args);
    while (!in.atEnd()) {
        if (in.takeFlag({"--help", "-h"})) {
            *help = true;
            return o;
        }
        if (in.takeFlag({"--json"})) {
            o.json = true;
        } else if (in.takeFlag({"--name-by-time"})) {
            o.nameByTime = true;
        } else if (auto v = in.takeValue({"--output", "-o"})) {
            if (v->empty()) throw UsageError("-o needs a file or folder name");
            o.output = *v;
        } else if (auto v = in.takeValue({"--mode", "-m"})) {
            o.mode = parseMode(modes, *v);
        } else if (auto v = in.takeValue({"--start"})) {
            o.startSeconds = parseNumber("--start", *v, 0.0, 1.0e7);
        } else if (auto v = in.takeValue({"--phase"})) {
            o.phase = static_cast<float>(parseNumber("--phase", *v, kPhaseSliderRange.minimum, kPhaseSliderRange.maximum));
        } else if (auto v = in.takeValue({"--skew"})) {
            o.skew = static_cast<float>(
                parseNumber("--skew", *v, kPhoneSkewSliderRange.minimum, kPhoneSkewSliderRange.maximum));
        } else if (auto v = in.takeValue({"--jobs", "-j"})) {
            o.jobs = static_cast<int>(parseInteger("-j", *v, 1, 1024));
        } else if (auto v = in.takeValue({"--rate"})) {
            o.rate = static_cast<int>(parseInteger("--rate", *v, 1000, 1000000));
        } else if (takeReceiverOption(in, o.receiver)) {
        } else if (in.isOption()) {
            in.rejectOption();
        } else {
            o.inputs.push_back(in.take());
        }
    }
    if (o.inputs.empty()) throw UsageError("no recording given (FILE..., or - for standard input)");
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) throw UsageError("standard input (-) given twice");
    return o;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// A mode name as part of a file name: runs of anything but letters, digits and '-' become
// one '_' ("Martin M1": "Martin_M1", "B&W 8 sec": "B_W_8_sec").
std::string modeFileName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || ch == '-') out += ch;
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// The recording's name without folder and extension; "stdin" for standard input.
std::string recordingStem(const std::string& input) {
    if (input == "-") return "stdin";
    std::string name = input.substr(input.find_last_of('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    // A picture is never a hidden file: "..x.wav" gives "x", ".wav" "recording".
    name.erase(0, name.find_first_not_of('.'));
    return name.empty() ? "recording" : name;
}

// "rec-1-Martin_M1.png": the number-th picture of the recording input, in folder.
QString pictureNameAfterRecording(const QString& folder, const std::string& input, int number, const std::string& mode) {
    const std::string name = recordingStem(input) + "-" + std::to_string(number) + "-" + modeFileName(mode) + ".png";
    return QDir(folder).filePath(QFile::decodeName(QByteArray::fromStdString(name)));
}

bool isFolderTarget(const std::string& output) {
    if (output == "-") return false;
    if (output.empty() || output.back() == '/') return true;
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(output))).isDir();
}


// printf into a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// A measured figure with digits decimals (never "-0.0"), or null when it was not measured.
std::string jsonNumber(const std::optional<double>& v, int digits = 1) {
    return v && std::isfinite(*v) ? decimalText(*v, digits) : std::string("null");
}

// What the alignment measured: the sender's clock error and the lines' phase (null when
// not measured) and whether the picture had a header.
std::string alignmentJson(const PictureMeasurements& m) {
    return ",\"clock_ppm\":" + jsonNumber(m.clockPpm()) + ",\"phase\":" + jsonNumber(m.phase(), 0) +
           ",\"header\":" + (m.header() ? "true" : "false");
}


// Where one recording's lines go: straight out, or held until the recordings before it
// have reported, so reports come in the order the recordings were given.
class Report {
public:
    explicit Report(bool held) : held_(held) {}

    void print(FILE* stream, const std::string& text) {
        if (held_) {
            pieces_.push_back({stream, text});
            return;
        }
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
    }

    // Writes what was held, in order.
    void release() {
        for (const Piece& piece : pieces_) {
            std::fputs(piece.text.c_str(), piece.stream);
            std::fflush(piece.stream);
        }
        pieces_.clear();
    }

    bool held() const { return held_; }

private:
    struct Piece {
        FILE* stream;
        std::string text;
    };
    bool held_;
    std::vector<Piece> pieces_;
};

// What the whole run has done so far.
struct RunState {
    int picturesWritten = 0;
    int nextNumber = 2; // of the next FILE-N neighbour to try: names taken by others are skipped
    bool failed = false; // bad input or a picture that could not be written
};

// One recording through a fresh receiver.
class Decoder {
public:
    Decoder(const DecodeOptions& options, RunState& run, Report& report, std::string input)
        : options_(options), run_(run), report_(report), input_(std::move(input)),
          receiver_(setupFor(options), Delivery::Polled, [this](const EngineMessage& m) {
              if (m.event == EngineEvent::PictureStarted) picture_ = Picture{};
          }) {
        receiver_.engine().receiver().setSaveImage([this] { savePicture(); });
    }

    // False with a message printed when the input cannot be read.
    bool open() {
        std::string error;
        bool ok = false;
        if (input_ != "-") ok = reader_.open(input_, &error);
        else if (standardInputWasClosed()) error = "standard input is closed";
        else ok = reader_.openRawStream(STDIN_FILENO, options_.rate, &error);
        if (!ok) report_.print(stderr, "corvilux: " + error + "\n");
        return ok;
    }

    void run() {
        // Bars of recordings decoded side by side would overwrite each other: none then.
        const double barSeconds = input_ == "-" || report_.held() ? 0.0 : reader_.durationSeconds();
        ProgressBar progress(input_, barSeconds, kProgressMinimumSeconds);
        progress_ = &progress;
        if (options_.startSeconds && !startByHand(*options_.startSeconds)) {
            report_.print(stderr, formatted("corvilux: %s ends before --start %g s\n", input_.c_str(), *options_.startSeconds));
            run_.failed = true;
            return;
        }

        std::vector<int16_t> block(kInputBlockSize);
        for (;;) {
            const int64_t n = fill(block.data());
            if (n == 0) break;
            std::fill(block.begin() + n, block.end(), int16_t{0});
            feed(block.data());
            progress.update(static_cast<double>(engineSamples_ + firstInputSample_) / kSampleRateHz);
            if (n < kInputBlockSize) break;
        }
        // (A picture whose save only waits for its FSK ID is complete.)
        if (picture_ && receiver_.pictureUnderWay() && !receiver_.engine().receiver().saveHeld())
            picture_->levelsAtEnd = receiver_.engine().receiver().sampCounter();

        // A picture still arriving is finished on silence rather than lost.
        receiver_.finishOnSilence([this] { afterBlock(); });
        progress.clear();
        if (!reader_.readError().empty()) {
            report_.print(stderr, "corvilux: " + reader_.readError() + "\n");
            run_.failed = true;
        }
        progress_ = nullptr;
    }

private:
    static ReceiverSetup setupFor(const DecodeOptions& options) {
        ReceiverSetup setup;
        setup.autoMode = !options.mode.has_value();
        setup.mode = options.mode;
        setup.options = options.receiver;
        if (options.skew) setup.skew = skewFromSlider(*options.skew);
        return setup;
    }

    // Reads a whole block unless the input ends first; the number of samples read.
    int64_t fill(int16_t* block) {
        int64_t n = 0;
        while (n < kInputBlockSize && pad_ > 0) {
            block[n++] = 0;
            --pad_;
        }
        while (n < kInputBlockSize) {
            const int64_t got = reader_.read(block + n, kInputBlockSize - n);
            if (got <= 0) break;
            n += got;
        }
        return n;
    }

    // The receiver waits one step and the mode's start delay after Start before it stores
    // its first level; Start is pressed that much earlier, so storing begins at `seconds`.
    // False when the input ends first.
    bool startByHand(double seconds) {
        SSTVEngine& e = receiver_.engine();
        const int64_t lineClockStart = std::llround(seconds * kSampleRateHz);
        const int64_t press = lineClockStart - e.currentMode().startDelay - 1;
        if (press >= 0) {
            std::vector<int16_t> skip(kInputBlockSize);
            int64_t skipped = 0;
            while (skipped < press) {
                const int64_t got = reader_.read(skip.data(), std::min<int64_t>(kInputBlockSize, press - skipped));
                if (got <= 0) return false;
                skipped += got;
            }
            firstInputSample_ = skipped;
        } else {
            pad_ = -press;
            firstInputSample_ = press;
        }
        e.startButton();
        return true;
    }

    void feed(const int16_t* block) {
        receiver_.feed(block);
        afterBlock();
    }

    void afterBlock() {
        SSTVEngine& e = receiver_.engine();
        engineSamples_ += kInputBlockSize;
        // The line clock's origin, from the levels stored by the end of this block: the
        // block's last step was a counting step, and counting steps take one sample each.
        const int32_t state = e.receiver().decodeState();
        if (picture_ && !picture_->startKnown && e.receiver().sampCounter() > 0 &&
            (state == kDecodeReceiving || state == kDecodePictureComplete)) {
            const auto steps = std::llround(static_cast<double>(e.receiver().sampCounter()) * kSamplesPerLevel + e.receiver().decimPhase());
            picture_->startSample = firstInputSample_ + engineSamples_ - steps;
            picture_->startKnown = true;
        }
    }

    // Auto Save: runs inside SSTVDemod at the end of a picture.
    void savePicture() {
        SSTVEngine& e = receiver_.engine();
        const SSTVMode& mode = e.currentMode();
        if (options_.phase || options_.skew) {
            e.receiver().setUserAdjusted(); // the given phase and skew, not the automatic ones
            if (options_.phase) e.receiver().setSSTVOffset(offsetFromPhaseSlider(*options_.phase, mode.lineTime));
            e.repaintStoredPicture();
        }

        // The file names its recording and, when known, where in it the picture starts.
        const bool startKnown = picture_ && picture_->startKnown;
        const double start = startKnown ? static_cast<double>(picture_->startSample) / kSampleRateHz : 0.0;
        PictureInfo info = e.pictureInfo();
        info.source = input_;
        if (startKnown) info.startSeconds = start;

        QString path;
        bool ok = false;
        QString error;
        if (isFolderTarget(options_.output)) {
            const QString folder =
                options_.output.empty() ? QStringLiteral(".") : QFile::decodeName(QByteArray::fromStdString(options_.output));
            if (options_.nameByTime) {
                const SaveResult r = saveImage(e, folder, info);
                path = r.path;
                ok = r.ok;
                error = r.statusText;
            } else {
                const Published p = writeNewPng(canvasImage(e, mode.displayWidth, mode.displayHeight), info,
                                                pictureNameAfterRecording(folder, input_, picturesOfInput_ + 1, mode.name), 1);
                path = QFile::decodeName(QByteArray::fromStdString(p.path));
                ok = p.ok;
                error = QString::fromLocal8Bit(QByteArray::fromStdString(p.error));
            }
        } else if (run_.picturesWritten == 0 || isStreamTarget(options_.output)) {
            // The named file, or every picture into the named pipe or standard output.
            path = QFile::decodeName(QByteArray::fromStdString(options_.output));
            ok = writePngAtomically(canvasImage(e, mode.displayWidth, mode.displayHeight), info, path, &error);
        } else {
            const Published p = writeNewPng(canvasImage(e, mode.displayWidth, mode.displayHeight), info,
                                            QFile::decodeName(QByteArray::fromStdString(options_.output)), run_.nextNumber);
            path = QFile::decodeName(QByteArray::fromStdString(p.path));
            ok = p.ok;
            error = QString::fromLocal8Bit(QByteArray::fromStdString(p.error));
            if (ok) run_.nextNumber = p.number + 1;
        }
        if (progress_) progress_->clear();
        if (!ok) {
            report_.print(stderr, "corvilux: " + error.toLocal8Bit().toStdString() + "\n");
            run_.failed = true;
            return;
        }
        ++run_.picturesWritten;
        ++picturesOfInput_;

        const bool complete = !(picture_ && picture_->levelsAtEnd >= 0);
        // The picture's levels: a save held for the FSK ID runs after the receiver has moved on.
        const int64_t levels = complete ? e.receiver().oldSampCounter() : picture_->levelsAtEnd;
        const int rowsPerLine = lineLayout(mode.colorType).rowsPerLine;
        const int64_t lines = std::min<int64_t>(
            mode.numLines, static_cast<int64_t>(static_cast<double>(levels) * 0.5 / mode.lineTime) * rowsPerLine);
        const std::string file = path.toStdString();
        // With the pictures on standard output the descriptions go to standard error.
        FILE* report = options_.output == "-" ? stderr : stdout;
        if (options_.json) {
            const std::string call = info.callsign ? ",\"callsign\":" + jsonString(*info.callsign) : "";
            report_.print(report, formatted("{\"file\":%s,\"input\":%s,\"mode\":%s,\"vis\":%d,\"lines\":%lld,\"start\":%s,\"complete\":%s,\"offset_hz\":%s,\"snr_db\":%s%s%s}\n",
                        jsonString(file).c_str(), jsonString(input_).c_str(), jsonString(mode.name).c_str(),
                        e.visCode(), static_cast<long long>(lines), decimalText(start, 3).c_str(), complete ? "true" : "false",
                        jsonNumber(info.offsetHz).c_str(), jsonNumber(info.snrDb).c_str(), call.c_str(),
                        alignmentJson(e.receiver().measurements()).c_str()));
        } else {
            const std::string call = info.callsign ? ", FSK ID " + *info.callsign : "";
            report_.print(report, formatted("%s: %s (VIS %d), %lld lines from %.1f s%s%s -> %s\n", input_.c_str(), mode.name,
                        e.visCode(), static_cast<long long>(lines), start,
                        complete ? "" : " (cut short, completed with silence)", call.c_str(), file.c_str()));
        }
        picture_.reset();
    }

    struct Picture {
        bool startKnown = false;
        int64_t startSample = 0;  // input sample where the line clock starts (may precede the header's end)
        int64_t levelsAtEnd = -1; // levels stored when the input ended, or -1
    };

    const DecodeOptions& options_;
    RunState& run_;
    Report& report_;
    std::string input_;
    std::optional<Picture> picture_;
    HeadlessReceiver receiver_;
    AudioFileReader reader_;
    ProgressBar* progress_ = nullptr;
    int picturesOfInput_ = 0;      // pictures of this recording saved so far
    int64_t engineSamples_ = 0;    // samples handed to the receiver, silence included
    int64_t firstInputSample_ = 0; // input sample of the receiver's first sample (negative: zeros put in front)
    int64_t pad_ = 0;              // zeros still to put in front
};

// One recording through its own decoder. False when it could not be opened.
bool decodeOne(const DecodeOptions& options, RunState& run, Report& report, const std::string& input) {
    auto decoder = std::make_unique<Decoder>(options, run, report, input);
    if (!decoder->open()) return false;
    decoder->run();
    return true;
}

// The recordings decoded at once: -j, or one per core; one at a time when the pictures go
// to one named file or stream, whose numbering follows the order of the pictures.
size_t jobsFor(const DecodeOptions& options) {
    if (options.inputs.size() < 2 || !isFolderTarget(options.output)) return 1;
    const size_t wanted = options.jobs > 0 ? static_cast<size_t>(options.jobs)
                                           : std::max(1u, std::thread::hardware_concurrency());
    return std::min(wanted, options.inputs.size());
}

// The recordings' indices grouped by the name their pictures take (rec.wav and a/rec.flac
// both give rec-1-...), each group in the order given, the groups by their first recording.
// One group is decoded in order by one worker, so "-2" neighbours fall as in a run one
// recording after the other.
std::vector<std::vector<size_t>> recordingsBySameName(const std::vector<std::string>& inputs) {
    std::vector<std::vector<size_t>> groups;
    std::map<std::string, size_t> groupOfName;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto [at, added] = groupOfName.try_emplace(recordingStem(inputs[i]), groups.size());
        if (added) groups.emplace_back();
        groups[at->second].push_back(i);
    }
    return groups;
}

// Every recording, each by its own engine; reports in the order the recordings were given
// whatever order they finish in. run adds up the recordings' outcomes. False when one could
// not be opened.
bool decodeAll(const DecodeOptions& options, RunState& run) {
    const size_t jobs = jobsFor(options);
    bool allOpened = true;
    if (jobs == 1) {
        Report direct(false);
        for (const std::string& input : options.inputs) allOpened = decodeOne(options, run, direct, input) && allOpened;
        return allOpened;
    }

    struct Outcome {
        Report report{true};
        RunState run;
        bool opened = false;
        bool done = false;
    };
    std::vector<Outcome> outcomes(options.inputs.size());
    const std::vector<std::vector<size_t>> groups = recordingsBySameName(options.inputs);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t g; (g = next.fetch_add(1)) < groups.size();) {
            for (const size_t i : groups[g]) {
                Outcome& o = outcomes[i];
                o.opened = decodeOne(options, o.run, o.report, options.inputs[i]);
                const std::lock_guard<std::mutex> lock(mutex);
                o.done = true;
                finished.notify_all();
            }
        }
    };
    std::vector<std::thread> workers;
    for (size_t k = 0; k < std::min(jobs, groups.size()); ++k) workers.emplace_back(work);
    for (Outcome& o : outcomes) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&o] { return o.done; });
        }
        o.report.release();
        run.picturesWritten += o.run.picturesWritten;
        run.failed = run.failed || o.run.failed;
        allOpened = allOpened && o.opened;
    }
    for (std::thread& t : workers) t.join();
    return allOpened;
}

} // namespace

int runDecode(const Args& args) {
    bool help = false;
    const DecodeOptions options = parseDecodeOptions(args, &help);
    if (help) {
        printDecodeUsage();
        return 0;
    }
    RunState run;
    const bool badInput = !decodeAll(options, run);
    if (badInput || run.failed) return 2;
    if (run.picturesWritten == 0) {
        std::fprintf(stderr, "corvilux: no picture found\n");
        return 1;
    }
    return 0;
}

} // namespace corvilux::cli
