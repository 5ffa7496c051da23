/*
 * Chooses where the log file lives and what it is called. resolveLogPlacement cleans the brand
 * name, then tries the host's text as a directory, and failing that makes a folder under the
 * per-user data folder, which comes from the environment or the password database. A folder that
 * cannot be had is reported as an empty string or false, not as an exception.
 */
#include "logging/HomeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane {

namespace {
constexpr mode_t kPrivateDir = 0700;

void appendSlash(std::string& path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
}

bool makeDir(const std::string& path)
{
    // EEXIST counts as success if a directory is there, for instance one another process made
    // since the check; a plain file of that name fails.
    return ::mkdir(path.c_str(), kPrivateDir) == 0 || (errno == EEXIST && dirExists(path));
}

bool makeDirWithParents(const std::string& path)
{
    if (dirExists(path))
        return true;
    // Starting at 1 skips the leading slash: for "/a/b/c" the loop sees to "/a" and "/a/b", and
    // the last line makes the whole path.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string parent = path.substr(0, pos);
        if (!dirExists(parent) && !makeDir(parent))
            return false;
    }
    return makeDir(path);
}

std::string passwordHome()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
        return {};
    return result->pw_dir;
}

bool isPlainName(const std::string& text)
{
    return !text.empty() && text.find_first_of("\"<>|:*?\\/") == std::string::npos;
}
} // namespace

void makeLogFileName(std::string& logFileName, std::string& brandName)
{
    std::erase(brandName, ' ');
    if (brandName.empty())
        brandName = "orvane";
    logFileName = brandName + ".log";
}

bool dirExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string userDataFolderPath()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] ? std::string(home) : passwordHome();
    if (base.empty())
        return {};
    appendSlash(base);
    return base + ".local/share";
}

std::string userDataFolder()
{
    std::string folder = userDataFolderPath();
    if (folder.empty() || !makeDirWithParents(folder))
        return {};
    appendSlash(folder);
    return folder;
}

bool resolveHomeFolder(std::string& home, const std::string& brandName)
{
    if (!home.empty() && dirExists(home)) {
        appendSlash(home);
        return true;
    }
    std::string folder = userDataFolder();
    if (folder.empty())
        return false;
    // When neither exists as a directory, "/no/such" has a slash and gives way to the brand name,
    // while "Calls" becomes the folder name.
    folder += isPlainName(home) ? home : brandName;
    appendSlash(folder);
    if (!makeDir(folder))
        return false;
    home = folder;
    return true;
}

LogPlacement resolveLogPlacement(std::string homeText, std::string brandName)
{
    LogPlacement placement;
    // Goes first because it strips the blanks in place: "My Phone" must be "MyPhone" before it can
    // name a folder.
    makeLogFileName(placement.logFileName, brandName);
    placement.resolved = resolveHomeFolder(homeText, brandName);
    placement.brandName = std::move(brandName);
    placement.homeFolder = std::move(homeText);
    return placement;
}

} // namespace Orvane
