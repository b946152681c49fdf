// The layers hold: the core is standard C++ only, no library includes one above it, and
// the folders' includes form no cycle. Reads the source tree, so it fails as soon as an
// include crosses a boundary, before anything links wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = CORVILUX_SOURCE_DIR;

// The libraries, lowest first; a unit may include its own headers and those of lower
// units. Inside the core each folder is a unit of its own.
const std::vector<std::pair<std::string, int>> kUnitRanks = {
    {"core/common", 0}, {"core/modes", 1},   {"core/receiver", 2}, {"core/pictures", 2},
    {"core/transmitter", 3}, // its playback refill hands every played sample to the input ring
    {"core/engine", 4},      {"platform", 10}, {"screens", 20},      {"app", 30},
    {"cli", 40},
};

struct Include {
    fs::path file;
    std::string header;
    bool angled;
};

std::string relPath(const fs::path& p) { return fs::relative(p, kRoot).generic_string(); }

// The unit a source file or header of ours belongs to: "core/<folder>" or the top folder.
std::string unitOf(const std::string& rel) {
    const auto slash = rel.find('/');
    const std::string top = rel.substr(0, slash);
    if (top != "core") return top;
    const auto second = rel.find('/', slash + 1);
    return rel.substr(0, second);
}

int rankOf(const std::string& unit) {
    for (const auto& [name, rank] : kUnitRanks)
        if (name == unit) return rank;
    return -1;
}

std::vector<fs::path> sources() {
    std::vector<fs::path> files;
    for (const char* top : {"core", "platform", "screens", "app", "cli"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / top)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The include on one line of file, spaces allowed before and after the '#' and before the
// name. (Read by hand: gcc's sanitizer builds warn falsely inside std::regex.)
std::optional<Include> includeOn(const fs::path& file, const std::string& text) {
    const char* const blanks = " \t";
    size_t i = text.find_first_not_of(blanks);
    if (i == std::string::npos || text[i] != '#') return std::nullopt;
    i = text.find_first_not_of(blanks, i + 1);
    if (i == std::string::npos || text.compare(i, 7, "include") != 0) return std::nullopt;
    i = text.find_first_not_of(blanks, i + 7);
    if (i == std::string::npos || (text[i] != '<' && text[i] != '"')) return std::nullopt;
    const size_t end = text.find_first_of(">\"", i + 1);
    if (end == std::string::npos || end == i + 1) return std::nullopt;
    return Include{file, text.substr(i + 1, end - i - 1), text[i] == '<'};
}

std::vector<Include> includesOf(const fs::path& file) {
    std::vector<Include> found;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text))
        if (std::optional<Include> inc = includeOn(file, text)) found.push_back(*inc);
    return found;
}

// Where a quoted include of ours resolves: beside the file, from the top, or in the core.
std::string resolve(const Include& inc) {
    for (const fs::path& base : {inc.file.parent_path(), kRoot, kRoot / "core"}) {
        const fs::path candidate = base / inc.header;
        if (fs::exists(candidate)) return relPath(fs::weakly_canonical(candidate));
    }
    return {};
}

} // namespace

TEST(Layers, SourcesAreFound) {
    const auto files = sources();
    EXPECT_GT(files.size(), 50u);
    for (const auto& f : files) EXPECT_GE(rankOf(unitOf(relPath(f))), 0) << relPath(f) << " is in no layer";
}

TEST(Layers, CoreIncludesOnlyTheStandardLibrary) {
    // Standard C++ headers have bare names (<atomic>, <cstdint>); anything with a dot or a
    // path (<QtCore/QString>, <sndfile.h>, <unistd.h>) or a Qt class name is outside it.
    auto standard = [](const std::string& name) {
        return !name.empty() &&
               std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
    };
    for (const auto& file : sources()) {
        const std::string rel = relPath(file);
        if (unitOf(rel).rfind("core/", 0) != 0) continue;
        for (const auto& inc : includesOf(file)) {
            if (!inc.angled) {
                EXPECT_FALSE(resolve(inc).empty()) << rel << " includes \"" << inc.header << "\", not ours";
                continue;
            }
            EXPECT_TRUE(standard(inc.header)) << rel << " includes <" << inc.header << ">";
        }
    }
}

TEST(Layers, NoUnitIncludesAHigherOne) {
    for (const auto& file : sources()) {
        const std::string rel = relPath(file);
        const std::string from = unitOf(rel);
        for (const auto& inc : includesOf(file)) {
            if (inc.angled) continue;
            const std::string target = resolve(inc);
            if (target.empty()) continue;
            const std::string to = unitOf(target);
            if (to == from) continue;
            EXPECT_LT(rankOf(to), rankOf(from)) << rel << " (" << from << ") includes " << target << " (" << to << ")";
            if (rankOf(to) == rankOf(from)) ADD_FAILURE() << from << " and " << to << " share a rank: " << rel;
        }
    }
}

TEST(Layers, NoCyclesBetweenUnits) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& file : sources()) {
        const std::string from = unitOf(relPath(file));
        for (const auto& inc : includesOf(file)) {
            if (inc.angled) continue;
            const std::string target = resolve(inc);
            if (!target.empty() && unitOf(target) != from) edges[from].insert(unitOf(target));
        }
    }
    // Depth-first search; a unit met again while still on the path closes a cycle.
    std::map<std::string, int> state; // 0 new, 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& u) {
        state[u] = 1;
        path.push_back(u);
        for (const auto& v : edges[u]) {
            if (state[v] == 1) {
                std::string cycle;
                for (auto it = std::find(path.begin(), path.end(), v); it != path.end(); ++it) cycle += *it + " -> ";
                ADD_FAILURE() << "cycle: " << cycle << v;
            } else if (state[v] == 0) {
                visit(v);
            }
        }
        path.pop_back();
        state[u] = 2;
    };
    for (const auto& [unit, rank] : kUnitRanks)
        if (state[unit] == 0) visit(unit);
}

TEST(Layers, CoreLinksOnlyTheThreadLibrary) {
    // Written at configure time from the core target's link properties.
    std::ifstream in(CORVILUX_CORE_LINKS);
    ASSERT_TRUE(in) << CORVILUX_CORE_LINKS;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> libs;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find_first_of(";\n", start);
        if (end == std::string::npos) end = all.size();
        if (end > start) libs.insert(all.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(libs, (std::set<std::string>{"Threads::Threads"}));
}
