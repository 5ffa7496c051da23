/*
 * Carries log lines from the calling threads to the log file and the debugger output through a
 * queue with one worker thread. initLog builds sinks, pool and logger and publishes them together
 * in currentState; writeLog copies that pointer, prepares the text and queues it. stopLog or the
 * next initLog takes the state out and flushes it. Stack and engine lines take a separate path,
 * straight to a callback.
 */
#include "logging/Logger.h"

#include "logging/DebuggerSink.h"
#include "logging/LineFormat.h"
#include "logging/LogText.h"
#include "platform/LibraryThread.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

namespace Orvane {

constinit std::atomic<int> sdkLogLevel{2};
constinit std::atomic<int> stackLogLevel{2};

namespace {

constexpr std::size_t kQueueEntries = 8192;
constexpr std::size_t kMaxFileBytes = 5 * 1024 * 1024;
// spdlog keeps this many rotated files beside the current one, so the log takes up to about 4 x 5
// MiB = 20 MiB.
constexpr std::size_t kMaxFiles = 3;

// Everything one start publishes. Writers take a copy of the pointer for one line, so a stop can never
// free the logger under a writer. The pool is declared first: it goes last, after the logger, and its
// destruction drains the queue and joins the worker.
struct LogState {
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
    bool substitute = false;
    std::string replacement;
};

// The published state, swapped as a whole. A mutex around the pointer copy rather than
// std::atomic<std::shared_ptr>: the same cost here, and thread sanitizers understand it.
class StateSlot {
public:
    constexpr StateSlot() = default;

    std::shared_ptr<const LogState> load() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    std::shared_ptr<const LogState> exchange(std::shared_ptr<const LogState> next)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The old state leaves in next, so it is destroyed by the caller after the lock is gone;
        // joining the worker under the mutex would hold up writers in load.
        state_.swap(next);
        return next;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LogState> state_;
};

// Our own objects, outside spdlog's registry: they live until the last static destructor of this
// library, after the module object that may still log while it is destroyed.
constinit StateSlot currentState;
constinit std::atomic<LogHook> logHook{nullptr};
constinit std::atomic<StackLogCallback> stackCallback{nullptr};
constinit std::atomic<DebuggerSinkMaker> debuggerSinkMaker{nullptr};

std::string firstLine(int fileLevel, int debuggerLevel)
{
    char date[100];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Lines carry only the time of day, so this one supplies the date and the UTC offset.
    std::size_t len = std::strftime(date, sizeof(date), "%F %z", &local);
    return " === Init: " + std::string(date, len) + " LogLevel File:" + std::to_string(fileLevel) +
           " Ide:" + std::to_string(debuggerLevel);
}

void release(std::shared_ptr<const LogState> state)
{
    if (!state)
        return;
    state->logger->flush();
    // Dropping the last owner joins the worker once it has written everything queued.
}

} // namespace

std::unique_ptr<spdlog::formatter> makeLineFormatter()
{
    return std::make_unique<spdlog::pattern_formatter>("%H%M%S.%e [%t] %v", spdlog::pattern_time_type::local,
                                                       "\r\n");
}

int normaliseLogLevel(int level)
{
    switch (level) {
    case 0: case 1: case 3: case 4: case 5:
        return level;
    default:
        return 2;
    }
}

int stackLogLevelFor(int rawFileLevel, int rawDebuggerLevel)
{
    // The smaller value is picked before mapping: 5 and 3 give 3, 5 and 5 give 6, and -1 with 4
    // gives 2.
    int level = std::min(rawFileLevel, rawDebuggerLevel);
    switch (level) {
    case 0: case 1: case 3: case 4:
        return level;
    case 5:
        return 6;
    default:
        return 2;
    }
}

void initLog(const std::string& path, const std::string& brandName, int fileLevel, int debuggerLevel)
{
    sdkLogLevel.store(std::min(fileLevel, debuggerLevel), std::memory_order_relaxed);
    // The old logger goes before the file is opened again; if the start fails below, logging stays
    // stopped.
    release(currentState.exchange(nullptr));

    std::vector<spdlog::sink_ptr> sinks;
    if (!path.empty() && fileLevel != kLogLevelOff) {
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileBytes, kMaxFiles));
        } catch (const std::exception& e) {
            std::cerr << "Unable to create Log File!" << "\n  Path: " << path << "\n  Error: " << e.what()
                      << std::endl;
            return;
        }
    }
    // Unlike a file that cannot be opened, a failing debugger sink does not end the start by
    // itself; the reason is kept and logged if the file sink exists.
    std::string debuggerFailure;
    if (debuggerLevel != kLogLevelOff) {
        try {
            DebuggerSinkMaker maker = debuggerSinkMaker.load(std::memory_order_acquire);
            sinks.push_back(maker ? maker() : std::make_shared<DebuggerSink>());
        } catch (const std::exception& e) {
            debuggerFailure = e.what();
        } catch (...) {
            debuggerFailure = "unknown error";
        }
    }
    if (sinks.empty())
        return;

    try {
        auto state = std::make_shared<LogState>();
        // The search omits the first letter, so "Orvane" and "orvane" both switch substitution
        // off, while "MyPhone" switches it on.
        state->substitute = brandName.find("rvane") == std::string::npos;
        if (state->substitute)
            state->replacement = brandName;
        // The worker is ready (named, SIGPIPE blocked, signal stack set) before the start returns.
        auto workerReady = std::make_shared<std::promise<void>>();
        std::future<void> ready = workerReady->get_future();
        state->pool = std::make_shared<spdlog::details::thread_pool>(
            kQueueEntries, 1,
            [workerReady] {
                prepareLibraryThread("orvn-log");
                workerReady->set_value();
            },
            [] {});
        ready.wait();
        // With the block policy a full queue makes writers wait instead of losing lines.
        state->logger = std::make_shared<spdlog::async_logger>(brandName, sinks.begin(), sinks.end(), state->pool,
                                                               spdlog::async_overflow_policy::block);
        state->logger->set_formatter(makeLineFormatter());
        state->logger->set_level(spdlog::level::trace);
        // writeLog logs at critical, which is above err, so the worker flushes after each of its
        // lines.
        state->logger->flush_on(spdlog::level::err);
        state->logger->log(spdlog::level::err, spdlog::string_view_t(firstLine(fileLevel, debuggerLevel)));
        if (!debuggerFailure.empty())
            state->logger->log(spdlog::level::err, spdlog::string_view_t("Debugger output unavailable: " +
                                                                         debuggerFailure));
        // Published last, so the first line is queued before any writer can see this logger.
        release(currentState.exchange(std::move(state)));
    } catch (const std::exception& e) {
        std::cerr << "Unable to start the logger: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unable to start the logger" << std::endl;
    }
}

