// A small SSTV signal generator for tests: header and lines as phase-continuous tones,
// placed on the receiver's line clock.
#include "support/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvilux::test {
namespace {

constexpr double kRate = 44100.0; // the receiver's rate: its delays are counted in these samples

// VIS header, in samples at 44100 Hz: 300 ms leader, 10 ms break, 300 ms leader, 30 ms bits.
constexpr int64_t kLeaderSamples = 13230;
constexpr int64_t kBreakSamples = 441;
constexpr int64_t kBitSamples = 1323;
constexpr int64_t kStartBitEnd = 2 * kLeaderSamples + kBreakSamples + kBitSamples; // after the lead-in

// From the end of the start bit to the sample at which the receiver has read its sixteen
// bit periods: the first analysis that hears a data bit (244 samples in, given the lead-in's
// alignment with the 49-sample analysis grid) plus 431 analyses of 49 samples.
constexpr int64_t kHeaderReadAfterStartBit = 244 + 431 * 49;

// After the header is read the receiver inserts this many zero samples ahead of the input.
constexpr int64_t kInsertedSilence = 95000;

constexpr double kSyncHz = 1200, kBlackHz = 1500, kLeaderHz = 1900, kWhiteHz = 2300, kOneHz = 1100, kZeroHz = 1300;
constexpr double kSilent = -1;

// The test card's band of saturated colours.
constexpr uint8_t kBand[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 220}, {230, 230, 230}};

double levelHz(double level) { return 1500.0 + std::clamp(level, 0.0, 255.0) * (800.0 / 255.0); }

struct Yuv {
    double y, cr, cb;
};

// Full-range luminance with scaled colour differences (Robot, MP, MR).
Yuv robotYuv(const uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return {y, 128 + 0.713 * (r - y), 128 + 0.564 * (b - y)};
}

// ITU-R BT.601 studio range (PD).
Yuv studioYuv(const uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    return {16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256, 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256,
            128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256};
}

struct Event {
    double seconds;
    double hz; // kSilent for no signal
};

// A tone that holds from start to end whatever the events say meanwhile.
struct Window {
    double start, end, hz; // seconds
};

class Layout {
public:
    std::vector<Event> events;
    std::vector<Window> windows;

    // A window ms after the line's start.
    void over(double startMs, double endMs, double hz) { windows.push_back({startMs / 1000.0, endMs / 1000.0, hz}); }

    // An event ms after the line's start (seconds from the line's start until placed).
    void at(double ms, double hz) { events.push_back({ms / 1000.0, hz}); }
    void absolute(double seconds, double hz) { events.push_back({seconds, hz}); }

    // width pixels of pixelMs each from startMs, values from level(j).
    template <class Level>
    void scan(double startMs, double pixelMs, int width, Level level) {
        for (int j = 0; j < width; ++j) at(startMs + j * pixelMs, levelHz(level(j)));
    }
};

// Published line layouts of the receive-only families, in ms: what a sender puts on the
// air, kept apart from the mode table so that a wrong table entry shows in the decode.
struct PublishedLayout {
    int32_t vis;
    double sync;  // line sync pulse at 1200 Hz
    double porch; // then black (1500 Hz) until the first scan
    double scan;  // one scan: a colour (SC-2), a luminance (MP, MR), each of the four (PD)
    double gap;   // black between the scans (MR)
};

constexpr PublishedLayout kPublished[] = {
    {55, 5.5225, 0.5, 235.0, 0},   {59, 5.5225, 0.5, 78.125, 0},  {63, 5.5225, 0.5, 156.5, 0},
    {93, 20, 2.08, 91.52, 0},      {94, 20, 2.08, 228.8, 0},      {95, 20, 2.08, 121.6, 0},
    {96, 20, 2.08, 183.04, 0},     {97, 20, 2.08, 244.48, 0},     {98, 20, 2.08, 195.584, 0},
    {99, 20, 2.08, 170.24, 0},     {130, 9, 1, 140, 0},           {131, 9, 1, 223, 0},
    {132, 9, 1, 270, 0},           {133, 9, 1, 340, 0},           {134, 9, 1, 138, 0.1},
    {135, 9, 1, 171, 0.1},         {136, 9, 1, 220, 0.1},         {137, 9, 1, 269, 0.1},
    {138, 9, 1, 337, 0.1},
};

// Published Robot colour lines, in ms: sync, porch (black), Y, then for each colour difference
// a separator (black before R-Y, white before B-Y) and a porch at 1900 Hz. Robot 36C sends
// one difference a line, R-Y on even lines; Robot 72C both.
struct PublishedRobot {
    int32_t vis;
    double sync, porch, luma, separator, chromaPorch, chroma;
    bool bothDifferences;
    int lines;
};

