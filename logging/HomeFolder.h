#pragma once

#include <string>

namespace Orvane {

// Removes every blank from the brand name (in place; an empty result becomes "orvane") and sets the
// log file name to the brand name followed by ".log".
void makeLogFileName(std::string& logFileName, std::string& brandName);

// Whether the path names an existing directory.
bool dirExists(const std::string& path);

// The per-user data folder that stands in for the local application-data folder: $XDG_DATA_HOME when it
// is absolute, else $HOME/.local/share (the password database when HOME is unset). Not created.
std::string userDataFolderPath();

// The same folder with a trailing '/', created with its parents (mode 0700) when missing; empty when it
// cannot be had.
std::string userDataFolder();

// Resolves the home folder in place: an existing directory is kept (with a trailing '/'); otherwise a
// folder under the user data folder named after the home text when it is a plain name, else after the
// brand, created one level deep. Returns false and leaves the text alone when no folder can be had.
bool resolveHomeFolder(std::string& home, const std::string& brandName);

// What a start derives from the host's home text and brand name.
struct LogPlacement {
    std::string brandName;   // without blanks
    std::string logFileName; // brand name + ".log"
    std::string homeFolder;  // resolved folder ending in '/', or the host's text when unresolved
    bool resolved = false;

    // Where the log file goes: the home folder followed by the file name (a bare name relative to the
    // current directory when no folder was resolved and none was given).
    std::string logPath() const { return homeFolder + logFileName; }
};
LogPlacement resolveLogPlacement(std::string homeText, std::string brandName);

} // namespace Orvane
