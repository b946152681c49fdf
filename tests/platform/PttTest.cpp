// The PTT keyers: reading --ptt, the serial line logic on a fake port, the session's
// release after the played sound, and rigctld and hamlib's dummy rig for real.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "platform/rig/Ptt.h"
#include "platform/rig/PttSession.h"
#include "support/Rigctld.h"

namespace corvilux::test {
namespace {

TEST(PttSpec, ReadsEveryFormAndGivesItBack) {
    struct Case {
        const char* text;
        PttMethod method;
        const char* host;
        int port, model;
        const char* device;
        int baud;
    };
    const Case cases[] = {
        {"none", PttMethod::None, "", 0, 0, "", 0},
        {"vox", PttMethod::Vox, "", 0, 0, "", 0},
        {"rigctld:127.0.0.1:4532", PttMethod::Rigctld, "127.0.0.1", 4532, 0, "", 0},
        {"rigctld:::1:4532", PttMethod::Rigctld, "::1", 4532, 0, "", 0},
        {"rig:3073:/dev/ttyUSB0", PttMethod::Rig, "", 0, 3073, "/dev/ttyUSB0", 0},
        {"rig:3073:/dev/ttyUSB0:19200", PttMethod::Rig, "", 0, 3073, "/dev/ttyUSB0", 19200},
        {"rts:/dev/ttyS0", PttMethod::Rts, "", 0, 0, "/dev/ttyS0", 0},
        {"dtr:/dev/ttyACM1", PttMethod::Dtr, "", 0, 0, "/dev/ttyACM1", 0},
    };
    for (const Case& c : cases) {
        PttSetting s;
        s.leadMs = 350; // the delays are options of their own and stay
        std::string error;
        ASSERT_TRUE(parsePttMethod(c.text, s, &error)) << c.text << ": " << error;
        EXPECT_EQ(s.method, c.method) << c.text;
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.rigModel, c.model) << c.text;
        EXPECT_EQ(s.device, c.device) << c.text;
        EXPECT_EQ(s.baud, c.baud) << c.text;
        EXPECT_EQ(s.leadMs, 350) << c.text;
        EXPECT_EQ(pttSpecText(s), c.text);
    }
    for (const char* bad : {"", "cat", "vox:1", "rigctld", "rigctld:host", "rigctld:host:0", "rigctld:host:70000",
                            "rigctld::4532", "rig:1", "rig:x:/dev/ttyS0", "rig:1:", "rig:1:/dev/ttyS0:12",
                            "rts", "rts:", "dtr:"}) {
        PttSetting s;
        s.method = PttMethod::Vox;
        std::string error;
        EXPECT_FALSE(parsePttMethod(bad, s, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(s.method, PttMethod::Vox) << "a refused text changed the setting: " << bad;
    }
}

// The modem-control lines as the kernel would keep them, with a switch to make it fail.
struct FakePort final : SerialPort {
    int* lines;
    bool* failing;
    std::vector<std::string>* calls;
    bool setLines(int mask, bool on, std::string* error) override {
        calls->push_back(std::string(on ? "set " : "clear ") + (mask == TIOCM_RTS ? "RTS" : mask == TIOCM_DTR ? "DTR" : "?"));
        if (*failing) {
            *error = "Input/output error";
            return false;
        }
        *lines = on ? (*lines | mask) : (*lines & ~mask);
        return true;
    }
};

TEST(SerialLinePtt, KeysOnlyItsLineAndLowersItWhateverHappens) {
    for (const int line : {TIOCM_RTS, TIOCM_DTR}) {
        const int other = line == TIOCM_RTS ? TIOCM_DTR : TIOCM_RTS;
        int lines = TIOCM_RTS | TIOCM_DTR; // as opening a port leaves them
        bool failing = false;
        std::vector<std::string> calls;
        auto port = std::make_unique<FakePort>();
        port->lines = &lines;
        port->failing = &failing;
        port->calls = &calls;
        std::string error;
        {
            std::unique_ptr<SerialLinePtt> ptt = SerialLinePtt::create(std::move(port), line, &error);
            ASSERT_NE(ptt, nullptr) << error;
            EXPECT_EQ(lines, other) << "the keying line is lowered on opening; the other one is left alone";
            ASSERT_TRUE(ptt->setKeyed(true, &error));
            EXPECT_EQ(lines, line | other);
            EXPECT_TRUE(ptt->keyed());
            failing = true;
            EXPECT_FALSE(ptt->setKeyed(false, &error));
            EXPECT_EQ(error, "Input/output error");
            EXPECT_TRUE(ptt->keyed()) << "a failed release is not taken for a release";
            failing = false;
        }
        EXPECT_EQ(lines, other) << "destruction lowers the keying line";
        EXPECT_EQ(calls.back(), line == TIOCM_RTS ? "clear RTS" : "clear DTR");
    }
    // A port that cannot even be lowered gives no keyer.
    int lines = TIOCM_RTS;
    bool failing = true;
    std::vector<std::string> calls;
    auto port = std::make_unique<FakePort>();
    port->lines = &lines;
    port->failing = &failing;
    port->calls = &calls;
    std::string error;
    EXPECT_EQ(SerialLinePtt::create(std::move(port), TIOCM_RTS, &error), nullptr);
}

TEST(SerialPort, MissingDeviceAndNonSerialFileAreNamed) {
    std::string error;
    EXPECT_EQ(openSerialPort("/dev/corvilux-no-such-port", &error), nullptr);
    EXPECT_EQ(error, "the serial device \"/dev/corvilux-no-such-port\" does not exist");
    EXPECT_EQ(openSerialPort("/dev/null", &error), nullptr);
    EXPECT_NE(error.find("is no serial port"), std::string::npos) << error;
}

// A keyer that records its state, for the session's timing.
struct RecordingPtt final : Ptt {
    bool setKeyed(bool on, std::string*) override {
        keyed_ = on;
        return true;
    }
};

TEST(PttSession, KeysTheLeadBeforeTheHeaderAndReleasesTheTailAfterTheLastSample) {
    PttSetting s;
    s.method = PttMethod::Rts;
    s.leadMs = 200;
    s.tailMs = 100;
    std::string error;
    int delayMs = -1;
    {
        // A lead shorter than the playback's priming silence is keyed as the silence plays.
        PttSession session(std::make_unique<RecordingPtt>(), s);
        ASSERT_TRUE(session.keyBeforeStart(0.75, &delayMs, &error));
        EXPECT_EQ(delayMs, 0);
        EXPECT_FALSE(session.keyed());
        EXPECT_TRUE(session.update(0.49, 0.75, -1, &error));
        EXPECT_FALSE(session.keyed());
        EXPECT_TRUE(session.update(0.5, 0.75, -1, &error)); // with a margin for the rig
        EXPECT_TRUE(session.keyed());
        EXPECT_TRUE(session.update(30.0, 0.75, -1, &error));
        EXPECT_TRUE(session.keyed()) << "released before the end of the sound is known";
        // 9.25 s of sound after the 0.75 s of priming silence.
        const int32_t sound = 9 * 44100 + 11025;
        EXPECT_TRUE(session.update(10.099, 0.75, sound, &error));
        EXPECT_TRUE(session.keyed()) << "held through the tail";
        EXPECT_TRUE(session.update(10.1, 0.75, sound, &error));
        EXPECT_FALSE(session.keyed());
        EXPECT_TRUE(session.update(10.2, 0.75, sound, &error));
        EXPECT_FALSE(session.keyed()) << "keyed again after the end";
    }
    {
        // A longer one is keyed before the playback starts, which waits for the rest of it.
        PttSetting longLead = s;
        longLead.leadMs = 1000;
        PttSession session(std::make_unique<RecordingPtt>(), longLead);
        ASSERT_TRUE(session.keyBeforeStart(0.75, &delayMs, &error));
        EXPECT_EQ(delayMs, 250);
        EXPECT_TRUE(session.keyed());
        // A stop before the end releases for good.
        EXPECT_TRUE(session.release(&error));
        EXPECT_FALSE(session.keyed());
        EXPECT_TRUE(session.update(1.0, 0.75, -1, &error));
        EXPECT_FALSE(session.keyed());
    }
    // None and VOX key nothing and wait for nothing.
    for (const PttMethod m : {PttMethod::None, PttMethod::Vox}) {
        PttSetting quiet = s;
        quiet.method = m;
        quiet.leadMs = 1000;
        PttSession none(std::make_unique<RecordingPtt>(), quiet);
        EXPECT_FALSE(none.keys());
        ASSERT_TRUE(none.keyBeforeStart(0.75, &delayMs, &error));
        EXPECT_EQ(delayMs, 0);
        EXPECT_TRUE(none.update(5.0, 0.75, -1, &error));
        EXPECT_FALSE(none.keyed());
    }
}

class RigPtt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Rigctld::available()) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
    }
};

