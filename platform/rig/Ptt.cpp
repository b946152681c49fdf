// The keyers: nothing, rigctld's text protocol over TCP, a hamlib rig by CAT, and a serial
// port's RTS or DTR line.
#include "platform/rig/Ptt.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <hamlib/rig.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/Log.h"

namespace corvilux {

namespace {

constexpr int kNetworkTimeoutMs = 2000;

bool parseInt(std::string_view text, int min, int max, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    value = v;
    return true;
}

std::string systemError() { return std::strerror(errno); }

// No line: the rig keys itself (VOX) or is keyed by the operator.
class NoPtt final : public Ptt {
public:
    bool setKeyed(bool on, std::string*) override {
        keyed_ = on;
        return true;
    }
};

// rigctld's protocol: "T 1" / "T 0" answered by "RPRT 0", "t" by the PTT state.
class RigctldPtt final : public Ptt {
public:
    ~RigctldPtt() override {
        if (keyed_) {
            std::string ignored;
            setKeyed(false, &ignored);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    bool connectTo(const std::string& host, int port, std::string* error) {
        where_ = host + ":" + std::to_string(port);
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (rc != 0) {
            *error = "cannot reach rigctld at " + where_ + ": " + ::gai_strerror(rc);
            return false;
        }
        std::string why = "no address";
        for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (fd < 0) continue;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                why = systemError();
                ::close(fd);
                continue;
            }
            pollfd p{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t len = sizeof soError;
            if (::poll(&p, 1, kNetworkTimeoutMs) != 1) {
                why = "no answer";
                ::close(fd);
                continue;
            }
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            if (soError != 0) {
                why = std::strerror(soError);
                ::close(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) {
            *error = "cannot reach rigctld at " + where_ + ": " + why;
            return false;
        }
        return true;
    }

    bool setKeyed(bool on, std::string* error) override {
        std::string reply;
        if (!command(on ? "T 1\n" : "T 0\n", reply, error)) return false;
        if (reply != "RPRT 0") {
            *error = "the rig behind rigctld at " + where_ + " cannot be " + (on ? "keyed" : "released") +
                     " (rigctld answered \"" + reply + "\")";
            return false;
        }
        keyed_ = on;
        sstvLog("PTT %s (rigctld %s)", on ? "on" : "off", where_.c_str());
        return true;
    }

private:
    // Sends one command and reads its one-line answer.
    bool command(const char* text, std::string& reply, std::string* error) {
        const size_t length = std::strlen(text);
        if (::send(fd_, text, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            *error = "rigctld at " + where_ + " went away: " + systemError();
            return false;
        }
        reply.clear();
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kNetworkTimeoutMs) != 1) {
                *error = "rigctld at " + where_ + " does not answer";
                return false;
            }
            char c = 0;
            const ssize_t n = ::recv(fd_, &c, 1, 0);
            if (n <= 0) {
                *error = "rigctld at " + where_ + " closed the connection";
                return false;
            }
            if (c == '\n') return true;
            if (reply.size() < 200) reply += c;
        }
    }

    int fd_ = -1;
    std::string where_;
};

// libhamlib, loaded when a rig is first used rather than with the program: loading it
// runs its libraries' start-up code, which opens descriptors (the lowest free one, which
// is standard input when that is closed) in every command and in the window.
struct Hamlib {
    decltype(&::rig_init) init = nullptr;
    decltype(&::rig_set_conf) setConf = nullptr;
    decltype(&::rig_token_lookup) tokenLookup = nullptr;
    decltype(&::rig_open) open = nullptr;
    decltype(&::rig_set_ptt) setPtt = nullptr;
    decltype(&::rig_close) close = nullptr;
    decltype(&::rig_cleanup) cleanup = nullptr;
    decltype(&::rigerror2) error = nullptr;
    decltype(&::rig_set_debug) setDebug = nullptr;
    std::string loadError;

