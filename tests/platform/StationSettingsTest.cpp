// The station ID as the window's settings give it: the IDs asked for, the callsign checked
// (a problem line and no ID when it cannot be sent), speed and tone within their limits.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <string>

#include "platform/rig/StationSettings.h"

namespace corvilux::test {
namespace {

// The callsign is passed on only when an ID is asked for and it can be sent. In the other cases
// the options keep their defaults: no callsign, no IDs, 20 and 1000.
TEST(StationSettings, TheIdsTheSettingsAskFor) {
    struct Case {
        const char* what;
        std::function<void(UserDefaults&)> set;
        StationIdOptions expected;
        // Only the beginning of the message is given, so the text may go on after it.
        const char* problem; // "" for none
    } cases[] = {
        {"nothing set", [](UserDefaults&) {}, {"", false, false, 20, 1000}, ""},
        {"a callsign without an ID", [](UserDefaults& d) { d.setString("callsign", "N0CALL"); },
         {"", false, false, 20, 1000}, ""},
        {"FSK ID, callsign in small letters",
         [](UserDefaults& d) {
             // The spaces around it are dropped and the letters made capitals, giving "N0CALL".
             d.setString("callsign", " n0call ");
             d.setBool("fskId", true);
         },
         {"N0CALL", true, false, 20, 1000}, ""},
        {"both, speed and tone",
         [](UserDefaults& d) {
             d.setString("callsign", "VE3/N0CALL");
             d.setBool("fskId", true);
             d.setBool("cwId", true);
             d.setDouble("cwWpm", 25);
             d.setDouble("cwToneHz", 800);
         },
         {"VE3/N0CALL", true, true, 25, 800}, ""},
        {"speed and tone out of range",
         [](UserDefaults& d) {
             d.setString("callsign", "N0CALL");
             d.setBool("cwId", true);
             // Values outside the limits are moved to the nearest one and raise no problem: 500
             // becomes 60, and the tone of 5 below becomes 300.
             d.setDouble("cwWpm", 500);
             d.setDouble("cwToneHz", 5);
         },
         {"N0CALL", false, true, 60, 300}, ""},
        {"no callsign", [](UserDefaults& d) { d.setBool("cwId", true); }, {"", false, false, 20, 1000},
         "Station ID: the callsign is empty"},
        {"a callsign the IDs cannot send",
         [](UserDefaults& d) {
             d.setString("callsign", "N0CALL#");
             d.setBool("fskId", true);
         },
         {"", false, false, 20, 1000}, "Station ID: the callsign 'N0CALL#' has '#'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // Each case gets a new folder and file, so no key set by one case is seen by the next.
        UserDefaults d(dir.filePath("settings.ini"));
        c.set(d);
        // The old text must be cleared when there is no problem, so the string does not start
        // empty.
        std::string problem = "left over";
        const StationIdOptions o = stationIdFromDefaults(d, &problem);
        EXPECT_EQ(o.callsign, c.expected.callsign);
        EXPECT_EQ(o.fskId, c.expected.fskId);
        EXPECT_EQ(o.cwId, c.expected.cwId);
        EXPECT_EQ(o.cwWpm, c.expected.cwWpm);
        EXPECT_EQ(o.cwToneHz, c.expected.cwToneHz);
        // rfind from position 0 gives 0 only when the message begins with the expected text. An
        // empty expectation fits every message, hence the extra check below.
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
        if (*c.problem == '\0') {
            EXPECT_TRUE(problem.empty()) << problem;
        }
    }
}

} // namespace
} // namespace corvilux::test
