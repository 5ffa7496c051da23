/*
 * Builds a line's "(file:line): " prefix and hands the finished text to writeLog.
 */
#include "logging/LogLine.h"

#include "logging/Logger.h"

namespace Orvane {

LogLine::LogLine(const char* file, int line)
{
    if (file)
        stream_ << '(' << logBaseName(file) << ':' << line << "): ";
}

void logLineFlush(LogLine& line, int level)
{
    writeLog(level, line.text());
}

} // namespace Orvane
