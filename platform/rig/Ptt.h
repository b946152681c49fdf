// Push-to-talk: how the rig is switched to transmit around a picture. None, VOX (a lead
// tone in the sample stream, see Transmitter::setVoxLeadMs), a hamlib rig on a serial
// port keyed by CAT, a rigctld over the network, or the RTS or DTR line of a serial port.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace corvilux {

enum class PttMethod { None, Vox, Rigctld, Rig, Rts, Dtr };

struct PttSetting {
    PttMethod method = PttMethod::None;
    std::string host;   // rigctld
    int port = 0;       // rigctld
    int rigModel = 0;   // hamlib model number (rigctl -l)
    std::string device; // serial device of a rig or of the RTS/DTR line
    int baud = 0;       // rig's serial speed; 0: the model's default
    double leadMs = 200; // keyed this long before the header (VOX: the lead tone's length)
    double tailMs = 50;  // held this long after the last sample has been played
};

inline constexpr double kMaximumPttDelayMs = 5000;

// "none", "vox", "rigctld:HOST:PORT", "rig:MODEL:DEVICE[:BAUD]", "rts:DEVICE", "dtr:DEVICE".
// Throws nothing; false with error set (one line) for text it cannot read.
bool parsePttMethod(std::string_view text, PttSetting& setting, std::string* error);
// The same form back, as the settings keep it.
std::string pttSpecText(const PttSetting& setting);

// A keying line to the rig. Released (when keyed) on destruction, so that leaving any way
// but a crash leaves the rig receiving.
class Ptt {
public:
    virtual ~Ptt() = default;
    // Keys (on) or releases the rig. False with error set when the rig did not follow.
    virtual bool setKeyed(bool on, std::string* error) = 0;
    bool keyed() const { return keyed_; }

protected:
    bool keyed_ = false;
};

// Opens what the setting names and makes sure it is released, without keying it. None and
// VOX need no line: a Ptt that does nothing. Nullptr with error set (one line: unknown rig
// model, rigctld unreachable, serial device missing, ...) when it cannot.
std::unique_ptr<Ptt> openPtt(const PttSetting& setting, std::string* error);

// ---- The serial-line keyer, open for a test's fake port ----

// The modem-control lines of a serial port.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Raises (on) or lowers the lines in mask (TIOCM_RTS, TIOCM_DTR). False with error set.
    virtual bool setLines(int mask, bool on, std::string* error) = 0;
};

// The port of a named device, opened without becoming its controlling terminal. Nullptr
// with error set when it cannot be opened or is no serial port.
std::unique_ptr<SerialPort> openSerialPort(const std::string& device, std::string* error);

// Keys with one line (TIOCM_RTS or TIOCM_DTR) of a port. Opening a port raises both lines
// on most systems: the keying line is lowered at once, in create().
class SerialLinePtt final : public Ptt {
public:
    static std::unique_ptr<SerialLinePtt> create(std::unique_ptr<SerialPort> port, int line, std::string* error);
    ~SerialLinePtt() override;
    bool setKeyed(bool on, std::string* error) override;

private:
    SerialLinePtt(std::unique_ptr<SerialPort> port, int line) : port_(std::move(port)), line_(line) {}
    std::unique_ptr<SerialPort> port_;
    int line_;
};

} // namespace corvilux
