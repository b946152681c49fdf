// User defaults: every type survives a restart exactly, in the desktop's config folder;
// absent keys read as false, 0, 0.0 and "".
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include "ChildProcess.h"
#include "platform/UserDefaults.h"

namespace corvilux::test {
namespace {

// Holds characters that have a meaning in an INI file (quotes, equals sign, semicolon, backslash,
// line break) and one outside ASCII, so a missing escape would change the text.
const QString kText = QStringLiteral("CQ CQ, de \"Z\" = \u00fc; #1 @home\nsecond line\\");

} // namespace

// Writes in one process what settingsReaderChild reads in another, so the values have to come from
// disk and not from memory. The keys and values of the two must be kept in step.
int settingsWriterChild() {
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.setBool("autoTypeControl", true);
    // A stored false must differ from a key that was never set, so the reader asks for hasKey as
    // well.
    defaults.setBool("saveToPhotos", false);
    defaults.setInteger("visCode", 94);
    defaults.setInteger("launchCount", -3);
    defaults.setFloat("sstvPhaseSlider", -2500.7f);
    defaults.setFloat("sstvSkewSlider", 0.1f);
    defaults.setDouble("TextColorRed", 0.1);
    defaults.setDouble("TextColorGreen", 1.0 / 3.0);
    defaults.setString("TextText", kText);
    // A null string still has to leave a key behind, which reads back as empty.
    defaults.setString("Empty", QString());
    defaults.setInteger("removed", 5);
    defaults.removeKey("removed");
    defaults.synchronize();
    return 0;
}

int settingsReaderChild() {
    int failures = 0;
    const UserDefaults& d = UserDefaults::standardUserDefaults();
    // Both arguments must have the same type, as only the size of the first is compared. Unlike
    // ==, this also tells 0.0 from -0.0.
    auto same = [](auto a, auto b) { return std::memcmp(&a, &b, sizeof a) == 0; }; // bit for bit
    CHILD_CHECK(failures, d.boolForKey("autoTypeControl"), "bool true lost");
    CHILD_CHECK(failures, d.hasKey("saveToPhotos") && !d.boolForKey("saveToPhotos"), "bool false lost");
    CHILD_CHECK(failures, d.integerForKey("visCode") == 94, "int %d", d.integerForKey("visCode"));
    CHILD_CHECK(failures, d.integerForKey("launchCount") == -3, "int %d", d.integerForKey("launchCount"));
    // Nine digits identify any float and seventeen any double, so a failure shows the exact value
    // that was read.
    CHILD_CHECK(failures, same(d.floatForKey("sstvPhaseSlider"), -2500.7f), "float %.9g", d.floatForKey("sstvPhaseSlider"));
    CHILD_CHECK(failures, same(d.floatForKey("sstvSkewSlider"), 0.1f), "float %.9g", d.floatForKey("sstvSkewSlider"));
    CHILD_CHECK(failures, same(d.doubleForKey("TextColorRed"), 0.1), "double %.17g", d.doubleForKey("TextColorRed"));
    CHILD_CHECK(failures, same(d.doubleForKey("TextColorGreen"), 1.0 / 3.0), "double %.17g", d.doubleForKey("TextColorGreen"));
    CHILD_CHECK(failures, d.stringForKey("TextText") == kText, "string \"%s\"", d.stringForKey("TextText").toUtf8().constData());
    CHILD_CHECK(failures, d.hasKey("Empty") && d.stringForKey("Empty").isEmpty(), "empty string");
    CHILD_CHECK(failures, !d.hasKey("removed"), "removed key is back");
    // A float stored as text reads truncated as an integer; a phase of -2500.7 gives -2500.
    CHILD_CHECK(failures, d.integerForKey("sstvPhaseSlider") == -2500, "int %d", d.integerForKey("sstvPhaseSlider"));
    return failures == 0 ? 0 : 1;
}

namespace {

TEST(UserDefaults, EveryTypeSurvivesARestartInTheConfigFolder) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the desktop's config folder at the temporary one, so the user's own settings are not
    // touched. Both children need this same environment to find the same file.
    env.insert("XDG_CONFIG_HOME", config.path());

    const ChildResult writer = runChild("settings-writer", env);
    // Without a successful writer there is nothing to read, so the test ends here.
    ASSERT_EQ(writer.exitCode, 0) << writer.output;
    EXPECT_TRUE(QFile::exists(config.filePath("Corvilux/Corvilux.conf")));

    const ChildResult reader = runChild("settings-reader", env);
    EXPECT_EQ(reader.exitCode, 0) << reader.output;
}

TEST(UserDefaults, AbsentKeysReadAsZeroAndUnreadableNumbersToo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file of its own, so the keys asked for next are surely absent.
    UserDefaults defaults(dir.filePath("d.ini"));
    EXPECT_FALSE(defaults.hasKey("visCode"));
    EXPECT_FALSE(defaults.boolForKey("visCode"));
    EXPECT_EQ(defaults.integerForKey("visCode"), 0);
    EXPECT_EQ(defaults.floatForKey("visCode"), 0.0f);
    EXPECT_EQ(defaults.doubleForKey("visCode"), 0.0);
    EXPECT_EQ(defaults.stringForKey("visCode"), QString());

    // Text that is no number reads as 0, just like an absent key.
    defaults.setString("junk", "twelve");
    EXPECT_EQ(defaults.integerForKey("junk"), 0);
    EXPECT_EQ(defaults.doubleForKey("junk"), 0.0);
    defaults.setString("huge", "1e300");
    // A value too large for an int stops at the largest one, 2147483647, and does not wrap round.
    EXPECT_EQ(defaults.integerForKey("huge"), std::numeric_limits<int>::max());
    // Types convert into each other when read: 7 is true and 7.0, and a stored true is 1.
    defaults.setInteger("n", 7);
    EXPECT_TRUE(defaults.boolForKey("n"));
    EXPECT_EQ(defaults.doubleForKey("n"), 7.0);
    defaults.setBool("b", true);
    EXPECT_EQ(defaults.integerForKey("b"), 1);
}

} // namespace
} // namespace corvilux::test
