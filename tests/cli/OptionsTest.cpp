// The option helpers shared by the subcommands: mode lookup, numbers, the argument reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "cli/Options.h"

namespace corvilux::cli {
namespace {

const SSTVModeTable kModes = builtModeTable();

TEST(FindMode, EveryListedNameAndCodeFindsItsMode) {
    std::set<std::string> reduced;
    for (const int32_t code : listedVISCodes(kModes)) {
        const std::string name = kModes[static_cast<size_t>(code)].name;
        // The second "Martin M1" (126) is found by its code; its name finds the first (44).
        EXPECT_EQ(findMode(kModes, name), code == 126 ? 44 : code) << name;
        EXPECT_EQ(findMode(kModes, std::to_string(code)), code) << name;
        if (code != 126) {
            EXPECT_TRUE(reduced.insert(normalisedModeName(name)).second) << "two modes reduce to " << name;
        }
    }
}

TEST(FindMode, SpellingsAndNonModes) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"scottie s1", 60}, {"SCOTTIE-S1", 60}, {"ScottieS1", 60}, {"pd120", 95}, {"PD-290", 94},
        {"b&w 8 sec", 2},   {"bw8sec", 2},      {"sc-2-180", 55}, {"SC2 60", 59}, {"mr73", 134},
        {"0", 0},           {"1", std::nullopt}, {"256", std::nullopt}, {"-1", std::nullopt}, {"44.0", std::nullopt},
        {"", std::nullopt}, {"--", std::nullopt}, {"Martin M9", std::nullopt},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(findMode(kModes, text), code) << text;
    EXPECT_THROW(parseMode(kModes, "Martin M9"), UsageError);
}

TEST(FindMode, ShortNamesInAnyCase) {
    const std::pair<const char*, int32_t> cases[] = {
        {"m1", 44},   {"M2", 40},     {"m3", 36},    {"m4", 32},      {"s1", 60},     {"S2", 56},     {"s3", 52},
        {"s4", 48},   {"sdx", 76},    {"SDX", 76},   {"r12", 0},      {"r24", 4},     {"R36", 8},     {"r72", 12},
        {"pd50", 93}, {"pd90", 99},   {"pd120", 95}, {"pd160", 98},   {"pd180", 96},  {"pd240", 97},  {"pd290", 94},
        {"sc2-60", 59}, {"sc2-120", 63}, {"SC2-180", 55}, {"mp73", 130}, {"mp175", 133}, {"mr73", 134}, {"MR175", 138},
        {"bw8", 2},   {"bw12", 6},    {"bw24", 10},  {"bw36", 14},    {"robot36", 8}, {"r36c", 8},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(findMode(kModes, text), code) << text;
    // Every short name is unique and none shadows a full name.
    std::set<std::string> names;
    for (const int32_t code : listedVISCodes(kModes)) names.insert(normalisedModeName(kModes[static_cast<size_t>(code)].name));
    for (const int32_t code : listedVISCodes(kModes)) {
        const std::string shortName = shortModeName(code);
        if (shortName.empty()) continue;
        EXPECT_EQ(findMode(kModes, shortName), code == 126 ? 44 : code) << shortName;
        EXPECT_EQ(names.count(shortName), 0u) << shortName;
    }
}

TEST(FindMode, ErrorsNameTheNearestModesOnly) {
    const std::tuple<const char*, std::vector<int32_t>> cases[] = {
        {"m9", {32, 36, 40}},           // one edit from each Martin short name, in code order
        {"Martin M5", {32, 36, 40}},
        {"pd125", {95}},                // the closest first
        {"scotie s1", {60}},
    };
    for (const auto& [text, expected] : cases) {
        const std::vector<int32_t> nearest = nearestModes(kModes, text, {}, 3);
        ASSERT_EQ(nearest.size(), 3u) << text;
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(nearest[i], expected[i]) << text << " #" << i;
    }
    // Only eligible modes are offered, and a name used twice once.
    const auto onlyPD = [](int32_t code) { return code >= 93 && code <= 99; };
    for (const int32_t code : nearestModes(kModes, "m1", onlyPD, 3)) EXPECT_TRUE(onlyPD(code)) << code;
    const std::vector<int32_t> martin = nearestModes(kModes, "martin m1", {}, 3);
    EXPECT_EQ(std::count(martin.begin(), martin.end(), 126), 0);

    try {
        parseMode(kModes, "Martin M9");
        ADD_FAILURE() << "accepted Martin M9";
    } catch (const UsageError& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find("unknown mode 'Martin M9'; nearest: Martin M"), std::string::npos) << message;
        EXPECT_EQ(message.find("Scottie"), std::string::npos) << message; // not the whole list
    }
}

TEST(ParseNumbers, AcceptWholeValuesInRangeAndNameTheOptionOtherwise) {
    EXPECT_EQ(parseInteger("--rate", "48000", 1000, 1000000), 48000);
    EXPECT_EQ(parseInteger("--rate", "+8000", 1000, 1000000), 8000);
    EXPECT_DOUBLE_EQ(parseNumber("--start", "1.5", 0, 10), 1.5);
    EXPECT_DOUBLE_EQ(parseNumber("--phase", "-1100", -1100, 1100), -1100);
    const std::pair<const char*, const char*> badIntegers[] = {
        {"", "is not a whole number"}, {"12k", "is not a whole number"}, {"1.5", "is not a whole number"},
        {" 12", "is not a whole number"}, {"999", "out of range (1000..1000000)"},
        {"99999999999999999999", "out of range"}};
    for (const auto& [text, message] : badIntegers) {
        try {
            parseInteger("--rate", text, 1000, 1000000);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("--rate: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    for (const char* text : {"", "x", "1e400", "nan", "inf", "2 ", " 2", "11"}) {
        EXPECT_THROW(parseNumber("--start", text, 0, 10), UsageError) << text;
    }
}

TEST(ArgReader, ReadsOptionsInEveryFormAndPositionalsInOrder) {
    const Args args{"a.wav", "--mode=Martin M1", "-o", "out.png", "--json", "-", "--", "--not-an-option"};
    ArgReader in(args);
    std::vector<std::string> positional;
    std::optional<std::string> mode, out;
    bool json = false;
    while (!in.atEnd()) {
        if (in.takeFlag({"--json"})) json = true;
        else if (auto v = in.takeValue({"--mode", "-m"})) mode = v;
        else if (auto v = in.takeValue({"--output", "-o"})) out = v;
        else if (in.isOption()) in.rejectOption();
        else positional.push_back(in.take());
    }
    EXPECT_EQ(mode, "Martin M1");
    EXPECT_EQ(out, "out.png");
    EXPECT_TRUE(json);
    EXPECT_EQ(positional, (std::vector<std::string>{"a.wav", "-", "--not-an-option"}));
}

TEST(ArgReader, MisusedOptionsAreUsageErrors) {
    {
        const Args args{"--mode"};
        ArgReader in(args);
        EXPECT_THROW(in.takeValue({"--mode"}), UsageError);
    }
    {
        const Args args{"--json=yes"};
        ArgReader in(args);
        EXPECT_THROW(in.takeFlag({"--json"}), UsageError);
    }
    {
        const Args args{"--loud"};
        ArgReader in(args);
        EXPECT_FALSE(in.takeFlag({"--json"}));
        EXPECT_FALSE(in.takeValue({"--mode"}).has_value());
        try {
            in.rejectOption();
        } catch (const UsageError& e) {
            EXPECT_STREQ(e.what(), "unknown option '--loud'");
        }
    }
}

} // namespace
} // namespace corvilux::cli
