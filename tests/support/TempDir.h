// A private temporary directory for one test, removed with its contents at the
// end unless ORVANE_KEEP_TEST_FILES is set (then its path goes to stderr so a
// failed run can be inspected).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvane::testsupport {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "orvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // As text, so that `path() + "/name"` works; it converts to a
    // std::filesystem::path wherever one is wanted.
    const std::string& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return std::filesystem::path(path_) / name; }

    // Writes a file below the directory (creating sub-directories) and returns
    // its path. `content` is text or any byte container with data() and size().
    template <class Bytes>
    std::string write(std::string_view name, const Bytes& content) const
    {
        if constexpr (std::is_convertible_v<const Bytes&, std::string_view>)
            return writeBytes(name, content);
        else
            return writeBytes(name, std::string_view(content.data(), content.size()));
    }

    // True when ORVANE_KEEP_TEST_FILES asks to keep test files.
    static bool keepFiles();

private:
    std::string writeBytes(std::string_view name, std::string_view content) const;

    std::string path_;
};

// The whole file, or an empty string when it cannot be read.
std::string readFile(const std::filesystem::path& file);

} // namespace orvane::testsupport
