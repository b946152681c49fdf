// Station identification through the program: `encode --callsign --fsk-id` decodes to the
// callsign (clean and at 10 dB SNR) in the JSON and the PNG, and callsigns the IDs cannot
// send are refused before anything is written or keyed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/PngText.h"

namespace corvilux::test {
namespace {

namespace fs = std::filesystem;

std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::vector<int16_t> readWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    sf_read_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// White noise 10 dB below the recording's own power.
bool addNoise(const std::string& from, const std::string& to, double snrDb) {
    std::vector<int16_t> s = readWav(from);
    if (s.empty()) return false;
    double power = 0;
    for (const int16_t v : s) power += static_cast<double>(v) * v;
    const double rmsDbfs = 10 * std::log10(power / static_cast<double>(s.size())) - 20 * std::log10(32767.0);
    std::vector<int16_t> noise(s.size());
    NoiseSource(NoiseKind::White, rmsDbfs - snrDb, 12).fill(noise.data(), noise.size());
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(std::clamp(s[i] + noise[i], -32768, 32767));
    return writeAudio(to, s, 44100, SF_FORMAT_WAV);
}

TEST(StationIdProgram, EncodedFskIdDecodesToTheCallsign) {
    TempDir dir;
    QImage card(320, 256, QImage::Format_RGB32);
    card.fill(QColor(90, 160, 220));
    ASSERT_TRUE(card.save(QString::fromStdString(dir.file("card.png"))));
    struct Case {
        const char* mode;
        std::vector<std::string> ids;
        double snrDb; // 0: as encoded
    } cases[] = {
        {"r36", {"--fsk-id"}, 0},
        {"r36", {"--fsk-id", "--cw-id"}, 10},
        {"bw8", {"--cw-id", "--fsk-id", "--cw-wpm", "25"}, 10},
        {"m2", {"--fsk-id"}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.snrDb));
        std::vector<std::string> args = {"encode", "card.png", "-m", c.mode, "-o", "id.wav", "--callsign", "n0call"};
        args.insert(args.end(), c.ids.begin(), c.ids.end());
        const RunResult encoded = runCorvilux(args, dir, inFolder(dir.path()));
        ASSERT_EQ(encoded.status, 0) << describe(encoded);
        std::string input = "id.wav";
        if (c.snrDb > 0) {
            ASSERT_TRUE(addNoise(dir.file("id.wav"), dir.file("noisy.wav"), c.snrDb));
            input = "noisy.wav";
        }
        fs::remove(dir.file("id.png"));
        const RunResult decoded = runCorvilux({"decode", input, "-o", "id.png", "--json"}, dir, inFolder(dir.path()));
        ASSERT_EQ(decoded.status, 0) << describe(decoded);
        EXPECT_EQ(jsonField(decoded.out, "callsign"), "N0CALL") << decoded.out;
        EXPECT_EQ(jsonField(decoded.out, "complete"), "true") << decoded.out;
        const auto chunks = pngText(dir.file("id.png"));
        ASSERT_EQ(chunks.count("Callsign"), 1u);
        EXPECT_EQ(chunks.at("Callsign"), "N0CALL");

        // The reading switched off: the same picture, no callsign.
        const RunResult off = runCorvilux({"decode", input, "-o", "off.png", "--json", "--no-fsk-id"}, dir, inFolder(dir.path()));
        ASSERT_EQ(off.status, 0) << describe(off);
        EXPECT_FALSE(jsonField(off.out, "callsign")) << off.out;
        EXPECT_EQ(pngText(dir.file("off.png")).count("Callsign"), 0u);
        fs::remove(dir.file("off.png"));
    }
}

// Refused before the sound file is opened or the PTT keyed (the serial port named does not
// exist, so keying it would be the error reported instead).
TEST(StationIdProgram, CallsignsTheIdsCannotSendAreRefused) {
    TempDir dir;
    QImage card(320, 256, QImage::Format_RGB32);
    card.fill(Qt::gray);
    ASSERT_TRUE(card.save(QString::fromStdString(dir.file("card.png"))));
    struct Case {
        std::vector<std::string> id;
        const char* message;
    } cases[] = {
        {{"--callsign", "N0CALL!", "--fsk-id"}, "--callsign: the callsign 'N0CALL!' has '!', which the FSK and CW IDs cannot send"},
        {{"--callsign", "N0 CALL", "--cw-id"}, "has a space"},
        {{"--callsign", "", "--fsk-id"}, "--callsign: the callsign is empty"},
        {{"--callsign", "VE3/N0CALL/PP", "--cw-id"}, "is longer than 12 characters"},
        {{"--callsign", "DL\xc3\xa4" "BC", "--fsk-id"}, "has a character 195"},
        {{"--fsk-id"}, "give it with --callsign CALL"},
        {{"--callsign", "N0CALL", "--cw-id", "--cw-wpm", "100"}, "--cw-wpm: 100 is out of range"},
        {{"--callsign", "N0CALL", "--cw-id", "--cw-tone", "50"}, "--cw-tone: 50 is out of range"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"encode", "transmit"}) {
            std::vector<std::string> args = {command, "card.png", "-m", "bw8"};
            if (std::string(command) == "encode") args.insert(args.end(), {"-o", "bad.wav"});
            else args.insert(args.end(), {"--ptt", "rts:" + dir.file("no-such-port"), "--save-loopback", "bad.png"});
            args.insert(args.end(), c.id.begin(), c.id.end());
            const RunResult r = runCorvilux(args, dir, inFolder(dir.path()));
            SCOPED_TRACE(std::string(command) + " " + c.message);
            EXPECT_EQ(r.status, 2) << describe(r);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_FALSE(fs::exists(dir.file("bad.wav")));
            EXPECT_FALSE(fs::exists(dir.file("bad.png")));
        }
    }
}

} // namespace
} // namespace corvilux::test
