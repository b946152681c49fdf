// Helpers of the command-line tests: temporary folders, running the corvilux binary,
// audio files of test signals, and comparing decoded pictures with their source.
#pragma once

#include <QImage>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestSignal.h"

namespace corvilux::test {

struct RunResult {
    int status = -1; // exit status; -1 when it did not end in time or died by a signal
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;       // empty: the test's own
    std::string stdinFile; // empty: /dev/null
    bool stdinClosed = false; // standard input closed, as `<&-` leaves it
    int timeoutMs = 300000;
};
RunOptions inFolder(const std::string& cwd);
RunOptions withStdin(const std::string& file);
RunOptions withStdinClosed();
RunOptions withTimeout(int timeoutMs);

// Runs the corvilux binary with args; stdout and stderr are captured through files in dir.
RunResult runCorvilux(const std::vector<std::string>& args, const TempDir& dir, const RunOptions& options = {});

// A corvilux process left running (listen), stopped with a signal.
class Child {
public:
    Child() = default;
    ~Child(); // kills it if still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool start(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile);
    void signal(int sig);
    // Exit status, or -1 when it has not ended within timeoutMs.
    int wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
// Waits until a listen writing its standard output to outFile waits for a header, then
// 2.5 s more: capture hands over nothing at first. False when it never said so.
bool waitForListening(const std::string& outFile, int timeoutMs = 20000);
// The last progress line's line number in listen's output, or -1.
int lastProgressLine(const std::string& out);
// The saved pictures (isPictureName) in folder, full paths in name order; none for a missing folder.
std::vector<std::string> savedPictures(const std::string& folder);

// 16-bit audio through libsndfile: format is SF_FORMAT_WAV or SF_FORMAT_FLAC; frames
// interleave `channels` copies of the samples, the later channels at half level.
bool writeAudio(const std::string& path, const std::vector<int16_t>& samples, int rate, int format, int channels = 1);
bool writeRaw(const std::string& path, const std::vector<int16_t>& samples);

// PSNR in dB of a decoded picture against the source over rows [r0, r1) and columns
// [c0, c1); luminance compares grey values (monochrome modes), otherwise all three channels.
double psnr(const QImage& decoded, const RgbPicture& source, int r0, int r1, int c0, int c1, bool luminance);
double psnr(const QImage& decoded, const RgbPicture& source, const TestSignal& signal, bool luminance);

// Saved picture names: SSTV-DDMonYYYY-HHMMSS.png, with an optional "-N" before ".png".
bool isPictureName(const std::string& name);
std::vector<std::string> pictureNames(const TempDir& dir);

// The value of "key" in a one-line JSON object of the decoder: string, number or boolean as text.
std::optional<std::string> jsonField(const std::string& line, const std::string& key);
std::vector<std::string> lines(const std::string& text);

} // namespace corvilux::test
