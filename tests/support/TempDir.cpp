/*
 * Creates a uniquely named directory below the system's temporary folder, writes files into it and
 * deletes the whole tree when the object goes, unless the environment asks to keep it.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace orvane::testsupport {

TempDir::TempDir(std::string_view prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable buffer with a terminating zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = buf.data();
}

TempDir::~TempDir()
{
    if (keepFiles()) {
        std::cerr << "kept test files in " << path_ << '\n';
        return;
    }
    std::error_code ec;
    // The overload with an error_code reports a failed removal there instead of throwing out of
    // the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::writeBytes(std::string_view name, std::string_view content) const
{
    std::filesystem::path file = *this / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the test below.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

bool TempDir::keepFiles()
{
    const char* keep = std::getenv("ORVANE_KEEP_TEST_FILES");
    // Unset, empty and "0" mean no; other values, even "no", mean yes.
    return keep && *keep && std::string_view(keep) != "0";
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace orvane::testsupport
