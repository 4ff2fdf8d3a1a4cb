/*
 * Tests UserDefaults, an INI-file store of typed values. They check that each type round-trips,
 * that a value read as another type gives none, that every write reaches the file at once and
 * every read sees the file's current contents, and that standard() defaults to a file under
 * XDG_CONFIG_HOME. The last test checks that writing makes the folder mode 0700 whatever the
 * umask, and that a link planted in the file's place is replaced rather than written through.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/qt/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

using platform::UserDefaults;

namespace {

UserDefaults freshDefaults() {
    // The "sub" folder does not exist yet, so the first write must create it.
    return UserDefaults(testsupport::makeTempDir("defaults") / "sub" / "defaults.ini");
}

TEST(UserDefaultsTest, TypedValuesRoundTripAndOtherTypesReadAsNone) {
    auto defaults = freshDefaults();
    // Floored to milliseconds because the test expects a date to round-trip exactly at that
    // precision.
    auto when = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());

    defaults.setString("text", "a, b; \"c\" @d = é");
    defaults.setBoolean("flag", true);
    // The most negative int64 value tests the edge of the integer range.
    defaults.setInteger("number", std::numeric_limits<std::int64_t>::min());
    defaults.setDate("when", when);

    // A second object on the same file (nothing is cached in the first).
    UserDefaults reader(defaults.file());
    EXPECT_EQ(reader.string("text"), "a, b; \"c\" @d = é");
    EXPECT_EQ(reader.boolean("flag"), true);
    EXPECT_EQ(reader.integer("number"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(reader.date("when"), when);

    // Type checks on read.
    EXPECT_EQ(reader.date("text"), std::nullopt);
    EXPECT_EQ(reader.boolean("text"), std::nullopt);
    EXPECT_EQ(reader.integer("text"), std::nullopt);
    EXPECT_EQ(reader.string("when"), std::nullopt);
    EXPECT_EQ(reader.boolean("when"), std::nullopt);
    EXPECT_EQ(reader.date("flag"), std::nullopt);
    EXPECT_EQ(reader.date("number"), std::nullopt);

    // Absent keys.
    EXPECT_EQ(reader.string("missing"), std::nullopt);
    EXPECT_EQ(reader.boolean("missing"), std::nullopt);
    EXPECT_FALSE(reader.contains("missing"));
    EXPECT_TRUE(reader.contains("flag"));
}

TEST(UserDefaultsTest, DatesBeforeTheEpochAndKeysDifferingInCaseStayApart) {
    auto defaults = freshDefaults();
    // A negative count of milliseconds puts the date before the epoch.
    auto old = platform::Date(std::chrono::milliseconds(-1'234'567'890'123));
    defaults.setDate("Key", old);
    defaults.setString("key", "lower");
    EXPECT_EQ(defaults.date("Key"), old);
    EXPECT_EQ(defaults.string("key"), "lower");
}

TEST(UserDefaultsTest, EveryWriteIsOnDiskAtOnceAndEveryReadIsFresh) {
    auto defaults = freshDefaults();
    defaults.setBoolean("flag", false);
    {
        QSettings other(QString::fromStdString(defaults.file().string()), QSettings::IniFormat);
        // A separate QSettings reads the file straight away, so the boolean was written to disk as
        // "false".
        EXPECT_EQ(other.value("flag").toString(), "false");
    }
    // Another writer replaces the file behind our back.
    {
        // The file is rewritten directly on disk, and the next reads must see the new value and
        // the added key.
        std::ofstream out(defaults.file(), std::ios::trunc);
        out << "[General]\nflag=true\nadded=42\n";
    }
    EXPECT_EQ(defaults.boolean("flag"), true);
    EXPECT_EQ(defaults.integer("added"), 42);
}

TEST(UserDefaultsTest, RemoveAndClear) {
    auto defaults = freshDefaults();
    defaults.setString("a", "1");
    defaults.setString("b", "2");
    defaults.remove("a");
    // Removing a key that was never set must not throw.
    defaults.remove("never-set");
    EXPECT_FALSE(UserDefaults(defaults.file()).contains("a"));
    EXPECT_EQ(UserDefaults(defaults.file()).string("b"), "2");

    defaults.clear();
    EXPECT_FALSE(UserDefaults(defaults.file()).contains("b"));
    // A write after clear must still work.
    defaults.setString("c", "3");
    EXPECT_EQ(defaults.string("c"), "3");
}

TEST(UserDefaultsTest, StandardDefaultsLiveUnderTheConfigFolderUnlessPointedElsewhere) {
    auto config = std::filesystem::path(std::getenv("XDG_CONFIG_HOME"));
    EXPECT_EQ(UserDefaults::standard().file(), config / "quorvane" / "defaults.ini");
    UserDefaults::standard().setString("probe", "x");
    EXPECT_TRUE(std::filesystem::exists(config / "quorvane" / "defaults.ini"));
    UserDefaults::standard().clear();

    auto elsewhere = testsupport::makeTempDir("standard") / "d.ini";
    UserDefaults::setStandardFile(elsewhere);
    EXPECT_EQ(UserDefaults::standard().file(), elsewhere);
    // Points standard() back at the default file so later tests see the default location.
    UserDefaults::setStandardFile(config / "quorvane" / "defaults.ini");
}

// Another user may have had a way into the folder before (the user's umask let it be made open to all): the
// folder is made the user's alone, whatever the umask, and what that user put in the file's place (a link to
// one of the user's own files, say) is replaced, never written through.
TEST(UserDefaultsTest, WritesStayTheUsersAloneAndNeverGoThroughAPlantedLink) {
    auto folder = testsupport::makeTempDir("defaults") / "quorvane";
    auto file = folder / "defaults.ini";
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    // With the umask at 0, any restriction on the folder's mode comes from UserDefaults itself.
    mode_t umask = ::umask(0);
    UserDefaults(file).setString("first", "1");
    ::umask(umask);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file) & 022, 0u);

    if (::geteuid() == 0) {  // a link of another user's takes root to make
        auto profile = testsupport::makeTempDir("home") / ".profile";
        std::ofstream(profile) << "export PATH\n";
        std::filesystem::remove(file);
        std::filesystem::create_symlink(profile, file);
        // The link is given to another uid, so it stands for a file planted by another user.
        ASSERT_EQ(::lchown(file.c_str(), ::geteuid() + 1, ::getegid()), 0);
        UserDefaults(file).setString("second", "2");
        std::string line;
        // Reading up to '\0' takes the whole file, proving the write left the link's target
        // unchanged.
        std::getline(std::ifstream(profile) >> std::noskipws, line, '\0');
        EXPECT_EQ(line, "export PATH\n");
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(UserDefaults(file).string("second"), "2");
    }
}

}  // namespace
