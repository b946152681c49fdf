// Audio files for the command-line tool: reading back bit-exact at 44100 Hz mono, resampled
// lengths, mixdown, raw streams split anywhere, and WAV writing that leaves nothing behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "cli/CliSupport.h"
#include "platform/audio/AudioFile.h"

namespace corvilux::test {
namespace {

std::vector<int16_t> readAll(AudioFileReader& reader, int64_t chunk) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(static_cast<size_t>(chunk));
    for (int64_t n; (n = reader.read(buf.data(), chunk)) > 0;) out.insert(out.end(), buf.begin(), buf.begin() + n);
    return out;
}

std::vector<int16_t> noise(size_t n) {
    std::vector<int16_t> v(n);
    uint32_t x = 2463534242u;
    for (int16_t& s : v) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        s = static_cast<int16_t>(x >> 16);
    }
    v[0] = -32768;
    v[1] = 32767;
    return v;
}

TEST(AudioFile, WavAt44100MonoReadsBackBitExactInAnyChunkSize) {
    TempDir dir;
    const std::vector<int16_t> samples = noise(100001);
    std::string error;
    ASSERT_TRUE(writeWav16Mono(dir.file("n.wav"), samples.data(), static_cast<int64_t>(samples.size()), 44100, &error))
        << error;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"n.wav"}); // no temporary left
    for (const int64_t chunk : {1, 997, 9912, 200000}) {
        AudioFileReader reader;
        ASSERT_TRUE(reader.open(dir.file("n.wav"), &error)) << error;
        EXPECT_EQ(reader.sourceRate(), 44100);
        EXPECT_NEAR(reader.durationSeconds(), 100001 / 44100.0, 1e-9);
        EXPECT_EQ(readAll(reader, chunk), samples) << "chunk " << chunk;
    }
}

// Wider sample formats go through the general path and still give the same samples.
TEST(AudioFile, WiderSampleFormatsOfSixteenBitAudioReadBackBitExact) {
    TempDir dir;
    const std::vector<int16_t> samples = noise(30001);
    std::vector<float> scaled(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] / 32768.0f;
    for (const int subformat : {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT}) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | subformat;
        SNDFILE* f = sf_open(dir.file("w.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_float(f, scaled.data(), static_cast<sf_count_t>(scaled.size()));
        sf_close(f);
        AudioFileReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(dir.file("w.wav"), &error)) << error;
        EXPECT_EQ(readAll(reader, 4096), samples) << "subformat " << subformat;
    }
}

TEST(AudioFile, OtherRatesAreResampledToTheExactLengthAndChannelsMixedDown) {
    TempDir dir;
    // 2 s of a 1200 Hz tone at 48000 Hz on the left, its opposite at half level on the right.
    std::vector<int16_t> tone(96000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1200 * i / 48000.0)));
    std::vector<int16_t> frames(2 * tone.size());
    for (size_t i = 0; i < tone.size(); ++i) {
        frames[2 * i] = tone[i];
        frames[2 * i + 1] = static_cast<int16_t>(-tone[i] / 2);
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(dir.file("s.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, frames.data(), static_cast<sf_count_t>(tone.size()));
    sf_close(f);

    AudioFileReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(dir.file("s.wav"), &error)) << error;
    EXPECT_EQ(reader.sourceChannels(), 2);
    const std::vector<int16_t> out = readAll(reader, 3000);
    ASSERT_EQ(out.size(), 88200u);
    // (x - x/2) / 2 = x/4: a 4000 amplitude tone, still at 1200 Hz after resampling.
    double err = 0, power = 0;
    for (size_t i = 2000; i < out.size() - 2000; ++i) {
        const double expected = 4000 * std::sin(2 * M_PI * 1200 * i / 44100.0);
        err += (out[i] - expected) * (out[i] - expected);
        power += expected * expected;
    }
    EXPECT_GT(10 * std::log10(power / err), 40.0);
}

TEST(AudioFile, RawStreamPassesSamplesSplitAcrossReads) {
    const std::vector<int16_t> samples = noise(5001);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        const size_t total = samples.size() * 2;
        // Pieces of odd sizes, so samples are split between reads.
        for (size_t at = 0, piece = 1; at < total; at += piece, piece = piece * 3 % 1001 + 1) {
            const size_t n = std::min(piece, total - at);
            EXPECT_EQ(write(fds[1], bytes + at, n), static_cast<ssize_t>(n));
        }
        close(fds[1]);
    });
    AudioFileReader reader;
    std::string error;
    ASSERT_TRUE(reader.openRawStream(fds[0], 44100, &error)) << error;
    EXPECT_EQ(readAll(reader, 9912), samples);
    writer.join();
    close(fds[0]);

    EXPECT_FALSE(reader.openRawStream(0, 10, &error));
    EXPECT_NE(error.find("sample rate"), std::string::npos) << error;
}

TEST(AudioFile, FailedWavWriteNamesThePathAndLeavesNoFile) {
    TempDir dir;
    const int16_t one = 1;
    std::string error;
    EXPECT_FALSE(writeWav16Mono(dir.file("missing/x.wav"), &one, 1, 44100, &error));
    EXPECT_NE(error.find("missing/x.wav"), std::string::npos) << error;
    EXPECT_TRUE(dir.entries().empty());
}

} // namespace
} // namespace corvilux::test
