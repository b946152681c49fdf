// Option parsing shared by the corvilux subcommands.
#include "cli/Options.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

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

namespace {

// The short names operators type, already reduced, and the code each stands for. Names
// that reduce to a full name already ("pd120", "mr73", "sc2180") need no entry.
struct ShortName {
    const char* name;
    int32_t code;
};
constexpr ShortName kShortNames[] = {
    {"m1", 44},    {"m2", 40},    {"m3", 36},    {"m4", 32},   {"s1", 60},    {"s2", 56},     {"s3", 52},
    {"s4", 48},    {"sdx", 76},   {"r12", 0},    {"r24", 4},   {"r36", 8},    {"r72", 12},    {"r12c", 0},
    {"r24c", 4},   {"r36c", 8},   {"r72c", 12},  {"robot12", 0}, {"robot24", 4}, {"robot36", 8}, {"robot72", 12},
    {"bw8", 2},    {"bw12", 6},   {"bw24", 10},  {"bw36", 14}, {"sc18", 18},  {"sc116", 22},  {"sc132", 30},
};

bool isListed(const SSTVModeTable& sstvModes, int32_t code) {
    return code >= 0 && code < kModeSlots && sstvModes[static_cast<size_t>(code)].name[0] != '\0';
}

// Levenshtein distance: one edit per inserted, removed or changed character.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string shortModeName(int32_t code) {
    for (const ShortName& s : kShortNames)
        if (s.code == code) return s.name;
    return {};
}

std::optional<int32_t> findMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS) {
    if (nameOrVIS.empty()) return std::nullopt;
    int32_t code = 0;
    const char* end = nameOrVIS.data() + nameOrVIS.size();
    const auto [ptr, ec] = std::from_chars(nameOrVIS.data(), end, code);
    if (ec == std::errc() && ptr == end) {
        if (!isListed(sstvModes, code)) return std::nullopt;
        return code;
    }
    const std::string wanted = normalisedModeName(nameOrVIS);
    if (wanted.empty()) return std::nullopt;
    for (int32_t c = 0; c < kModeSlots; ++c) {
        const SSTVMode& mode = sstvModes[static_cast<size_t>(c)];
        if (mode.name[0] != '\0' && normalisedModeName(mode.name) == wanted) return c;
    }
    for (const ShortName& s : kShortNames)
        if (wanted == s.name && isListed(sstvModes, s.code)) return s.code;
    return std::nullopt;
}

std::vector<int32_t> nearestModes(const SSTVModeTable& sstvModes, std::string_view name,
                                  const std::function<bool(int32_t)>& eligible, size_t count) {
    const std::string wanted = normalisedModeName(name);
    struct Candidate {
        size_t distance;
        int32_t code;
    };
    std::vector<Candidate> candidates;
    for (int32_t c = 0; c < kModeSlots; ++c) {
        const SSTVMode& mode = sstvModes[static_cast<size_t>(c)];
        if (mode.name[0] == '\0' || (eligible && !eligible(c))) continue;
        // A name used twice is offered once, by its first code.
        if (auto first = findMode(sstvModes, mode.name); first && *first != c) continue;
        size_t distance = editDistance(wanted, normalisedModeName(mode.name));
        for (const ShortName& s : kShortNames)
            if (s.code == c) distance = std::min(distance, editDistance(wanted, s.name));
        candidates.push_back({distance, c});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<int32_t> codes;
    for (size_t i = 0; i < candidates.size() && i < count; ++i) codes.push_back(candidates[i].code);
    return codes;
}

std::string nearestModesText(const SSTVModeTable& sstvModes, std::string_view name,
                             const std::function<bool(int32_t)>& eligible) {
    std::string text;
    for (const int32_t code : nearestModes(sstvModes, name, eligible, 3)) {
        if (!text.empty()) text += ", ";
        text += sstvModes[static_cast<size_t>(code)].name;
        text += " (VIS " + std::to_string(code) + ")";
    }
    return text;
}

std::string unknownModeMessage(const SSTVModeTable& sstvModes, std::string_view name,
                               const std::function<bool(int32_t)>& eligible) {
    std::string text = "unknown mode '" + std::string(name) + "'";
    if (const std::string nearest = nearestModesText(sstvModes, name, eligible); !nearest.empty())
        text += "; nearest: " + nearest;
    return text + " (corvilux modes lists them)";
}

int32_t parseMode(const SSTVModeTable& sstvModes, std::string_view nameOrVIS) {
    if (auto code = findMode(sstvModes, nameOrVIS)) return *code;
    throw UsageError(unknownModeMessage(sstvModes, nameOrVIS, {}));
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

void checkOutputFolder(const std::string& path) {
    if (path == "-" || path.empty()) return;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return; // the current folder
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(folder, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        throw UsageError("folder '" + folder + "' does not exist");
    if (!ec && !std::filesystem::is_directory(status)) throw UsageError("'" + folder + "' is not a folder");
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
    else if (in.takeFlag({"--no-offset-correction"})) options.correctOffset = false;
    else if (in.takeFlag({"--no-header-watch"})) options.headersWhileReceiving = false;
    else if (in.takeFlag({"--no-align"})) options.align = false;
    else if (in.takeFlag({"--plain-demodulator"})) options.fineDemodulator = false;
    else if (in.takeFlag({"--no-fsk-id"})) options.readFskId = false;
    else if (in.takeFlag({"--no-headerless"})) options.headerlessStart = false;
    else return false;
    return true;
}

} // namespace corvilux::cli
