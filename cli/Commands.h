// The subcommands of the corvilux tool. Each returns the process exit status:
// 0 success (a picture written / audio written), 1 nothing found, 2 bad input.
#pragma once

#include <string>
#include <vector>

namespace corvilux::cli {

using Args = std::vector<std::string>; // the arguments after the subcommand name

int runDecode(const Args& args);
int runListen(const Args& args);
int runModes(const Args& args);
int runEncode(const Args& args);
int runTransmit(const Args& args);

// Standard input was closed when the program started (it now reads as /dev/null).
bool standardInputWasClosed();

} // namespace corvilux::cli
