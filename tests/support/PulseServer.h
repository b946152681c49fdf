// A private PulseAudio server for real-audio tests: a null sink "radio" (44100 Hz mono
// s16le) whose monitor is offered as the input "radio_in", so what is played into the
// sink comes back bit-exact on the input.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace corvilux::test {

// One server with its own XDG_RUNTIME_DIR. start() points this process's environment
// (XDG_RUNTIME_DIR, PULSE_SERVER) at it, so Qt Multimedia and child processes use it;
// start it before the first Qt audio call of the process.
class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer(); // stop()
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Whether the pulseaudio and pactl programs are installed.
    static bool available();

    // Starts the server (in the runtime folder of one that crashed, if any) and waits until
    // `pactl info` answers (up to timeoutMs).
    // False with error set (including the server's own log) when it does not come up.
    bool start(std::string* error, int timeoutMs = 15000);
    // Kills the server's process group and removes its runtime folder; harmless when
    // stopped. A watcher process does the same when this process ends without it (crash,
    // abort, _exit, SIGKILL), so no server or folder outlives its test.
    void stop();
    // Kills the server at once (SIGKILL, as a crash would end it) and keeps its runtime
    // folder, so that start() brings a new one up under the same address.
    void crash();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    const std::string& runtimeDir() const { return runtimeDir_; }
    std::string serverAddress() const; // "unix:<runtime dir>/pulse/native"

    // The server of this process: started on first use, stopped when the process exits.
    // Nullptr with error set when it cannot be started.
    static PulseServer* shared(std::string* error);
    // Stops the shared server now (for a test main that ends with _exit).
    static void stopShared();

private:
    pid_t pid_ = -1; // also the server's process group
    std::string runtimeDir_;
    int guardianFd_ = -1;
    pid_t guardianPid_ = -1;
};

// Plays a WAV file into the sink "radio" with paplay, in the background.
class SinkPlayer {
public:
    SinkPlayer() = default;
    ~SinkPlayer(); // kills a player still running
    SinkPlayer(const SinkPlayer&) = delete;
    SinkPlayer& operator=(const SinkPlayer&) = delete;

    bool start(const std::string& wavPath, std::string* error);
    // Waits for the end of the file; true when paplay exited 0 within timeoutMs.
    bool wait(int timeoutMs);
    bool running();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Plays a WAV file into the sink "radio" and waits for its end (paplay --device=radio).
bool playIntoSink(const std::string& wavPath, std::string* error, int timeoutMs = 120000);

// Points this process at a sound server that does not exist (an empty runtime folder,
// no autospawn), for tests of the no-server paths. Call before the first Qt audio call.
void useNoSoundServer();

// Stops the shared server and removes every folder made here; atexit does the same, but
// a test main that ends with _exit calls this first.
void cleanUpSoundServers();

// The end of a Qt audio test program: Qt's PulseAudio engine can abort while it is torn
// down at exit, so after cleaning up (and the leak check under ASan) the process ends
// without running the static destructors.
[[noreturn]] void endTestProcess(int status);

// Under continuous integration (environment variable CI=true) the real-audio tests must
// run: there a missing sound server fails the test instead of skipping it.
bool soundServerRequired();

// Skips the test for want of a sound server, or fails it under CI=true.
#define CORVILUX_SKIP_WITHOUT_SOUND_SERVER(why)                                                             \
    do {                                                                                                   \
        if (::corvilux::test::soundServerRequired()) FAIL() << (why) << " (CI=true: real audio must run)"; \
        GTEST_SKIP() << (why);                                                                             \
    } while (0)

// Fixture for tests that need the shared server: skips when pulseaudio is not installed
// (fails under CI=true), fails when it is installed but does not start.
class PulseServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    PulseServer* server = nullptr;
};

} // namespace corvilux::test
