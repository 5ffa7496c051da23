// A private temporary directory for one test, removed with its contents at the
// end unless ORVANE_KEEP_TEST_FILES is set (then its path goes to stderr so a
// failed run can be inspected).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::testsupport {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "orvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes a file below the directory (creating sub-directories) and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view content) const;

    // True when ORVANE_KEEP_TEST_FILES asks to keep test files.
    static bool keepFiles();

private:
    std::filesystem::path path_;
};

// The whole file, or an empty string when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace orvane::testsupport
