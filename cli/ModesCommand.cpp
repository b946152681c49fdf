// `corvilux modes`: the mode table, one row per mode in VIS code order.
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Options.h"

namespace corvilux::cli {

int runModes(const Args& args) {
    ArgReader in(args);
    while (!in.atEnd()) {
        if (in.takeFlag({"--help", "-h"})) {
            std::printf("usage: corvilux modes\n"
                        "Lists the SSTV modes: VIS code, name, picture size, line time and whether it can be sent.\n");
            return 0;
        }
        if (in.isOption()) in.rejectOption();
        throw UsageError("modes takes no arguments ('" + in.current() + "')");
    }
    const SSTVModeTable modes = builtModeTable();
    std::printf("%3s  %-12s %-9s %12s  %s\n", "VIS", "Mode", "Size", "Line (ms)", "Transmit");
    for (const int32_t code : listedVISCodes(modes)) {
        const SSTVMode& m = modes[static_cast<size_t>(code)];
        char size[24];
        std::snprintf(size, sizeof size, "%dx%d", m.pixelsPerLine, m.numLines);
        std::printf("%3d  %-12s %-9s %12.10g  %s\n", code, m.name, size, m.lineTime,
                    isTransmittableVISCode(code) ? "yes" : isSendableVISCode(code) ? "All Modes" : "no");
    }
    return 0;
}

} // namespace corvilux::cli
