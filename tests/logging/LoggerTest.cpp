/*
 * Drives the logger from its macros and write functions to the finished file and checks the lines
 * found there. Most tests go through logged(), which starts a file-only logger, runs some code and
 * stops it; the stop drains the queue, so the file is complete when it is read. Others catch the
 * text in a hook or callback before it reaches a sink. The logger, its hooks and its thresholds
 * are global, so the fixture resets them around each test. A started logger writes its own Init
 * line first, which is why expected line counts are one higher than the calls.
 */
#include "logging/HomeFolder.h"
#include "logging/LineFormat.h"
#include "logging/Logger.h"
#include "LogTestSupport.h"

#include <spdlog/details/log_msg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sys/syscall.h>
#include <thread>

using namespace Orvane;
using OrvaneTest::TempDir;

namespace {

struct Captured {
    int level;
    std::string text;
};
std::mutex capturedMutex;
// Filled by capture under the mutex. The tests read and clear it without the lock, so no capture
// call may still be running at that point.
std::vector<Captured> captured;

void capture(int level, const std::string& text)
{
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.push_back({level, text});
}

// A log line split into the writer's thread id and the text after the "HHMMSS.mmm [tid] " head (no
// regex: lines can be long). ok is false when the line has another shape.
struct ParsedLine {
    bool ok = false;
    long tid = 0;
    std::string text;
};

ParsedLine parseLine(const std::string& line)
{
    auto digits = [&line](std::size_t from, std::size_t count) {
        // A line that is too short fails here, before an index could run past its end.
        if (line.size() < from + count)
            return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(line[i])))
                return false;
        return true;
    };
    ParsedLine parsed;
    // The order matters, as compare throws when its position lies beyond the end of the text. Each
    // digits call proves the line long enough for the comparison after it: digits(7, 3) needs ten
    // characters, so position 10 is valid.
    if (!digits(0, 6) || line.compare(6, 1, ".") != 0 || !digits(7, 3) || line.compare(10, 2, " [") != 0)
        return parsed;
    std::size_t close = line.find("] ", 12);
    // An empty id is refused on its own, since digits accepts zero characters and stol would then
    // throw. In "093015.007 [4242] up" the bracket is found at 16, the id is the four characters
    // from 12, and the text starts at 18.
    if (close == std::string::npos || close == 12 || !digits(12, close - 12))
        return parsed;
    parsed.ok = true;
    parsed.tid = std::stol(line.substr(12, close - 12));
    parsed.text = line.substr(close + 2);
    return parsed;
}

std::string lineText(const std::string& line)
{
    // A line of another shape gives an empty text, which fails the comparisons with expected
    // texts.
    return parseLine(line).text;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        captured.clear();
        sdkLogLevel = 2;
        stackLogLevel = 2;
    }
    void TearDown() override
    {
        // An ASSERT that fails returns from the test early, so stopping the logger and clearing
        // the hooks here keeps them from reaching the next test.
        stopLog();
        setLogHook(nullptr);
        setStackLogCallback(nullptr);
        setDebuggerSinkMaker(nullptr);
        sdkLogLevel = 2;
        stackLogLevel = 2;
    }

    std::string logPath() const { return dir / "Acme.log"; }

    // Starts a file-only logger, runs body, stops (which drains the queue) and returns the lines.
    std::vector<std::string> logged(const std::string& brand, const std::function<void()>& body)
    {
        // Some tests call this several times with the same path; without the removal, lines from
        // the earlier call could be mixed in.
        std::filesystem::remove(logPath());
        initLog(logPath(), brand, 0, kLogLevelOff);
        body();
        stopLog();
        return OrvaneTest::logLines(logPath());
    }

    TempDir dir;
};

TEST_F(LoggerTest, FormatsTimeAsHoursMinutesSecondsAndMillisecondsThenThreadAndText)
{
    std::time_t now = std::time(nullptr);
    std::tm at{};
    ::localtime_r(&now, &at);
    at.tm_hour = 9;
    at.tm_min = 30;
    at.tm_sec = 15;
    // Lets mktime work out whether daylight saving time holds at 09:30:15, which can differ from
    // the current moment on the day of a change.
    at.tm_isdst = -1;
    spdlog::details::log_msg msg("Acme", spdlog::level::critical, "call ended");
    // Seven milliseconds must be padded to three digits, ".007".
    msg.time = std::chrono::system_clock::from_time_t(std::mktime(&at)) + std::chrono::milliseconds(7);
    msg.thread_id = 4242;

    spdlog::memory_buf_t out;
    makeLineFormatter()->format(msg, out);
    EXPECT_EQ(std::string(out.data(), out.size()), "093015.007 [4242] call ended\r\n");
}