// Over the network: keyed and released as the rig reports it, released when the keyer goes.
TEST_F(RigPtt, RigctldKeysTheDummyRig) {
    Rigctld rig;
    std::string error;
    ASSERT_TRUE(rig.start(&error)) << error;
    PttSetting s;
    ASSERT_TRUE(parsePttMethod(rig.pttMethod(), s, &error)) << error;
    {
        std::unique_ptr<Ptt> ptt = openPtt(s, &error);
        ASSERT_NE(ptt, nullptr) << error;
        EXPECT_EQ(rig.ptt(), false);
        ASSERT_TRUE(ptt->setKeyed(true, &error)) << error;
        EXPECT_EQ(rig.ptt(), true);
        ASSERT_TRUE(ptt->setKeyed(false, &error)) << error;
        EXPECT_EQ(rig.ptt(), false);
        ASSERT_TRUE(ptt->setKeyed(true, &error)) << error;
    }
    EXPECT_EQ(rig.ptt(), false) << "left keyed by a keyer that went away";
}

// A rig whose PTT cannot be switched is refused when it is opened, not mid-way.
TEST_F(RigPtt, RigThatCannotBeKeyedIsRefusedOnOpening) {
    Rigctld rig;
    std::string error;
    ASSERT_TRUE(rig.start(&error, false)) << error;
    PttSetting s;
    ASSERT_TRUE(parsePttMethod(rig.pttMethod(), s, &error)) << error;
    EXPECT_EQ(openPtt(s, &error), nullptr);
    EXPECT_NE(error.find("cannot be released"), std::string::npos) << error;
}

// The hamlib library itself, with its dummy rig in this process.
TEST(HamlibPtt, DummyRigKeysAndUnknownModelIsNamed) {
    PttSetting s;
    std::string error;
    ASSERT_TRUE(parsePttMethod("rig:1:/dev/null", s, &error)) << error;
    std::unique_ptr<Ptt> ptt = openPtt(s, &error);
    ASSERT_NE(ptt, nullptr) << error;
    EXPECT_TRUE(ptt->setKeyed(true, &error)) << error;
    EXPECT_TRUE(ptt->setKeyed(false, &error)) << error;

    ASSERT_TRUE(parsePttMethod("rig:99999:/dev/null", s, &error));
    EXPECT_EQ(openPtt(s, &error), nullptr);
    EXPECT_EQ(error, "unknown rig model 99999 (rigctl -l lists the models)");
}

} // namespace
} // namespace corvilux::test
