/*
 * Installs a log hook and level 0 for the length of a scope and appends what the hook receives to
 * one static vector, read through lines(). All captures share that vector and the single hook, so
 * they must not overlap: the end of one unhooks the other.
 */
#pragma once
// Collects the log lines written while it lives, at every level.

#include "logging/Logger.h"

#include <string>
#include <utility>
#include <vector>

class LogCapture {
public:
    using Line = std::pair<int, std::string>;

    LogCapture()
        : savedLevel(Orvane::sdkLogLevel.load())
    {
        // The vector outlives each capture, so lines of an earlier one are dropped here.
        lines().clear();
        Orvane::sdkLogLevel = 0;
        Orvane::setLogHook(&LogCapture::hook);
    }
    ~LogCapture()
    {
        Orvane::setLogHook(nullptr);
        Orvane::sdkLogLevel = savedLevel;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<Line>& lines()
    {
        static std::vector<Line> captured;
        return captured;
    }

private:
    static void hook(int level, const std::string& text) { lines().emplace_back(level, text); }

    int savedLevel;
};