constexpr PublishedRobot kPublishedRobot[] = {
    {8, 9, 3, 88, 4.5, 1.5, 44, false, 240},
    {12, 9, 3, 138, 4.5, 1.5, 69, true, 240},
};

const PublishedRobot* publishedRobot(int32_t vis) {
    for (const PublishedRobot& p : kPublishedRobot)
        if (p.vis == vis) return &p;
    return nullptr;
}

const PublishedLayout* publishedLayout(int32_t vis) {
    for (const PublishedLayout& p : kPublished)
        if (p.vis == vis) return &p;
    return nullptr;
}

int visWord(int32_t code) {
    switch (code) {
    case 130: return 0x2523;
    case 131: return 0x2923;
    case 132: return 0x2A23;
    case 133: return 0x2C23;
    case 134: return 0x4523;
    case 135: return 0x4623;
    case 136: return 0x4923;
    case 137: return 0x4A23;
    case 138: return 0x4C23;
    default: return -1;
    }
}

// One transmitted line (a pair of rows for PD and MP), timed from the line's start.
void layOutLine(Layout& L, const SSTVMode& m, const PublishedLayout* pub, const RgbPicture& pic, int line,
                bool publishedSyncs) {
    const int w = m.pixelsPerLine;
    const double lt = m.lineTime, sync = m.syncTime;
    auto px = [&](int x, int y) { return pic.at(x, y); };
    using enum ColorType;
    switch (m.colorType) {
    case Monochrome: { // the receiver samples the whole line, sync included
        if (publishedSyncs) { // the scan after the sync
            L.at(0, kSyncHz);
            L.scan(sync, (lt - sync) / w, w, [&](int j) { return robotYuv(px(j, line)).y; });
            break;
        }
        const double pixelMs = lt / w;
        L.at(0, kSyncHz);
        const int covered = static_cast<int>(sync / pixelMs); // pixel under the end of the sync
        auto luma = [&](int j) { return robotYuv(px(j, line)).y; };
        L.at(sync, levelHz(luma(covered)));
        for (int j = covered + 1; j < w; ++j) L.at(j * pixelMs, levelHz(luma(j)));
        break;
    }
    case MartinRGB:
    case ScottieRGB: { // sequential RGB: green, blue, red
        const double pixelMs = (lt - sync) / w / 3;
        if (m.colorType == ScottieRGB && publishedSyncs) {
            // Scottie: sync and 1.5 ms of black before red, over the end of the blue scan
            L.over(m.timeA - 1.5 - sync, m.timeA - 1.5, kSyncHz);
            L.over(m.timeA - 1.5, m.timeA, kBlackHz);
        } else if (m.colorType == ScottieRGB) {
            L.at(m.timeA - sync, kSyncHz); // Scottie: the sync comes just before the red scan
        } else {
            L.at(0, kSyncHz);
            L.at(sync, kBlackHz);
        }
        struct Scan {
            double start;
            int channel;
        };
        Scan scans[3] = {{m.timeA, 0}, {m.timeC, 1}, {m.timeB, 2}};
        std::sort(std::begin(scans), std::end(scans), [](const Scan& a, const Scan& b) { return a.start < b.start; });
        for (const Scan& s : scans) L.scan(s.start, pixelMs, w, [&](int j) { return px(j, line)[s.channel]; });
        break;
    }
    case SC2RGB: { // SC-2: sync, porch, then red, green and blue scans
        L.at(0, kSyncHz);
        L.at(pub->sync, kBlackHz);
        const double first = pub->sync + pub->porch, pixelMs = pub->scan / w;
        for (int c = 0; c < 3; ++c) L.scan(first + c * pub->scan, pixelMs, w, [&](int j) { return px(j, line)[c]; });
        break;
    }
    case RobotAlternating: { // Y, then R-Y on even lines and B-Y on odd lines
        L.at(lt - sync, kSyncHz);
        L.scan(m.timeA, 0.28125, w, [&](int j) { return robotYuv(px(j, line)).y; });
        L.at(m.timeA + 0.28125 * w, kBlackHz);
        const bool even = line % 2 == 0;
        L.scan(m.timeB, 0.140625, w, [&](int j) {
            const Yuv c = robotYuv(px(j, line));
            return even ? c.cr : c.cb;
        });
        break;
    }
    case Robot72:
    case Robot24: { // Y, R-Y, B-Y on every line
        const double yMs = m.colorType == Robot72 ? 0.43125 : 0.575;
        L.at(lt - sync, kSyncHz);
        L.scan(m.timeA, yMs, w, [&](int j) { return robotYuv(px(j, line)).y; });
        L.at(m.timeA + yMs * w, kBlackHz);
        L.scan(m.timeB, yMs / 2, w, [&](int j) { return robotYuv(px(j, line)).cr; });
        L.scan(m.timeC, yMs / 2, w, [&](int j) { return robotYuv(px(j, line)).cb; });
        break;
    }
    case MPPairs:
    case PDPairs: { // two rows per line: Y of the even row, R-Y, B-Y, Y of the odd row
        const int row = 2 * line;
        const bool pd = m.colorType == PDPairs;
        const double scanMs = pub->scan, pixelMs = scanMs / w;
        // PD lines open with their sync and porch; the receiver's MP line starts at the
        // first scan, so the sync and porch at its end open the next line.
        const double first = pd ? pub->sync + pub->porch : 0.0;
        auto yuv = [&](int j, int y) { return pd ? studioYuv(px(j, y)) : robotYuv(px(j, y)); };
        if (pd) {
            L.at(0, kSyncHz);
            L.at(pub->sync, kBlackHz);
        }
        L.scan(first, pixelMs, w, [&](int j) { return yuv(j, row).y; });
        L.scan(first + scanMs, pixelMs, w, [&](int j) { return (yuv(j, row).cr + yuv(j, row + 1).cr) / 2; });
        L.scan(first + 2 * scanMs, pixelMs, w, [&](int j) { return (yuv(j, row).cb + yuv(j, row + 1).cb) / 2; });
        L.scan(first + 3 * scanMs, pixelMs, w, [&](int j) { return yuv(j, row + 1).y; });
        if (!pd) {
            L.at(lt - pub->sync - pub->porch, kSyncHz);
            L.at(lt - pub->porch, kBlackHz);
        }
        break;
    }
    case MR: { // MR: Y, then R-Y and B-Y of half its length, a short gap after each scan;
              // the line starts at Y, its end holds the next line's sync and porch
        const double y = pub->scan, c = pub->scan / 2, gap = pub->gap;
        L.scan(0, y / w, w, [&](int j) { return robotYuv(px(j, line)).y; });
        L.at(y, kBlackHz);
        L.scan(y + gap, c / w, w, [&](int j) { return robotYuv(px(j, line)).cr; });
        L.at(y + gap + c, kBlackHz);
        L.scan(y + c + 2 * gap, c / w, w, [&](int j) { return robotYuv(px(j, line)).cb; });
        L.at(y + 2 * c + 2 * gap, kBlackHz);
        L.at(lt - pub->sync - pub->porch, kSyncHz);
        L.at(lt - pub->porch, kBlackHz);
        break;
    }
    default: break;
    }
}

