// `corvilux modes`: the mode table, one row per mode in VIS code order.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Options.h"

namespace corvilux::cli {

namespace {

// The name as the table shows it: a second code of a name already listed under an earlier
// code is marked, since a name finds only its first code.
std::string listedModeName(const SSTVModeTable& modes, int32_t code) {
    const std::string name = modes[static_cast<size_t>(code)].name;
    const std::optional<int32_t> first = findMode(modes, name);
    return first && *first != code ? name + " (alt. code)" : name;
}

} // namespace

int runModes(const Args& args) {
    ArgReader in(args);
    while (!in.atEnd()) {
        if (in.takeFlag({"--help", "-h"})) {
            std::printf("usage: corvilux modes\n"
                        "Lists the SSTV modes: VIS code, name, short name, picture size, line time and whether it\n"
                        "can be sent. A second code of a name is marked (alt. code): the name finds the first.\n");
            return 0;
        }
        if (in.isOption()) in.rejectOption();
        throw UsageError("modes takes no arguments ('" + in.current() + "')");
    }
    const SSTVModeTable modes = builtModeTable();
    std::printf("%3s  %-21s %-6s %-9s %12s  %s\n", "VIS", "Mode", "Short", "Size", "Line (ms)", "Transmit");
    for (const int32_t code : listedVISCodes(modes)) {
        const SSTVMode& m = modes[static_cast<size_t>(code)];
        char size[24];
        std::snprintf(size, sizeof size, "%dx%d", m.pixelsPerLine, m.numLines);
        const std::string shortName = shortModeName(code);
        std::printf("%3d  %-21s %-6s %-9s %12.10g  %s\n", code, listedModeName(modes, code).c_str(),
                    shortName.empty() ? "-" : shortName.c_str(), size, m.lineTime,
                    isTransmittableVISCode(code) ? "yes" : isSendableVISCode(code) ? "All Modes" : "no");
    }
    return 0;
}

} // namespace corvilux::cli