void stopLog()
{
    release(currentState.exchange(nullptr));
}

bool logStarted()
{
    return currentState.load() != nullptr;
}

void writeLog(int level, const std::string& text)
{
    // The hook runs on the caller's thread, gets the text as written and is called even when no
    // logger is started.
    if (LogHook hook = logHook.load(std::memory_order_acquire))
        hook(level, text);
    std::shared_ptr<const LogState> state = currentState.load();
    if (!state)
        return;
    if (!logTextNeedsWork(text, state->substitute)) {
        // The level goes to the hook only; the logger gets critical for each line, so its own
        // level does not filter here.
        state->logger->log(spdlog::level::critical, spdlog::string_view_t(text.data(), text.size()));
        return;
    }
    std::string line = prepareLogText(text, state->substitute, state->replacement);
    state->logger->log(spdlog::level::critical, spdlog::string_view_t(line.data(), line.size()));
}

void setLogHook(LogHook hook)
{
    logHook.store(hook, std::memory_order_release);
}

void setDebuggerSinkMaker(DebuggerSinkMaker maker)
{
    debuggerSinkMaker.store(maker, std::memory_order_release);
}

void setStackLogCallback(StackLogCallback callback)
{
    stackCallback.store(callback, std::memory_order_release);
}

void writeStackLog(int level, const std::string& text)
{
    // No queue or sink is involved: the callback runs in the calling thread, and without one the
    // text is dropped.
    if (StackLogCallback callback = stackCallback.load(std::memory_order_acquire))
        callback(level, text);
}

void writeEngineLog(int severity, const std::string& text)
{
    // Shifts the engine's scale by one, so severity 0 arrives as level 1.
    writeStackLog(severity + 1, text);
}

} // namespace Orvane
