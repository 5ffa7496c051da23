/*
 * Checks how a configured folder text and a brand name become the folder and path of the log. The
 * fixture points HOME into a temporary directory, so folders are created there and not in the
 * user's real home, and the tests then vary HOME and XDG_DATA_HOME to reach the fallbacks. The
 * environment belongs to the whole process, so the fixture saves both variables before changing
 * them and restores them at the end.
 */
#include "logging/HomeFolder.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>

using namespace Orvane;
using OrvaneTest::TempDir;

namespace {

// Points HOME and XDG_DATA_HOME into a temporary directory and puts them back afterwards.
class HomeFolderTest : public ::testing::Test {
protected:
    // The initialisers run before the body, so they still see the values from outside the test.
    HomeFolderTest() : savedHome_(get("HOME")), savedXdg_(get("XDG_DATA_HOME"))
    {
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~HomeFolderTest() override
    {
        put("HOME", savedHome_);
        put("XDG_DATA_HOME", savedXdg_);
    }

    static std::optional<std::string> get(const char* name)
    {
        // Null becomes nullopt, so a variable that was not set is removed again later and does not
        // come back as an empty one.
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat st{};
        // A failed stat gives 0, which differs from the modes the tests expect, so a missing
        // folder fails the comparison.
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    TempDir tmp;

private:
    std::optional<std::string> savedHome_, savedXdg_;
};

TEST_F(HomeFolderTest, LogFileNameIsTheBrandWithoutBlanks)
{
    const std::pair<const char*, const char*> rows[] = {
        {"  Acme  Phone ", "AcmePhone"}, {"Acme", "Acme"}, {"", "orvane"}, {"   ", "orvane"},
    };
    for (auto [brand, joined] : rows) {
        std::string name, b = brand;
        // Both arguments are results: the brand comes back with its blanks removed, or as "orvane"
        // if nothing is left, and the name is that text with ".log".
        makeLogFileName(name, b);
        EXPECT_EQ(b, joined) << '"' << brand << '"';
        EXPECT_EQ(name, std::string(joined) + ".log");
    }
}

TEST_F(HomeFolderTest, ResolvesLikeTheLocalApplicationDataFolder)
{
    // With XDG_DATA_HOME unset, the base lies under HOME. It does not exist before the first row
    // that needs it.
    const std::string base = tmp / "home/.local/share/";
    std::filesystem::create_directories(tmp / "given");
    struct Row {
        std::string home;
        std::string expected;
    };
    const Row rows[] = {
        {tmp / "given", tmp / "given/"},         // an existing folder is kept, with a slash
        {tmp / "given/", tmp / "given/"},
        {"MyApp", base + "MyApp/"},              // a plain name becomes a sub-folder, created
        {tmp / "missing/deeper", base + "Acme/"}, // a missing path falls back to the brand
        {"a:b", base + "Acme/"},
        {"a*b", base + "Acme/"},
        {"what?", base + "Acme/"},
        {"back\\slash", base + "Acme/"},
        {"\"quoted\"", base + "Acme/"},
        {"", base + "Acme/"},
    };
    for (const Row& r : rows) {
        // The folder is resolved in place, so a copy is passed and the row keeps its input for the
        // messages.
        std::string home = r.home;
        EXPECT_TRUE(resolveHomeFolder(home, "Acme")) << r.home;
        EXPECT_EQ(home, r.expected) << r.home;
        EXPECT_TRUE(dirExists(home)) << r.home;
    }
    EXPECT_EQ(modeOf(base + "MyApp"), 0700u);
    EXPECT_EQ(modeOf(tmp / "home/.local"), 0700u); // the missing base was created with its parents
}

TEST_F(HomeFolderTest, XdgDataHomeIsUsedOnlyWhenAbsolute)
{
    ::setenv("XDG_DATA_HOME", (tmp / "xdg/data").c_str(), 1);
    std::string home = "MyApp";
    ASSERT_TRUE(resolveHomeFolder(home, "Acme"));
    EXPECT_EQ(home, tmp / "xdg/data/MyApp/");

    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // The relative value is ignored, and the path falls back to the one under HOME.
    EXPECT_EQ(userDataFolderPath(), tmp / "home/.local/share");
}

TEST_F(HomeFolderTest, WithoutHomeTheUserDatabaseNamesTheHomeDirectory)
{
    ::unsetenv("HOME");
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // The separator is added only if the directory in the user database does not already end in a
    // slash, as "/" does.
    EXPECT_EQ(userDataFolderPath(), std::string(pw->pw_dir) + (std::string(pw->pw_dir).ends_with('/') ? "" : "/") +
                                        ".local/share");
}

TEST_F(HomeFolderTest, UnresolvableFolderLeavesTheTextAndAPlainLogPath)
{
    std::string file = tmp / "plainfile";
    { std::ofstream(file) << "x"; }
    ::setenv("HOME", file.c_str(), 1); // the base cannot be made under a file

    std::string home = "MyApp";
    EXPECT_FALSE(resolveHomeFolder(home, "Acme"));
    // On failure the text is left as it was, without a trailing slash.
    EXPECT_EQ(home, "MyApp");

    LogPlacement unresolved = resolveLogPlacement("", " Acme ");
    EXPECT_FALSE(unresolved.resolved);
    EXPECT_EQ(unresolved.brandName, "Acme");
    // Without a folder the path is the bare file name, which is taken relative to the current
    // directory.
    EXPECT_EQ(unresolved.logPath(), "Acme.log");

    ::setenv("HOME", (tmp / "home").c_str(), 1);
    LogPlacement resolved = resolveLogPlacement("", " Acme ");
    EXPECT_TRUE(resolved.resolved);
    EXPECT_EQ(resolved.logPath(), tmp / "home/.local/share/Acme/Acme.log");
}

} // namespace
