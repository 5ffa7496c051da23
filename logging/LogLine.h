#pragma once

#include <sstream>
#include <string>
#include <string_view>

namespace Orvane {

// The part of a source path after its last '/' or '\\'.
constexpr std::string_view logBaseName(const char* path)
{
    std::string_view p(path ? path : "");
    std::size_t cut = p.find_last_of("/\\");
    return cut == std::string_view::npos ? p : p.substr(cut + 1);
}

// Builds the text of one line: "(<base name>:<line>): " and what the caller streams in. Without a file
// name the line has no prefix. Only made once the site has passed its level test.
class LogLine {
public:
    LogLine(const char* file, int line);
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    std::ostream& stream() { return stream_; }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
};

// Hands the finished text of a line to writeLog.
void logLineFlush(LogLine& line, int level);

} // namespace Orvane
