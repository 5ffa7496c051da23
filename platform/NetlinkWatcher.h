#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace Orvane {

// Listens on an rtnetlink socket for changes of links, IPv4 and IPv6
// addresses and routes, on a thread of its own, and calls back once the
// changes have settled: a single address change arrives as several
// messages, and a flood of them must end in one report, not hundreds.
class NetlinkWatcher {
public:
    using Clock = std::chrono::steady_clock;

    // settle: the quiet time after the last message before the call;
    // longest: the most a call is put off while messages keep coming.
    // onSettled runs on the watcher's thread.
    NetlinkWatcher(std::chrono::milliseconds settle, std::chrono::milliseconds longest,
                   std::function<void()> onSettled);
    ~NetlinkWatcher();
    NetlinkWatcher(const NetlinkWatcher&) = delete;
    NetlinkWatcher& operator=(const NetlinkWatcher&) = delete;

    // Opens and binds the socket in the calling thread's network namespace
    // and starts the thread; false (and no thread) when the socket cannot be
    // opened or bound.
    bool start();

    // Joins the thread; onSettled is not called after it returns. Not from
    // onSettled itself.
    void stop() noexcept;

private:
    void run();

    const std::chrono::milliseconds settle;
    const std::chrono::milliseconds longest;
    const std::function<void()> onSettled;
    int socketFd = -1;
    int wakeFd = -1; // eventfd: stop
    std::thread thread;
};

} // namespace Orvane