TEST_F(LoggerTest, FirstLineReportsTheLevelsWithoutPrefixOrSubstitution)
{
    auto lines = logged("Acme", [] { ORVN_LOG(LogLevel::Info, "Orvane up"); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lineText(lines[0]),
                                 std::regex(R"( === Init: \d{4}-\d{2}-\d{2} [+-]\d{4} LogLevel File:0 Ide:5)")))
        << lines[0];
    ParsedLine second = parseLine(lines[1]);
    ASSERT_TRUE(second.ok) << lines[1];
    // The id is that of the thread that called the macro, and not of the worker that writes the
    // file.
    EXPECT_EQ(second.tid, ::syscall(SYS_gettid));
    EXPECT_TRUE(std::regex_match(second.text, std::regex(R"(\(LoggerTest\.cpp:\d+\): Acme up)"))) << second.text;
}

TEST_F(LoggerTest, SitesBelowTheThresholdBuildNoText)
{
    setLogHook(capture);
    int evaluated = 0;
    // Counts how often the macro's stream expression is evaluated, which shows whether a
    // suppressed line still costs anything.
    auto count = [&evaluated] { return ++evaluated; };
    for (int threshold : {0, 2, 4, 5}) {
        sdkLogLevel = threshold;
        captured.clear();
        evaluated = 0;
        for (int level = 0; level <= 4; ++level)
            ORVN_LOG(level, "level " << level << " #" << count());
        // Levels 0 to 4 are tried and those at or above the threshold pass: threshold 2 lets 2, 3
        // and 4 through, so three lines, and 5 lets none through.
        int expected = threshold > 4 ? 0 : 5 - threshold;
        EXPECT_EQ(evaluated, expected) << "threshold " << threshold;
        ASSERT_EQ(captured.size(), static_cast<std::size_t>(expected));
        if (expected > 0) {
            EXPECT_EQ(captured.front().level, threshold);
            // The "#1" shows that the levels suppressed before this line did not evaluate count()
            // at all.
            EXPECT_TRUE(std::regex_match(captured.front().text,
                                         std::regex(R"(\(LoggerTest\.cpp:\d+\): level \d #1)")))
                << captured.front().text;
        }
    }
}

TEST_F(LoggerTest, LineBuilderWithoutFileNameWritesNoPrefix)
{
    setLogHook(capture);
    // The path uses backslashes, and just its last part may appear in the prefix, also on a system
    // whose own separator is a slash.
    LogLine withFile("C:\\src\\module\\Dispatcher.cpp", 42);
    withFile.stream() << "Callback:" << 30;
    logLineFlush(withFile, 3);
    // With a null file name the whole prefix is dropped, and the line number with it.
    LogLine bare(nullptr, 42);
    bare.stream() << "Callback:" << 31;
    logLineFlush(bare, 3);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].text, "(Dispatcher.cpp:42): Callback:30");
    EXPECT_EQ(captured[1].text, "Callback:31");
}

TEST_F(LoggerTest, LevelsAreNormalisedAndTheStackThresholdComesFromTheRawLevels)
{
    struct Row {
        int file, debugger;
        int sdk, stack;
    };
    // In these rows sdk is the lower of the two levels, after a value outside 0 to 5 has been
    // replaced by 2: {5, 6} becomes 5 and 2, so 2. The stack value comes from the raw pair: there
    // the lower one is 5, which means off and is turned into 6.
    const Row rows[] = {
        {7, 9, 2, 2}, {5, 5, 5, 6}, {2, 2, 2, 2}, {0, 3, 0, 0}, {4, 1, 1, 1},
        {3, 5, 3, 3}, {5, 4, 4, 4}, {-1, 4, 2, 2}, {5, 6, 2, 6}, {6, 5, 2, 6},
    };
    for (const Row& r : rows) {
        int file = normaliseLogLevel(r.file);
        int debugger = normaliseLogLevel(r.debugger);
        initLog(logPath(), "Acme", file, debugger);
        EXPECT_EQ(sdkLogLevel.load(), r.sdk) << r.file << "/" << r.debugger;
        EXPECT_EQ(stackLogLevelFor(r.file, r.debugger), r.stack) << r.file << "/" << r.debugger;
        stopLog();
    }
}

