// The scripts that run the program name the place where the build puts it: a folder move
// that changes the program's path must change ./scripts/run and the benchmarks too.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(BuildLayout, ScriptsRunTheProgramWhereTheBuildPutsIt) {
    const std::string binary = CORVILUX_BINARY;
    const std::string buildDir = std::string(CORVILUX_BUILD_DIR) + "/";
    ASSERT_EQ(binary.rfind(buildDir, 0), 0u) << binary;
    const std::string inBuild = "\"$build/" + binary.substr(buildDir.size()) + "\"";
    for (const char* script : {"scripts/run", "bench/common.sh"}) {
        const std::string text = readFile(std::string(CORVILUX_SOURCE_DIR) + "/" + script);
        ASSERT_FALSE(text.empty()) << script;
        EXPECT_NE(text.find(inBuild), std::string::npos) << script << " does not run " << inBuild;
    }
}
