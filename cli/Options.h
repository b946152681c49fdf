// Option parsing shared by the corvilux subcommands: a usage-error type, mode lookup by
// name or VIS code, numbers with clear errors, and a reader over a command's arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "modes/SSTVModes.h"
#include "receiver/Receiver.h"

namespace corvilux::cli {

// Bad input on the command line. what() is the one-line message, without a prefix;
// the command ends with exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints "corvilux: <message>" to stderr and returns 2.
int reportUsageError(const std::exception& error);

// Runs command(args), turning a UsageError into its message and exit status 2.
int runGuarded(int (*command)(const Args&), const Args& args);

// The filled mode table (built fresh; about 25 KB).
SSTVModeTable builtModeTable();

// A mode name reduced for comparison: lower case, letters and digits only
// ("Scottie S1", "scottie-s1" and "SCOTTIES1" all become "scotties1").
std::string normalisedModeName(std::string_view name);

// The VIS code of a mode given by name (any case, spaces, dashes and other punctuation
// ignored), by its short name ("m1", "s2", "sdx", "r36", "bw8", "pd120", "sc2-180", "mr73")
// or by its VIS number (0..255, decimal). The first code wins for a name used twice
// ("Martin M1": 44). nullopt when no mode matches.
std::optional<int32_t> findMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS);

// The short name of a mode that has one besides its reduced full name ("m1" for 44), else "".
std::string shortModeName(int32_t code);

// Up to count codes of the modes whose reduced name or short name is closest to name (edit
// distance), closest first, among the modes eligible accepts (all when it is empty).
std::vector<int32_t> nearestModes(const SSTVModeTable& sstvModes, std::string_view name,
                                  const std::function<bool(int32_t)>& eligible, size_t count);

// "Martin M1 (VIS 44), Martin M2 (VIS 40), ...": nearestModes, three at most.
std::string nearestModesText(const SSTVModeTable& sstvModes, std::string_view name,
                             const std::function<bool(int32_t)>& eligible);

// "unknown mode 'X'; nearest: Martin M1 (VIS 44), ... (corvilux modes lists them)".
std::string unknownModeMessage(const SSTVModeTable& sstvModes, std::string_view name,
                               const std::function<bool(int32_t)>& eligible);

// findMode, or a UsageError unknownModeMessage over every mode.
int32_t parseMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS);

// A whole decimal number in min..max, all of text used. what names the option in the
// message: "--rate: 'abc' is not a whole number", "--rate: 0 is out of range (1000..384000)".
int64_t parseInteger(std::string_view what, std::string_view text, int64_t min, int64_t max);

// A finite decimal number in min..max, all of text used.
double parseNumber(std::string_view what, std::string_view text, double min, double max);

// A UsageError "folder 'F' does not exist" (or "'F' is not a folder") when the folder a file
// is to be written into is missing, so the user is not told of a missing file. "-" passes.
void checkOutputFolder(const std::string& path);

// Walks one command's arguments. Options are "--name VALUE", "--name=VALUE", "-n VALUE";
// "-" alone is a positional argument (standard input); after "--" everything is positional.
//
//   ArgReader in(args);
//   while (!in.atEnd()) {
//       if (in.takeFlag({"--json"})) json = true;
//       else if (auto v = in.takeValue({"--mode", "-m"})) mode = *v;
//       else if (in.isOption()) in.rejectOption();
//       else files.push_back(in.take());
//   }
class ArgReader {
public:
    explicit ArgReader(const Args& args);

    bool atEnd() const;
    // The current argument looks like an option (and options have not been ended by "--").
    bool isOption() const;
    const std::string& current() const;
    // The current argument, consumed (positional arguments).
    std::string take();

    // Consumes the current argument when it is one of names; "--name=..." is a UsageError.
    bool takeFlag(std::initializer_list<std::string_view> names);
    // Consumes the current argument and its value when it is one of names or "--name=VALUE".
    // A missing value is a UsageError "--name needs a value".
    std::optional<std::string> takeValue(std::initializer_list<std::string_view> names);
    // Throws UsageError "unknown option '--x'".
    [[noreturn]] void rejectOption() const;

private:
    void skipEndOfOptions();

    const Args& args_;
    size_t index_ = 0;
    bool optionsEnded_ = false;
};

// Takes the current argument when it is one of the receiver's switches: --classic (every
// improvement beyond the plain receiver off), or one improvement off: --no-header-check,
// --no-offset-correction, --no-header-watch, --no-align, --plain-demodulator, --no-fsk-id,
// --no-headerless.
bool takeReceiverOption(ArgReader& in, ReceiverOptions& options);

} // namespace corvilux::cli