TEST_F(LoggerTest, BrandNameReplacesTheProductWordUnlessItContainsIt)
{
    struct Row {
        const char* brand;
        const char* text;
        const char* expected;
    };
    // Kept in a variable because the first row holds a pointer into it.
    std::string joined = resolveLogPlacement("", "  Acme  Phone ").brandName;
    // The word is replaced only in this exact case, but the brand is compared without regard to
    // case, so the brand "orvane" also leaves the text unchanged.
    const Row rows[] = {
        {joined.c_str(), "Orvane started, Orvane ready", "AcmePhone started, AcmePhone ready"},
        {"Acme", "OrvaneOrvane", "AcmeAcme"},
        {"Acme", "orvane and ORVANE stay", "orvane and ORVANE stay"},
        {"MyOrvanePhone", "Orvane stays", "Orvane stays"},
        {"orvane", "Orvane stays", "Orvane stays"},
    };
    for (const Row& r : rows) {
        std::string text = r.text;
        auto lines = logged(r.brand, [&text] { writeLog(2, text); });
        ASSERT_EQ(lines.size(), 2u) << r.brand;
        EXPECT_EQ(lineText(lines[1]), r.expected) << r.brand;
    }
}

TEST_F(LoggerTest, OutsideTextCannotSplitALineNorLeakSdesKeys)
{
    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVzcyAoc";
    auto lines = logged("Acme", [&key] {
        // After the line break the text imitates the head of a real log line, so written as it is
        // it would pass for a separate entry.
        writeLog(2, "From: <sip:a@b>\r\n012345.678 [1] forged line\nend");
        // The first key ends at a bar and the second at the line break. Both must be replaced,
        // while the parameters after the bar stay readable.
        writeLog(0, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20|1:32\r\n"
                    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + key + "\r\n");
    });
    // The Init line and one line for each call; a break that got through would raise the count.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lineText(lines[1]), R"(From: <sip:a@b>\r\n012345.678 [1] forged line\nend)");
    EXPECT_EQ(lineText(lines[2]), R"(a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<redacted>|2^20|1:32\r\n)"
                                  R"(a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:<redacted>\r\n)");
    EXPECT_EQ(OrvaneTest::readFile(logPath()).find(key), std::string::npos);
}

