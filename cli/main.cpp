// The corvilux program: the application window without arguments, otherwise a subcommand.
#include <QString>
#include <QtGlobal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Application.h"
#include "cli/Commands.h"
#include "cli/Options.h"
#include "common/Log.h"

#ifndef CORVILUX_VERSION
#define CORVILUX_VERSION "unknown"
#endif

namespace {

using corvilux::cli::Args;

bool stdinClosed = false;

// Closed standard streams are opened on /dev/null before anything else opens a file:
// a picture or a recording would otherwise get descriptor 1 or 2 and every message would
// be written into it. A closed standard input is remembered, so `decode -` can say so.
void reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
        if (fd == 0) stdinClosed = true;
    }
}

void printUsage() {
    std::printf(
        "Corvilux: slow-scan television (SSTV) for radio amateurs.\n"
        "\n"
        "usage: corvilux [--idiom phone|tablet|desktop] the application window\n"
        "       corvilux COMMAND [OPTIONS]    a command (below); --verbose anywhere shows the engine log\n"
        "\n"
        "  listen [--device NAME] [--out DIR] [--mode NAME|VIS] [--no-auto-mode] [--no-auto-start]\n"
        "  listen --list-devices\n"
        "      Receives from an audio input until Ctrl-C, printing the receiver's status and saving\n"
        "      every completed picture as PNG in DIR (default: the pictures folder's Corvilux folder).\n"
        "\n"
        "  decode FILE... [-o FILE|DIR] [--mode NAME|VIS] [--start SECONDS] [--phase P] [--skew S]\n"
        "         [--json] [--rate R]\n"
        "      Decodes recordings (WAV, FLAC, OGG, ... at any rate and channel count; - reads raw\n"
        "      signed 16-bit mono samples at R Hz, default 44100, from standard input) and writes\n"
        "      every picture as PNG into DIR (default: the current folder) or to FILE. --mode fixes\n"
        "      the mode; --start makes a picture begin SECONDS into the recording (no header needed);\n"
        "      --phase (-1100..1100) and --skew (-200..200) are the receiver's slider values; --json\n"
        "      prints one line per picture.\n"
        "\n"
        "  encode IMAGE -m MODE -o OUT.wav [--text T] [--text-color #RRGGBB]\n"
        "         [--text-size large|medium|small|tiny] [--skew S]\n"
        "      Writes the sound of a transmission of IMAGE as a 16-bit mono 44100 Hz WAV.\n"
        "\n"
        "  transmit IMAGE -m MODE [--device NAME] [--text T] [--text-color #RRGGBB]\n"
        "           [--text-size large|medium|small|tiny] [--skew S] [--save-loopback FILE]\n"
        "  transmit --list-devices\n"
        "      Plays a transmission of IMAGE on an audio output, decoding the outgoing sound.\n"
        "\n"
        "  modes      lists the modes: VIS code, name, size, line time, whether it can be sent\n"
        "  help [COMMAND], --help      this text, or one command's\n"
        "  --version                   the version\n"
        "\n"
        "MODE is a mode's name (any case; spaces and dashes may be left out) or its VIS code.\n"
        "Exit status: 0 done (for decode: at least one picture written), 1 no picture found,\n"
        "2 bad input (missing or unreadable file, unknown mode, bad option, no audio device).\n");
}

// Qt's warnings (a missing sound server, plugins) only with --verbose: a failing command
// says what went wrong in one line of its own.
void quietQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg || corvilux::logEnabled.load())
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

struct Command {
    const char* name;
    int (*run)(const Args&);
};

constexpr Command kCommands[] = {
    {"listen", corvilux::cli::runListen}, {"decode", corvilux::cli::runDecode},
    {"encode", corvilux::cli::runEncode}, {"transmit", corvilux::cli::runTransmit},
    {"modes", corvilux::cli::runModes},
};

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

} // namespace

bool corvilux::cli::standardInputWasClosed() { return stdinClosed; }

int main(int argc, char** argv) {
    reopenClosedStandardStreams();
    Args args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--verbose")
            corvilux::logEnabled.store(true);
        else
            args.emplace_back(argv[i]);
    }
    // No command, or only the window's own options: the application.
    if (args.empty() || args.front() == "--idiom" || args.front().rfind("--idiom=", 0) == 0)
        return corvilux::app::runApplication(argc, argv);

    qInstallMessageHandler(quietQtMessage);
    const std::string first = args.front();
    const Args rest(args.begin() + 1, args.end());
    if (first == "--help" || first == "-h" || first == "help") {
        if (!rest.empty()) {
            if (const Command* c = findCommand(rest.front())) return corvilux::cli::runGuarded(c->run, {"--help"});
            std::fprintf(stderr, "corvilux: unknown command '%s' (corvilux --help lists them)\n",
                         rest.front().c_str());
            return 2;
        }
        printUsage();
        return 0;
    }
    if (first == "--version") {
        std::printf("corvilux %s\n", CORVILUX_VERSION);
        return 0;
    }
    if (const Command* c = findCommand(first)) return corvilux::cli::runGuarded(c->run, rest);
    if (first.size() > 1 && first[0] == '-')
        std::fprintf(stderr, "corvilux: unknown option '%s' (corvilux --help lists the commands)\n", first.c_str());
    else
        std::fprintf(stderr, "corvilux: unknown command '%s' (corvilux --help lists them)\n", first.c_str());
    return 2;
}
