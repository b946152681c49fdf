// A private PulseAudio server per test process, and paplay into its sink.
#include "support/PulseServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace corvilux::test {
namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0] (searched in PATH) with stdin from inputFd (or /dev/null when negative)
// and stdout and stderr going to outputPath (or /dev/null when empty), in a process group
// of its own when ownGroup is set. Returns the PID, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::string& outputPath, bool ownGroup = false,
            int inputFd = -1) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* out = outputPath.empty() ? "/dev/null" : outputPath.c_str();
    if (inputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1 when it could not run.
int run(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args, "");
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string makeTempDir(const char* prefix) {
    // Under /tmp, not $TMPDIR: the socket path must stay short (108 bytes at most).
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return {};
    chmod(buf.data(), 0700);
    return buf.data();
}

// A client configuration that never starts a server of its own.
void writeClientConfig(const std::string& dir) {
    std::ofstream conf(dir + "/client.conf");
    conf << "autospawn = no\n"
         << "cookie-file = " << dir << "/cookie\n";
    conf.close();
    setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to timeoutMs for pid to end; its wait status, or -1 when it is still running.
int waitFor(pid_t pid, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A watcher process that outlives a test process ended by a crash, an abort, _exit or
// SIGKILL, where neither destructors nor atexit run: it holds the read end of a pipe whose
// write end only the test process has, and when that closes without "done" it kills the
// server's process group; either way it removes the runtime folder. It ignores the
// terminal's signals, so Ctrl-C on a test run cannot take it down before its work.
constexpr const char* kGuardianScript =
    "trap '' INT TERM HUP PIPE\n"
    "read -r word\n"
    "[ \"$word\" = keep ] && exit 0\n"
    "if [ \"$word\" != done ] && [ \"$1\" -gt 1 ]; then kill -9 -\"$1\" 2>/dev/null; fi\n"
    "rm -rf -- \"$2\"\n";

// Starts a watcher for group (0: none) and folder; the write end of its pipe, or -1.
int startGuardian(pid_t group, const std::string& folder, pid_t* guardianPid) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    *guardianPid = spawn({"sh", "-c", kGuardianScript, "corvilux-pulse-guardian", std::to_string(group), folder},
                         "", true, fds[0]);
    ::close(fds[0]);
    if (*guardianPid < 0) {
        ::close(fds[1]);
        return -1;
    }
    return fds[1];
}

// Tells the watcher that the clean-up was done here ("done"), or that the server is gone
// but its folder stays for the next one ("keep"), and reaps it.
void releaseGuardian(int& writeFd, pid_t& guardianPid, const char* word = "done") {
    if (writeFd >= 0) {
        // A watcher killed from outside leaves a broken pipe: that SIGPIPE must not end the
        // test, so it is held back for the write and discarded.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const std::string line = std::string(word) + "\n";
        if (::write(writeFd, line.data(), line.size()) < 0 && errno == EPIPE) {
            const timespec now{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(writeFd);
        writeFd = -1;
    }
    if (guardianPid > 0) {
        if (waitFor(guardianPid, 3000) < 0) {
            kill(guardianPid, SIGKILL);
            waitFor(guardianPid, 3000);
        }
        guardianPid = -1;
    }
}

PulseServer* sharedServer = nullptr;
std::string noServerDir;
int noServerGuardianFd = -1;
pid_t noServerGuardianPid = -1;

void stopSharedAtExit() { PulseServer::stopShared(); }

void removeNoServerDir() {
    std::error_code ec;
    if (!noServerDir.empty()) std::filesystem::remove_all(noServerDir, ec);
    noServerDir.clear();
    releaseGuardian(noServerGuardianFd, noServerGuardianPid);
}

} // namespace

PulseServer::~PulseServer() { stop(); }

bool PulseServer::available() { return onPath("pulseaudio") && onPath("pactl"); }

std::string PulseServer::serverAddress() const { return "unix:" + runtimeDir_ + "/pulse/native"; }

bool PulseServer::start(std::string* error, int timeoutMs) {
    if (running()) return true;
    if (runtimeDir_.empty()) runtimeDir_ = makeTempDir("corvilux-pulse");
    if (runtimeDir_.empty()) {
        if (error) *error = std::string("cannot create a runtime folder: ") + std::strerror(errno);
        return false;
    }
    setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    setenv("PULSE_SERVER", serverAddress().c_str(), 1);
    writeClientConfig(runtimeDir_);

    // Anonymous access: parallel servers would otherwise race on one shared cookie file.
    // rate=44100 on the sink keeps the loop sink -> monitor free of resampling.
    const std::string log = runtimeDir_ + "/server.log";
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--log-target=stderr",
                  "--load=module-native-protocol-unix auth-anonymous=1",
                  "--load=module-null-sink sink_name=radio rate=44100 channels=1 format=s16le",
                  "--load=module-remap-source master=radio.monitor source_name=radio_in"},
                 log, true);
    if (pid_ < 0) {
        if (error) *error = "cannot start pulseaudio";
        stop();
        return false;
    }
    releaseGuardian(guardianFd_, guardianPid_, "keep"); // the folder's watcher after a crash
    guardianFd_ = startGuardian(pid_, runtimeDir_, &guardianPid_);
    if (guardianFd_ < 0) {
        if (error) *error = "cannot start the server's watcher";
        stop();
        return false;
    }

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (run({"pactl", "info"}) != 0) {
        int status = 0;
        const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (exited || Clock::now() >= deadline) {
            if (exited) pid_ = -1;
            if (error) {
                *error = std::string(exited ? "pulseaudio exited" : "pulseaudio did not answer") +
                         "; its log:\n" + readFile(log);
            }
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void PulseServer::stop() {
    if (pid_ > 0) {
        // The whole group: the server and anything it started.
        kill(-pid_, SIGTERM);
        if (waitFor(pid_, 3000) < 0) {
            kill(-pid_, SIGKILL);
            waitFor(pid_, 3000);
        }
        pid_ = -1;
    }
    if (!runtimeDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtimeDir_, ec);
        runtimeDir_.clear();
    }
    releaseGuardian(guardianFd_, guardianPid_);
}

void PulseServer::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitFor(pid_, 3000);
    pid_ = -1;
    // The next start() brings its own watcher for the same folder; this one must not act
    // on the dead server's group, whose number may soon be another process's.
    releaseGuardian(guardianFd_, guardianPid_, "keep");
    guardianFd_ = startGuardian(0, runtimeDir_, &guardianPid_); // the folder alone
}

PulseServer* PulseServer::shared(std::string* error) {
    if (sharedServer != nullptr) return sharedServer;
    auto* server = new PulseServer;
    if (!server->start(error)) {
        delete server;
        return nullptr;
    }
    sharedServer = server;
    std::atexit(stopSharedAtExit);
    return sharedServer;
}

void PulseServer::stopShared() {
    delete sharedServer;
    sharedServer = nullptr;
}

SinkPlayer::~SinkPlayer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitFor(pid_, 3000);
    }
}