// What a sender puts between the stop bit and the start of the receiver's first line (ms):
// a sync of syncMs, then black until lineMs.
struct Opening {
    double syncMs = 0, lineMs = 0;
};

constexpr double kSamplesPerMsAt44k = kRate / 1000.0;

Opening openingOf(const SSTVMode& m, const PublishedLayout* pub, bool publishedRobotLines) {
    using enum ColorType;
    if (publishedRobotLines) return {}; // those lines open with their own sync
    switch (m.colorType) {
    case ScottieRGB: return {9, 9};
    case RobotAlternating:
    case Robot72:
    case Robot24: return {m.syncTime, m.syncTime};
    case MPPairs:
    case MR: return {pub->sync, pub->sync + pub->porch};
    default: return {};
    }
}

void layOutPublishedRobotLine(Layout& L, const PublishedRobot& p, const RgbPicture& pic, int line) {
    const int w = pic.width;
    L.at(0, kSyncHz);
    L.at(p.sync, kBlackHz);
    double t = p.sync + p.porch;
    L.scan(t, p.luma / w, w, [&](int j) { return robotYuv(pic.at(j, line)).y; });
    t += p.luma;
    const bool even = line % 2 == 0;
    auto difference = [&](bool red) {
        L.at(t, red ? kBlackHz : kWhiteHz);
        L.at(t + p.separator, kLeaderHz);
        t += p.separator + p.chromaPorch;
        L.scan(t, p.chroma / w, w, [&](int j) {
            const Yuv c = robotYuv(pic.at(j, line));
            return red ? c.cr : c.cb;
        });
        t += p.chroma;
    };
    if (p.bothDifferences) {
        difference(true);
        difference(false);
    } else {
        difference(even);
    }
}

} // namespace

