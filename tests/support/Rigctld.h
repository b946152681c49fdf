// hamlib's rigctld with its dummy rig (model 1, PTT by CAT) on a free loopback port, for
// tests of the PTT: the test reads the rig's PTT state over TCP as any client would.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace corvilux::test {

class Rigctld {
public:
    Rigctld() = default;
    ~Rigctld(); // stop()
    Rigctld(const Rigctld&) = delete;
    Rigctld& operator=(const Rigctld&) = delete;

    // Whether the rigctld program is installed.
    static bool available();
    // Starts it on a free port of 127.0.0.1 and waits until it answers. With keyable false
    // the dummy rig has no PTT of its own and refuses "T 1". False with error set.
    bool start(std::string* error, bool keyable = true);
    void stop();
    int port() const { return port_; }
    std::string pttMethod() const { return "rigctld:127.0.0.1:" + std::to_string(port_); }

    // The PTT as the rig reports it ("t"); nothing when rigctld does not answer.
    std::optional<bool> ptt();

private:
    bool connectControl();
    pid_t pid_ = -1;
    int port_ = 0;
    int fd_ = -1;
};

} // namespace corvilux::test