bool SinkPlayer::start(const std::string& wavPath, std::string* error) {
    if (access(wavPath.c_str(), R_OK) != 0) {
        if (error) *error = "cannot read " + wavPath;
        return false;
    }
    pid_ = spawn({"paplay", "--device=radio", wavPath}, "");
    status_ = -1;
    if (pid_ < 0) {
        if (error) *error = "cannot start paplay";
        return false;
    }
    return true;
}

bool SinkPlayer::running() {
    if (pid_ <= 0) return false;
    const int status = waitFor(pid_, 0);
    if (status < 0) return true;
    status_ = status;
    pid_ = -1;
    return false;
}

bool SinkPlayer::wait(int timeoutMs) {
    if (pid_ > 0) {
        const int status = waitFor(pid_, timeoutMs);
        if (status < 0) return false;
        status_ = status;
        pid_ = -1;
    }
    return status_ >= 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

bool playIntoSink(const std::string& wavPath, std::string* error, int timeoutMs) {
    SinkPlayer player;
    if (!player.start(wavPath, error)) return false;
    if (!player.wait(timeoutMs)) {
        if (error) *error = "paplay failed or did not finish: " + wavPath;
        return false;
    }
    return true;
}

void useNoSoundServer() {
    if (noServerDir.empty()) {
        noServerDir = makeTempDir("corvilux-nopulse");
        if (!noServerDir.empty()) noServerGuardianFd = startGuardian(0, noServerDir, &noServerGuardianPid);
        std::atexit(removeNoServerDir);
    }
    setenv("XDG_RUNTIME_DIR", noServerDir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + noServerDir + "/pulse/native").c_str(), 1);
    writeClientConfig(noServerDir);
}

void cleanUpSoundServers() {
    PulseServer::stopShared();
    removeNoServerDir();
}

void endTestProcess(int status) {
    cleanUpSoundServers();
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(status);
}

bool soundServerRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

void PulseServerTest::SetUp() {
    if (!PulseServer::available()) CORVILUX_SKIP_WITHOUT_SOUND_SERVER("pulseaudio is not installed");
    std::string error;
    server = PulseServer::shared(&error);
    ASSERT_NE(server, nullptr) << error;
}

} // namespace corvilux::test