    // The library of the process, or nullptr with the reason in loadError.
    static const Hamlib* get(std::string* why) {
        static const Hamlib library = load();
        if (library.init == nullptr) {
            *why = library.loadError;
            return nullptr;
        }
        return &library;
    }

private:
    static Hamlib load() {
        Hamlib h;
        void* handle = ::dlopen("libhamlib.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* e = ::dlerror();
            h.loadError = std::string("hamlib cannot be loaded (is libhamlib4 installed?): ") + (e ? e : "");
            return h;
        }
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
            ok = ok && fn != nullptr;
        };
        bind(h.setConf, "rig_set_conf");
        bind(h.tokenLookup, "rig_token_lookup");
        bind(h.open, "rig_open");
        bind(h.setPtt, "rig_set_ptt");
        bind(h.close, "rig_close");
        bind(h.cleanup, "rig_cleanup");
        bind(h.error, "rigerror2");
        bind(h.setDebug, "rig_set_debug");
        bind(h.init, "rig_init");
        if (!ok) {
            h.init = nullptr;
            h.loadError = "the installed hamlib lacks a function this program needs";
        }
        return h; // the library stays loaded for the process's life
    }
};

// A rig through libhamlib, PTT by CAT command.
class HamlibPtt final : public Ptt {
public:
    ~HamlibPtt() override {
        if (rig_ == nullptr) return;
        if (keyed_) h_->setPtt(rig_, RIG_VFO_CURR, RIG_PTT_OFF);
        if (opened_) h_->close(rig_);
        h_->cleanup(rig_);
    }

    bool open(const PttSetting& s, std::string* error) {
        h_ = Hamlib::get(error);
        if (h_ == nullptr) return false;
        h_->setDebug(RIG_DEBUG_NONE); // hamlib's own chatter would bury the one-line message
        if (!s.device.empty()) {
            struct stat st{};
            if (::stat(s.device.c_str(), &st) != 0) {
                *error = "the rig's serial device \"" + s.device + "\" does not exist";
                return false;
            }
        }
        rig_ = h_->init(static_cast<rig_model_t>(s.rigModel));
        if (rig_ == nullptr) {
            *error = "unknown rig model " + std::to_string(s.rigModel) + " (rigctl -l lists the models)";
            return false;
        }
        name_ = std::string(rig_->caps->mfg_name) + " " + rig_->caps->model_name;
        if (!s.device.empty() && !setConf("rig_pathname", s.device, error)) return false;
        if (s.baud > 0 && !setConf("serial_speed", std::to_string(s.baud), error)) return false;
        if (!setConf("ptt_type", "RIG", error)) return false;
        const int opened = h_->open(rig_);
        if (opened != RIG_OK) {
            *error = "cannot open the rig " + name_ + (s.device.empty() ? "" : " on " + s.device) + ": " +
                     h_->error(opened);
            return false;
        }
        opened_ = true;
        return setKeyed(false, error);
    }