TEST_F(LoggerTest, EscapesKeepRealLineBreaksApartFromTheirWrittenForms)
{
    struct Row {
        std::string text;
        std::string expected;
    };
    // A real line feed is written as a backslash and 'n', and a backslash already in the text is
    // doubled. A reader can therefore tell a break from the two characters that merely look like
    // one.
    const std::vector<Row> rows = {
        {"a\nb", R"(a\nb)"},
        {R"(a\nb)", R"(a\\nb)"},
        {"a\r\nb", R"(a\r\nb)"},
        {R"(a\r\nb)", R"(a\\r\\nb)"},
        {R"(C:\Users\acme)", R"(C:\\Users\\acme)"},
        {"\\\n", R"(\\\n)"},
        {"plain", "plain"},
    };
    auto lines = logged("Acme", [&rows] {
        for (const Row& r : rows)
            writeLog(2, r.text);
    });
    ASSERT_EQ(lines.size(), rows.size() + 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(lineText(lines[i + 1]), rows[i].expected) << "row " << i;
}

TEST_F(LoggerTest, WithoutSinksNoLoggerIsMadeAndLinesAreDropped)
{
    // The hook works independently of the sinks, so it shows that the line was offered although no
    // logger exists to write it.
    setLogHook(capture);
    initLog(logPath(), "Acme", kLogLevelOff, kLogLevelOff);
    EXPECT_FALSE(logStarted());
    writeLog(2, "dropped");
    EXPECT_FALSE(std::filesystem::exists(logPath()));
    ASSERT_EQ(captured.size(), 1u); // the hook still sees it
    EXPECT_EQ(captured[0].text, "dropped");

    initLog(logPath(), "Acme", kLogLevelOff, 2); // debugger output only
    EXPECT_TRUE(logStarted());
    EXPECT_EQ(sdkLogLevel.load(), 2);
    stopLog();
    EXPECT_FALSE(logStarted());
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

TEST_F(LoggerTest, UncreatableLogFileIsReportedOnStderrAndLeavesNoLogger)
{
    { std::ofstream(dir / "file") << "x"; }
    std::string path = dir / "file/Acme.log"; // no folder can be made under a file
    ::testing::internal::CaptureStderr();
    initLog(path, "Acme", 2, kLogLevelOff);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(logStarted());
    // The message must start with this text. The system's own wording of the error follows and is
    // not checked.
    EXPECT_EQ(err.rfind("Unable to create Log File!\n  Path: " + path + "\n  Error: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST_F(LoggerTest, DebuggerOutputThatCannotBeMadeLeavesTheFileLogging)
{
    // Stands for a debugger sink that fails while it is being made. The exception must not leave
    // initLog, and its text is expected in the file.
    setDebuggerSinkMaker([]() -> std::shared_ptr<spdlog::sinks::sink> { throw std::bad_alloc(); });
    EXPECT_NO_THROW(initLog(logPath(), "Acme", 2, 2));
    EXPECT_TRUE(logStarted());
    writeLog(2, "still written");
    stopLog();
    auto lines = OrvaneTest::logLines(logPath());
    // The Init line, the note about the missing debugger output, and the line written by the test.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lineText(lines[0]).rfind(" === Init: ", 0), 0u) << lines[0];
    EXPECT_EQ(lineText(lines[1]), "Debugger output unavailable: std::bad_alloc");
    EXPECT_EQ(lineText(lines[2]), "still written");

    // With the file off as well there is nothing to write to.
    EXPECT_NO_THROW(initLog(logPath(), "Acme", kLogLevelOff, 2));
    EXPECT_FALSE(logStarted());
}

TEST_F(LoggerTest, UnresolvedHomeFolderPutsTheLogInTheCurrentDirectory)
{
    auto previous = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back before the check,
    // which uses a full path for that reason.
    std::filesystem::current_path(dir.path());
    initLog("Acme.log", "Acme", 2, kLogLevelOff);
    stopLog();
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir / "Acme.log"));
}

TEST_F(LoggerTest, StackAndEngineLinesGoThroughTheStackCallback)
{
    setStackLogCallback(capture);
    stackLogLevel = 3;
    int evaluated = 0;
    ORVN_STACK_LOG(LogLevel::Info, "below " << ++evaluated);
    ORVN_STACK_LOG(LogLevel::Warning, "at " << ++evaluated);
    // The engine counts its levels differently: its 2 arrives as 3, which just meets the threshold
    // of 3 set above.
    writeEngineLog(2, "engine warning");
    // With both outputs off the threshold becomes 6, higher than the critical level, so the next
    // macro does not build its text.
    stackLogLevel = stackLogLevelFor(5, 5);
    ORVN_STACK_LOG(LogLevel::Critical, "off " << ++evaluated);

    // Just the "at" line was built; the increments in the suppressed lines did not run.
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].level, 3);
    EXPECT_TRUE(std::regex_match(captured[0].text, std::regex(R"(\(LoggerTest\.cpp:\d+\): at 1)"))) << captured[0].text;
    EXPECT_EQ(captured[1].level, 3);
    EXPECT_EQ(captured[1].text, "engine warning");

    // Without a callback the line is dropped, and the call must cope with the null.
    setStackLogCallback(nullptr);
    writeEngineLog(2, "nobody listens");
    EXPECT_EQ(captured.size(), 2u);
}

TEST_F(LoggerTest, LinesFromManyThreadsAreAllWrittenWholeAndInOrderPerThread)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 2000; // more than the queue holds, so writers also wait for room
    std::map<int, long> threadIds;
    std::mutex idsMutex;
    auto lines = logged("Acme", [&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([t, &threadIds, &idsMutex] {
                {
                    // Writing through the map's index operator inserts an entry and changes the
                    // map's structure, so the threads need the lock even though their keys differ.
                    // The checks below run after the joins and need none.
                    std::lock_guard<std::mutex> lock(idsMutex);
                    threadIds[t] = ::syscall(SYS_gettid);
                }
                for (int n = 0; n < kLines; ++n)
                    ORVN_LOG(LogLevel::Info, "writer " << t << " line " << n << " Orvane");
            });
        for (auto& w : writers)
            w.join();
    });

    // One Init line and 8 times 2000 lines, 16001 in all, so none may be dropped when the queue is
    // full.
    ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
    const std::regex shape(R"(^\d{6}\.\d{3} \[(\d+)\] \(LoggerTest\.cpp:\d+\): writer (\d+) line (\d+) Acme$)");
    // Holds the line number expected next from each writer. Lines of different writers may
    // interleave freely, but within one writer the numbers must rise without a gap.
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << "line " << i << ": " << lines[i];
        int t = std::stoi(m[2].str());
        ASSERT_EQ(std::stol(m[1].str()), threadIds[t]);
        ASSERT_EQ(std::stoi(m[3].str()), next[t]) << "writer " << t;
        ++next[t];
    }
}

