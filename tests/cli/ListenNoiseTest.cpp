// Ten minutes of noise through listen on a private sound server give no picture: white and
// 300..2800 Hz noise in turns of a minute, at -30 to -6 dBFS. It plays in real time, so it
// has a test program of its own with a longer time limit; CORVILUX_LISTEN_NOISE_MINUTES sets
// another length.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/CliSupport.h"
#include "support/Noise.h"
#include "support/PulseServer.h"

namespace corvilux::test {
namespace {

class ListenNoise : public PulseServerTest {};

TEST_F(ListenNoise, TenMinutesOfNoiseGiveNoPicture) {
    const char* env = std::getenv("CORVILUX_LISTEN_NOISE_MINUTES");
    const int minutes = env ? std::max(1, std::atoi(env)) : 10;
    TempDir dir;
    std::vector<int16_t> noise(static_cast<size_t>(minutes) * 60 * 44100);
    const double levels[] = {-30, -24, -18, -12, -6};
    for (int m = 0; m < minutes; ++m)
        NoiseSource(m % 2 == 0 ? NoiseKind::White : NoiseKind::Band300To2800, levels[m % 5], static_cast<uint64_t>(m + 41))
            .fill(noise.data() + static_cast<size_t>(m) * 60 * 44100, 60 * 44100);
    ASSERT_TRUE(writeAudio(dir.file("noise.wav"), noise, 44100, SF_FORMAT_WAV));

    const std::string out = dir.file("listen.out"), err = dir.file("listen.err"), pictures = dir.file("pictures");
    Child listener;
    ASSERT_TRUE(listener.start({"listen", "--device", "radio_in", "--out", pictures}, out, err));
    ASSERT_TRUE(waitForListening(out)) << readText(err);
    std::string error;
    ASSERT_TRUE(playIntoSink(dir.file("noise.wav"), &error, (minutes * 60 + 60) * 1000)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    listener.signal(SIGINT);
    EXPECT_EQ(listener.wait(20000), 0) << readText(err);

    const std::string text = readText(out);
    std::printf("%d minutes of noise through listen: %s\n", minutes,
                text.find("Getting Picture") == std::string::npos ? "no picture begun" : "a picture begun");
    EXPECT_EQ(text.find("Mode: SSTV Decode: Getting Picture"), std::string::npos) << text;
    EXPECT_EQ(savedPictures(pictures).size(), 0u);
}

} // namespace
} // namespace corvilux::test
