// `corvilux transmit --ptt` on a real sound server with hamlib's dummy rig behind a rigctld:
// the rig is keyed over the whole sound heard on the sink's monitor and released just
// after it, after Ctrl-C and after the sound server dies; bad PTT input keys nothing.
#include <QImage>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "roundtrip/RoundTripSupport.h"
#include "support/PulseServer.h"
#include "support/Rigctld.h"

namespace corvilux::test {
namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The rig's PTT read over TCP every 5 ms: the moments it changed.
class PttWatcher {
public:
    explicit PttWatcher(Rigctld& rig) : rig_(rig) {
        thread_ = std::thread([this] {
            bool last = false;
            while (!stop_.load()) {
                const std::optional<bool> now = rig_.ptt();
                if (now && *now != last) {
                    std::lock_guard lock(mutex_);
                    changes_.push_back({Clock::now(), *now});
                    last = *now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PttWatcher() { finish(); }
    void finish() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    struct Change {
        Clock::time_point at;
        bool on;
    };
    std::vector<Change> changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    Rigctld& rig_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Change> changes_;
    std::thread thread_;
};

// What the sink really plays, from its monitor: when the first and the last sound came.
class MonitorListener {
public:
    bool start() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::execlp("parec", "parec", "--device=radio.monitor", "--raw", "--format=s16le", "--rate=44100",
                     "--channels=1", "--latency-msec=10", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
        thread_ = std::thread([this] {
            int16_t chunk[441];
            while (true) {
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n <= 0) break;
                const auto now = Clock::now();
                const int count = static_cast<int>(n / 2);
                for (int i = 0; i < count; ++i) {
                    if (chunk[i] == 0) continue;
                    // The sample was played (count - i) sample periods before it arrived.
                    const auto at = now - std::chrono::microseconds((count - i) * 1000000LL / 44100);
                    std::lock_guard lock(mutex_);
                    if (!first_) first_ = at;
                    last_ = at;
                }
            }
        });
        return true;
    }
    ~MonitorListener() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::optional<Clock::time_point> first() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    std::optional<Clock::time_point> last() {
        std::lock_guard lock(mutex_);
        return last_;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::optional<Clock::time_point> first_, last_;
};

class PttRealAudio : public PulseServerTest {
protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!Rigctld::available()) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
        std::string error;
        ASSERT_TRUE(rig.start(&error)) << error;
        cardPath = work.file("card.png");
        ASSERT_TRUE(makeTestCard().save(QString::fromStdString(cardPath), "PNG"));
        loopback = work.file("loopback.png");
    }
    std::vector<std::string> transmitArgs() {
        return {CORVILUX_BINARY, "transmit", cardPath, "-m", "B&W 8 sec", "--device", "radio",
                "--ptt", rig.pttMethod(), "--save-loopback", loopback};
    }
    // Keyed once and released once, the sound heard between the two; the release's delay
    // after the last sound heard, in seconds.
    double checkKeyedAroundTheSound(PttWatcher& watcher, MonitorListener& monitor) {
        watcher.finish();
        monitor.stop();
        const std::vector<PttWatcher::Change> changes = watcher.changes();
        EXPECT_EQ(changes.size(), 2u) << "keyed and released more than once, or never released";
        if (changes.size() < 2) return 1e9;
        EXPECT_TRUE(changes[0].on);
        EXPECT_FALSE(changes[1].on);
        const std::optional<Clock::time_point> first = monitor.first(), last = monitor.last();
        EXPECT_TRUE(first && last) << "nothing was heard on the monitor";
        if (!first || !last) return 1e9;
        const double lead = secondsBetween(changes[0].at, *first);
        const double tail = secondsBetween(*last, changes[1].at);
        std::printf("PTT keyed %.3f s before the first sound, released %.3f s after the last (%.2f s heard)\n", lead,
                    tail, secondsBetween(*first, *last));
        EXPECT_GE(lead, 0.2) << "the lead before the header is missing";
        EXPECT_GE(tail, 0.0) << "released while the sound was still playing";
        return tail;
    }

    Rigctld rig;
    TempDir work;
    std::string cardPath;
    std::string loopback;
};

TEST_F(PttRealAudio, KeyedOverTheWholeTransmissionReleasedAfterTheLastSample) {
    MonitorListener monitor;
    ASSERT_TRUE(monitor.start());
    PttWatcher watcher(rig);
    Child transmitter;
    ASSERT_TRUE(transmitter.start(transmitArgs(), work.file("tx.out"), work.file("tx.err")));
    ASSERT_EQ(transmitter.wait(60000), 0) << readText(work.file("tx.err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double tail = checkKeyedAroundTheSound(watcher, monitor);
    EXPECT_LE(tail, 0.2);
    EXPECT_GE(secondsBetween(*monitor.first(), *monitor.last()), 8.0) << "the picture was not heard to its end";
    EXPECT_TRUE(std::filesystem::exists(loopback));
}

// Ctrl-C and a sound server that dies: the rig is released at once in both.
TEST_F(PttRealAudio, ReleasedAtOnceOnInterruptAndWhenTheSoundServerDies) {
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "sound server killed" : "Ctrl-C");
        MonitorListener monitor;
        ASSERT_TRUE(monitor.start());
        PttWatcher watcher(rig);
        Child transmitter;
        ASSERT_TRUE(transmitter.start(transmitArgs(), work.file("tx.out"), work.file("tx.err")));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        ASSERT_EQ(transmitter.wait(0), -1) << "ended early: " << readText(work.file("tx.err"));
        const auto stoppedAt = Clock::now();
        if (crash) server->crash();
        else transmitter.signal(SIGINT);
        const int status = transmitter.wait(30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (crash) {
            std::string error;
            ASSERT_TRUE(server->start(&error)) << error; // for the tests after this one
        }
        EXPECT_EQ(status, crash ? 2 : 130) << readText(work.file("tx.err"));
        checkKeyedAroundTheSound(watcher, monitor);
        const std::vector<PttWatcher::Change> changes = watcher.changes();
        ASSERT_EQ(changes.size(), 2u);
        const double release = secondsBetween(stoppedAt, changes[1].at);
        std::printf("PTT released %.3f s after the %s\n", release, crash ? "sound server was killed" : "interrupt");
        EXPECT_LE(release, 0.2);
        EXPECT_FALSE(std::filesystem::exists(loopback));
    }
}

// Bad PTT input: one line, exit 2, nothing written, nothing keyed, nothing played.
TEST_F(PttRealAudio, BadPttInputKeysAndPlaysNothing) {
    Rigctld deaf; // a dummy rig without a PTT of its own
    std::string error;
    ASSERT_TRUE(deaf.start(&error, false)) << error;
    Rigctld gone;
    ASSERT_TRUE(gone.start(&error)) << error;
    const std::string unreachable = gone.pttMethod();
    gone.stop();
    struct Case {
        const char* label;
        std::string ptt;
        const char* messagePart;
        const char* device = "radio";
    };
    const Case cases[] = {
        {"unknown rig model", "rig:99999:/dev/null", "unknown rig model 99999"},
        {"missing rig device", "rig:1:/dev/corvilux-none", "\"/dev/corvilux-none\" does not exist"},
        {"unreachable rigctld", unreachable, "cannot reach rigctld"},
        {"rig that cannot be keyed", deaf.pttMethod(), "cannot be"},
        {"missing RTS device", "rts:/dev/corvilux-none", "\"/dev/corvilux-none\" does not exist"},
        {"missing DTR device", "dtr:/dev/corvilux-none", "\"/dev/corvilux-none\" does not exist"},
        {"not a serial port", "rts:/dev/null", "no serial port"},
        {"unreadable method", "cat:/dev/ttyS0", "--ptt"},
        // The rig can be keyed, but there is nothing to play on.
        {"missing output device", rig.pttMethod(), "no output device", "nowhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MonitorListener monitor;
        ASSERT_TRUE(monitor.start());
        PttWatcher watcher(rig);
        std::vector<std::string> args = transmitArgs();
        args[6] = c.device;
        args[8] = c.ptt;
        args.erase(args.begin()); // runCorvilux names the binary itself
        const std::vector<std::string> before = work.entries();
        const RunResult r = runCorvilux(args, work, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        watcher.finish();
        monitor.stop();
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        EXPECT_EQ(work.entries(), before) << "a file was left behind";
        EXPECT_TRUE(watcher.changes().empty());
        EXPECT_FALSE(monitor.first().has_value()) << "sound was played";
    }
}

} // namespace
} // namespace corvilux::test
