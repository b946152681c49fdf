// Option parsing shared by the corvilux subcommands.
#include "cli/Options.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvilux::cli {
namespace {
const std::string kNoArgument;
} // namespace

int reportUsageError(const std::exception& error) {
    std::fprintf(stderr, "corvilux: %s\n", error.what());
    return 2;
}

int runGuarded(int (*command)(const Args&), const Args& args) {
    try {
        return command(args);
    } catch (const UsageError& error) {
        return reportUsageError(error);
    }
}

SSTVModeTable builtModeTable() {
    SSTVModeTable table{};
    CreateSSTVModes(table);
    return table;
}

std::string normalisedModeName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
    }
    return out;
}

std::optional<int32_t> findMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS) {
    if (nameOrVIS.empty()) return std::nullopt;
    int32_t code = 0;
    const char* end = nameOrVIS.data() + nameOrVIS.size();
    const auto [ptr, ec] = std::from_chars(nameOrVIS.data(), end, code);
    if (ec == std::errc() && ptr == end) {
        if (code < 0 || code >= kModeSlots || sstvModes[static_cast<size_t>(code)].name[0] == '\0')
            return std::nullopt;
        return code;
    }
    const std::string wanted = normalisedModeName(nameOrVIS);
    if (wanted.empty()) return std::nullopt;
    for (int32_t c = 0; c < kModeSlots; ++c) {
        const SSTVMode& mode = sstvModes[static_cast<size_t>(c)];
        if (mode.name[0] != '\0' && normalisedModeName(mode.name) == wanted) return c;
    }
    return std::nullopt;
}

int32_t parseMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS) {
    if (auto code = findMode(sstvModes, nameOrVIS)) return *code;
    throw UsageError("unknown mode '" + std::string(nameOrVIS) + "' (corvilux modes lists them)");
}

int64_t parseInteger(std::string_view what, std::string_view text, int64_t min, int64_t max) {
    const std::string prefix = std::string(what) + ": ";
    int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (!text.empty() && *begin == '+') ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ptr != end || ec == std::errc::invalid_argument)
        throw UsageError(prefix + "'" + std::string(text) + "' is not a whole number");
    if (ec == std::errc::result_out_of_range || value < min || value > max)
        throw UsageError(prefix + std::string(text) + " is out of range (" + std::to_string(min) + ".." +
                         std::to_string(max) + ")");
    return value;
}

double parseNumber(std::string_view what, std::string_view text, double min, double max) {
    const std::string prefix = std::string(what) + ": ";
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const double value = s.empty() ? 0.0 : std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || std::isspace(static_cast<unsigned char>(s[0])))
        throw UsageError(prefix + "'" + s + "' is not a number");
    if (!std::isfinite(value) || value < min || value > max) {
        char range[96];
        std::snprintf(range, sizeof range, " is out of range (%g..%g)", min, max);
        throw UsageError(prefix + s + range);
    }
    return value;
}

ArgReader::ArgReader(const Args& args) : args_(args) { skipEndOfOptions(); }

void ArgReader::skipEndOfOptions() {
    if (!optionsEnded_ && index_ < args_.size() && args_[index_] == "--") {
        optionsEnded_ = true;
        ++index_;
    }
}

bool ArgReader::atEnd() const { return index_ >= args_.size(); }

bool ArgReader::isOption() const {
    if (atEnd() || optionsEnded_) return false;
    const std::string& a = args_[index_];
    return a.size() > 1 && a[0] == '-';
}

const std::string& ArgReader::current() const { return atEnd() ? kNoArgument : args_[index_]; }

std::string ArgReader::take() {
    std::string a = current();
    if (!atEnd()) ++index_;
    skipEndOfOptions();
    return a;
}

bool ArgReader::takeFlag(std::initializer_list<std::string_view> names) {
    if (!isOption()) return false;
    const std::string& a = args_[index_];
    for (std::string_view name : names) {
        if (a == name) {
            take();
            return true;
        }
        if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=')
            throw UsageError(std::string(name) + " takes no value");
    }
    return false;
}

std::optional<std::string> ArgReader::takeValue(std::initializer_list<std::string_view> names) {
    if (!isOption()) return std::nullopt;
    const std::string a = args_[index_];
    for (std::string_view name : names) {
        if (a == name) {
            ++index_;
            if (atEnd()) throw UsageError(std::string(name) + " needs a value");
            return take();
        }
        if (name.size() > 2 && a.size() > name.size() && a.compare(0, name.size(), name) == 0 &&
            a[name.size()] == '=') {
            take();
            return a.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

void ArgReader::rejectOption() const { throw UsageError("unknown option '" + current() + "'"); }

bool takeReceiverOption(ArgReader& in, ReceiverOptions& options) {
    if (in.takeFlag({"--classic"})) options = ReceiverOptions::classic();
    else if (in.takeFlag({"--no-header-check"})) options.checkHeaders = false;
    else return false;
    return true;
}

} // namespace corvilux::cli