TEST_F(LoggerTest, WritersRunSafelyThroughRestartsAndStops)
{
    // Counts the writers that are still busy, so the main thread keeps restarting the logger for
    // as long as they log.
    std::atomic<int> running{4};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &running] {
            for (int n = 0; n < 3000; ++n) {
                ORVN_LOG(LogLevel::Info, "writer " << t << " line " << n);
                writeEngineLog(1, "engine line");
            }
            --running;
        });
    // Sends the engine lines into the same logger, so this second route also runs while the logger
    // is being replaced.
    setStackLogCallback(writeLog);
    // The limit of 500 restarts ends the loop even if the writers are slow; they then finish with
    // the logger stopped.
    for (int restarts = 0; running > 0 && restarts < 500; ++restarts) {
        initLog(logPath(), restarts % 2 ? "Acme" : "Other", 2, kLogLevelOff);
        stopLog();
    }
    for (auto& w : writers)
        w.join();
    stopLog();
    // Lines written between a stop and the next start are lost, so their number depends on timing.
    // What is checked is that the lines that did arrive are whole.
    for (const auto& line : OrvaneTest::logLines(logPath()))
        ASSERT_TRUE(parseLine(line).ok) << line;
}

TEST_F(LoggerTest, RotatesAtFiveMebibytesKeepingThreeOlderFiles)
{
    constexpr std::uintmax_t kMax = 5 * 1024 * 1024;
    const std::string payload(64 * 1024, 'x');
    // With its head, a line is slightly longer than 64 KiB, so 79 fit into 5 MiB and an 80th does
    // not. The 400 lines fill five files and leave 5 lines in a sixth, and the two oldest files
    // are discarded.
    constexpr int kWritten = 400; // about five files' worth
    logged("Acme", [&payload] {
        for (int n = 0; n < kWritten; ++n)
            writeLog(2, std::to_string(n) + " " + payload);
    });

    const char* names[] = {"Acme.log", "Acme.1.log", "Acme.2.log", "Acme.3.log"};
    std::vector<std::string> all;
    for (int i = 3; i >= 0; --i) { // oldest first
        std::string path = dir / names[i];
        ASSERT_TRUE(std::filesystem::exists(path)) << names[i];
        auto size = std::filesystem::file_size(path);
        EXPECT_LE(size, kMax) << names[i];
        if (i > 0) {
            // The 64 bytes allow for the head, the number and the line end. A smaller file would
            // still have had room for one more line.
            EXPECT_GT(size, kMax - payload.size() - 64) << names[i] << " was rotated before it was full";
        }
        for (auto& line : OrvaneTest::logLines(path))
            all.push_back(line);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Acme.4.log"));
    // What is kept is the newest lines, complete and in order.
    ASSERT_GT(all.size(), 3u * 79);
    // By the sum above the oldest line kept is number 158: three full files of 79 lines and the 5
    // newest make 242 lines, and 158 + 242 = 400.
    int first = std::stoi(lineText(all.front()));
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(lineText(all[i]), std::to_string(first + static_cast<int>(i)) + " " + payload);
    EXPECT_EQ(first + static_cast<int>(all.size()), kWritten);
}

std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, and its file "comm" holds the
    // thread's name followed by a line feed.
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name = OrvaneTest::readFile(task.path() / "comm");
        names.push_back(name.substr(0, name.find('\n')));
    }
    return names;
}

TEST_F(LoggerTest, WorkerThreadIsNamedAndJoinedOnStop)
{
    initLog(logPath(), "Acme", 2, kLogLevelOff);
    auto running = threadNames();
    // An exact count is needed: on the later check, a worker left over from the first start would
    // show up as a second one.
    EXPECT_EQ(std::count(running.begin(), running.end(), "orvn-log"), 1);
    initLog(logPath(), "Acme", 2, kLogLevelOff); // a new start replaces the logger and its worker
    running = threadNames();
    EXPECT_EQ(std::count(running.begin(), running.end(), "orvn-log"), 1);
    stopLog();
    auto stopped = threadNames();
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "orvn-log"), 0);
}

TEST_F(LoggerTest, HostThatExitsWithoutStoppingStillWritesItsLastLine)
{
    std::string path = logPath();
    // A separate program is needed because runInChild ends its child with _exit, which skips the
    // static destructors under test. If the exec fails, code 127 makes the status check below
    // fail.
    int status = OrvaneTest::runInChild([&path] {
        ::execl(ORVANE_EXIT_HOST, ORVANE_EXIT_HOST, path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }); // the child's watchdog alarm outlives the exec
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << OrvaneTest::describeStatus(status);
    auto lines = OrvaneTest::logLines(path);
    ASSERT_FALSE(lines.empty());
    // The host logs "Orvane" under the brand "Acme", so the replaced word shows that the line went
    // through the normal path to the very end.
    EXPECT_TRUE(std::regex_match(lineText(lines.back()), std::regex(R"(\(ExitHost\.cpp:\d+\): last words of Acme)")))
        << lines.back();
}

} // namespace