RgbPicture testCard(int width, int height) {
    RgbPicture pic(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = width > 1 ? double(x) / (width - 1) : 0, fy = height > 1 ? double(y) / (height - 1) : 0;
            uint8_t* p = pic.at(x, y);
            p[0] = static_cast<uint8_t>(std::lround(30 + 200 * fx));
            p[1] = static_cast<uint8_t>(std::lround(30 + 200 * fy));
            p[2] = static_cast<uint8_t>(std::lround(128 + 90 * std::sin(2 * std::numbers::pi * (fx + 0.5 * fy))));
            if (fy > 0.4 && fy < 0.6) { // a band of saturated colours, each a quarter of the width
                const int k = std::min(3, static_cast<int>(fx * 4));
                std::copy_n(kBand[k], 3, p);
            }
        }
    }
    return pic;
}

TestSignal makeTestSignal(const SSTVModeTable& sstvModes, int32_t visCode, const RgbPicture& picture,
                          const TestSignalOptions& options) {
    TestSignal out;
    if (visCode < 0 || visCode >= kModeSlots) return out;
    const SSTVMode& m = sstvModes[static_cast<size_t>(visCode)];
    const PublishedRobot* robot = options.publishedTiming ? publishedRobot(visCode) : nullptr;
    const int rows = robot ? robot->lines : m.numLines;
    if (m.name[0] == '\0' || picture.width != m.pixelsPerLine || picture.height != rows) return out;

    const bool receiveOnlyFamily = m.colorType == ColorType::MPPairs || m.colorType == ColorType::MR ||
                                   m.colorType == ColorType::PDPairs || m.colorType == ColorType::SC2RGB;
    const PublishedLayout* published = publishedLayout(visCode);
    if (receiveOnlyFamily && published == nullptr) return out;

    const int rowsPerLine = (m.colorType == ColorType::MPPairs || m.colorType == ColorType::PDPairs) ? 2 : 1;
    int lines = rows / rowsPerLine;
    if (options.transmittedLines >= 0) lines = std::min(lines, options.transmittedLines);

    Layout L;
    const int64_t lead = options.leadInSamples;
    L.absolute(0, kSilent);
    double headerEnd = 0;  // seconds; nothing of the picture may come earlier
    int64_t pictureStart = lead; // samples at 44100 Hz
    if (options.visHeader) {
        const int word = visCode > 127 ? visWord(visCode) : visCode;
        if (word < 0) return out;
        const int bits = visCode > 127 ? 16 : 8;
        const HeaderFault fault = bits == 8 || options.headerFault == HeaderFault::NoLeader ? options.headerFault : HeaderFault::None;
        const double leaderHz = fault == HeaderFault::NoLeader ? kSilent : kLeaderHz;
        int64_t t = lead;
        L.absolute(t / kRate, leaderHz);
        L.absolute((t += kLeaderSamples) / kRate, fault == HeaderFault::NoLeader ? kSilent : kSyncHz);
        L.absolute((t += kBreakSamples) / kRate, leaderHz);
        L.absolute((t += kLeaderSamples) / kRate, kSyncHz); // start bit
        t += kBitSamples;
        int parity = 0;
        for (int i = 0; i < bits; ++i) {
            int bit = (word >> i) & 1;
            if (bits == 8 && i == 7) { // even parity over the seven data bits
                bit = fault == HeaderFault::ZeroParity ? 0 : fault == HeaderFault::OddParity ? parity ^ 1 : parity;
            }
            parity ^= bit;
            L.absolute(t / kRate, bit ? kOneHz : kZeroHz);
            t += kBitSamples;
        }
        L.absolute(t / kRate, fault == HeaderFault::NoStopBit ? kBlackHz : kSyncHz); // stop bit
        t += kBitSamples;
        L.absolute(t / kRate, kBlackHz);
        headerEnd = t / kRate;

        // The receiver's line clock: header read, its wait, the picture's start and start
        // delay, all counted in steps of which the first 95000 take inserted zeros.
        const int64_t headerRead = lead + kStartBitEnd + kHeaderReadAfterStartBit;
        const int64_t waitSamples = static_cast<int64_t>(m.lineTime * -44.1 + 10584.0);
        const int64_t firstCountingStep = std::max<int64_t>(0, -waitSamples) + m.startDelay + 3;
        pictureStart = headerRead + firstCountingStep - kInsertedSilence;
        if (options.publishedTiming) {
            // A sender's first line follows the stop bit. Where the receiver's line opens
            // after its sync (Robot, MP, MR) that sync goes first, and Scottie opens with a
            // single sync before its first line.
            const Opening o = openingOf(m, published, robot != nullptr);
            if (o.syncMs > 0) L.over(headerEnd * 1000, headerEnd * 1000 + o.syncMs, kSyncHz);
            pictureStart = t + static_cast<int64_t>(std::lround(o.lineMs * kSamplesPerMsAt44k));
            if (o.lineMs > o.syncMs) L.absolute(headerEnd + o.syncMs / 1000.0, kBlackHz);
        }
    }
    out.pictureStartSeconds = pictureStart / kRate;

    out.firstRow = -1;
    double endSeconds = headerEnd;
    for (int line = 0; line < lines; ++line) {
        Layout one;
        if (robot) {
            layOutPublishedRobotLine(one, *robot, picture, line);
        } else {
            layOutLine(one, m, published, picture, line, options.publishedSyncs);
        }
        // Times within the picture run at the sender's clock.
        const double lineStart = line * m.lineTime / 1000.0;
        for (Event& ev : one.events) ev.seconds = out.pictureStartSeconds + (lineStart + ev.seconds) * options.clockFactor;
        const double earliest =
            std::min_element(one.events.begin(), one.events.end(), [](const Event& a, const Event& b) {
                return a.seconds < b.seconds;
            })->seconds;
        if (earliest < headerEnd) continue; // would overlap the header
        if (out.firstRow < 0) out.firstRow = line * rowsPerLine;
        L.events.insert(L.events.end(), one.events.begin(), one.events.end());
        for (Window& w : one.windows) {
            w.start = out.pictureStartSeconds + (lineStart + w.start) * options.clockFactor;
            w.end = out.pictureStartSeconds + (lineStart + w.end) * options.clockFactor;
            if (w.start >= headerEnd) L.windows.push_back(w);
        }
        endSeconds = out.pictureStartSeconds + (lineStart + m.lineTime / 1000.0) * options.clockFactor;
    }
    if (out.firstRow < 0) out.firstRow = lines * rowsPerLine;
    out.endRow = lines * rowsPerLine;
    if (!options.fskId.empty()) {
        std::vector<int> words = {0x20, 0x2A};
        int check = 0;
        for (const char c : options.fskId) {
            words.push_back((c - 0x20) & 0x3F);
            check ^= words.back();
        }
        words.push_back(0x01);
        words.push_back(options.fskIdBadChecksum ? check ^ 0x3F : check);
        for (const int w : words) {
            for (int bit = 0; bit < 6; ++bit) {
                L.absolute(endSeconds, ((w >> bit) & 1) != 0 ? 1900.0 : 2100.0);
                endSeconds += 0.022;
            }
        }
    }
    L.absolute(endSeconds, kSilent);
    out.firstColumn = m.colorType == ColorType::Monochrome && !options.publishedSyncs ? static_cast<int>(m.syncTime / (m.lineTime / m.pixelsPerLine)) + 2 : 0;
    const bool margin = m.colorType != ColorType::Monochrome && m.colorType != ColorType::MPPairs && m.colorType != ColorType::MR;
    out.endColumn = m.pixelsPerLine - (margin ? m.rightMargin : 0);

    // Later events win at equal times: a scan running over is cut short by what follows.
    std::stable_sort(L.events.begin(), L.events.end(),
                     [](const Event& a, const Event& b) { return a.seconds < b.seconds; });

    const double rate = options.sampleRate;
    const double trailing = options.trailingSeconds >= 0 ? options.trailingSeconds : 5 * m.lineTime / 1000.0 + 0.5;
    const auto total = static_cast<int64_t>(std::ceil((endSeconds + trailing) * rate));
    out.samples.resize(static_cast<size_t>(total));
    std::sort(L.windows.begin(), L.windows.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
    double phase = 0;
    size_t e = 0, w = 0;
    for (int64_t n = 0; n < total; ++n) {
        const double t = n / rate;
        while (e + 1 < L.events.size() && L.events[e + 1].seconds <= t) ++e;
        while (w < L.windows.size() && L.windows[w].end <= t) ++w;
        const bool inWindow = w < L.windows.size() && L.windows[w].start <= t;
        const double hz = inWindow ? L.windows[w].hz : L.events[e].hz;
        if (hz == kSilent) {
            out.samples[static_cast<size_t>(n)] = 0;
            continue;
        }
        phase += 2 * std::numbers::pi * (hz + options.frequencyOffsetHz) / rate;
        if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
        out.samples[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(options.amplitude * std::sin(phase)));
    }
    return out;
}

SSTVModeTable filledModeTable() {
    SSTVModeTable table{};
    CreateSSTVModes(table);
    return table;
}

} // namespace corvilux::test