    bool setKeyed(bool on, std::string* error) override {
        const int rc = h_->setPtt(rig_, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
        if (rc != RIG_OK) {
            *error = "the rig " + name_ + " cannot be " + (on ? "keyed" : "released") + ": " + h_->error(rc);
            return false;
        }
        keyed_ = on;
        sstvLog("PTT %s (%s)", on ? "on" : "off", name_.c_str());
        return true;
    }

private:
    bool setConf(const char* key, const std::string& value, std::string* error) {
        const int rc = h_->setConf(rig_, h_->tokenLookup(rig_, key), value.c_str());
        if (rc != RIG_OK) {
            *error = "the rig " + name_ + " does not take " + key + " \"" + value + "\": " + h_->error(rc);
            return false;
        }
        return true;
    }

    const Hamlib* h_ = nullptr;
    RIG* rig_ = nullptr;
    bool opened_ = false;
    std::string name_;
};

class DevicePort final : public SerialPort {
public:
    DevicePort(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    ~DevicePort() override { ::close(fd_); }
    bool setLines(int mask, bool on, std::string* error) override {
        if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &mask) != 0) {
            *error = "cannot set the lines of the serial device \"" + device_ + "\": " + systemError();
            return false;
        }
        return true;
    }

private:
    int fd_;
    std::string device_;
};

} // namespace

bool parsePttMethod(std::string_view text, PttSetting& setting, std::string* error) {
    PttSetting s = setting;
    s.host.clear();
    s.device.clear();
    s.port = s.rigModel = s.baud = 0;
    const size_t colon = text.find(':');
    const std::string_view kind = text.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    const std::string usage = "'" + std::string(text) +
                              "' is not none, vox, rigctld:HOST:PORT, rig:MODEL:DEVICE[:BAUD], rts:DEVICE or dtr:DEVICE";
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (kind == "none" || kind == "vox") {
        if (colon != std::string_view::npos) return fail(usage);
        s.method = kind == "none" ? PttMethod::None : PttMethod::Vox;
    } else if (kind == "rigctld") {
        const size_t last = rest.rfind(':');
        if (last == std::string_view::npos || last == 0) return fail(usage);
        s.method = PttMethod::Rigctld;
        s.host = std::string(rest.substr(0, last));
        if (!parseInt(rest.substr(last + 1), 1, 65535, s.port))
            return fail("rigctld port '" + std::string(rest.substr(last + 1)) + "' is not a number from 1 to 65535");
    } else if (kind == "rig") {
        const size_t second = rest.find(':');
        if (second == std::string_view::npos) return fail(usage);
        s.method = PttMethod::Rig;
        if (!parseInt(rest.substr(0, second), 1, 99999999, s.rigModel))
            return fail("rig model '" + std::string(rest.substr(0, second)) + "' is not a hamlib model number");
        std::string_view device = rest.substr(second + 1);
        // The speed is the last field when it is a number: device names rarely end in ":digits".
        const size_t third = device.rfind(':');
        if (third != std::string_view::npos) {
            if (!parseInt(device.substr(third + 1), 300, 4000000, s.baud))
                return fail("serial speed '" + std::string(device.substr(third + 1)) + "' is not a number from 300 up");
            device = device.substr(0, third);
        }
        if (device.empty()) return fail(usage);
        s.device = std::string(device);
    } else if (kind == "rts" || kind == "dtr") {
        if (rest.empty()) return fail(usage);
        s.method = kind == "rts" ? PttMethod::Rts : PttMethod::Dtr;
        s.device = std::string(rest);
    } else {
        return fail(usage);
    }
    setting = s;
    return true;
}

std::string pttSpecText(const PttSetting& s) {
    switch (s.method) {
    case PttMethod::None: return "none";
    case PttMethod::Vox: return "vox";
    case PttMethod::Rigctld: return "rigctld:" + s.host + ":" + std::to_string(s.port);
    case PttMethod::Rig:
        return "rig:" + std::to_string(s.rigModel) + ":" + s.device + (s.baud > 0 ? ":" + std::to_string(s.baud) : "");
    case PttMethod::Rts: return "rts:" + s.device;
    case PttMethod::Dtr: return "dtr:" + s.device;
    }
    return "none";
}

std::unique_ptr<SerialPort> openSerialPort(const std::string& device, std::string* error) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ENOENT ? "the serial device \"" + device + "\" does not exist"
                                 : "cannot open the serial device \"" + device + "\": " + systemError();
        return nullptr;
    }
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0) {
        *error = "\"" + device + "\" is no serial port with RTS and DTR lines: " + systemError();
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<DevicePort>(fd, device);
}

std::unique_ptr<SerialLinePtt> SerialLinePtt::create(std::unique_ptr<SerialPort> port, int line, std::string* error) {
    std::unique_ptr<SerialLinePtt> ptt(new SerialLinePtt(std::move(port), line));
    if (!ptt->port_->setLines(line, false, error)) return nullptr;
    return ptt;
}

SerialLinePtt::~SerialLinePtt() {
    // Released whatever the last known state: the line may have been raised by the open.
    std::string ignored;
    port_->setLines(line_, false, &ignored);
}

bool SerialLinePtt::setKeyed(bool on, std::string* error) {
    if (!port_->setLines(line_, on, error)) return false;
    keyed_ = on;
    sstvLog("PTT %s (%s)", on ? "on" : "off", line_ == TIOCM_RTS ? "RTS" : "DTR");
    return true;
}

std::unique_ptr<Ptt> openPtt(const PttSetting& s, std::string* error) {
    switch (s.method) {
    case PttMethod::None:
    case PttMethod::Vox: return std::make_unique<NoPtt>();
    case PttMethod::Rigctld: {
        auto ptt = std::make_unique<RigctldPtt>();
        if (!ptt->connectTo(s.host, s.port, error) || !ptt->setKeyed(false, error)) return nullptr;
        return ptt;
    }
    case PttMethod::Rig: {
        auto ptt = std::make_unique<HamlibPtt>();
        if (!ptt->open(s, error)) return nullptr;
        return ptt;
    }
    case PttMethod::Rts:
    case PttMethod::Dtr: {
        std::unique_ptr<SerialPort> port = openSerialPort(s.device, error);
        if (!port) return nullptr;
        return SerialLinePtt::create(std::move(port), s.method == PttMethod::Rts ? TIOCM_RTS : TIOCM_DTR, error);
    }
    }
    *error = "unknown PTT method";
    return nullptr;
}

} // namespace corvilux
