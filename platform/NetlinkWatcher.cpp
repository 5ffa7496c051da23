/*
 * Turns bursts of rtnetlink messages into single callbacks. start() opens the socket and an
 * eventfd and then launches run(), which polls both, drains the socket, and calls onSettled once
 * the quiet time or the longest delay is reached. The messages' contents are not looked at; their
 * arrival alone counts as a change. stop() writes to the eventfd, joins the thread and closes both
 * descriptors, in that order.
 */
#include "platform/NetlinkWatcher.h"

#include "platform/LibraryThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace Orvane {

namespace {

void closeFd(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

NetlinkWatcher::NetlinkWatcher(std::chrono::milliseconds settle, std::chrono::milliseconds longest,
                               std::function<void()> onSettled)
    : settle(settle), longest(longest), onSettled(std::move(onSettled))
{
}

NetlinkWatcher::~NetlinkWatcher()
{
    stop();
}

bool NetlinkWatcher::start()
{
    if (thread.joinable())
        return true;
    // Non-blocking, so that the drain loop in run() ends with EAGAIN instead of hanging in recv,
    // where a stop would go unseen.
    socketFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (socketFd < 0)
        return false;
    // Room for a burst; an overrun (ENOBUFS) still counts as a change.
    const int bufferSize = 1 << 20;
    ::setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        closeFd(socketFd);
        return false;
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        closeFd(socketFd);
        return false;
    }
    try {
        thread = std::thread([this] { run(); });
    } catch (...) {
        closeFd(socketFd);
        closeFd(wakeFd);
        return false;
    }
    return true;
}

void NetlinkWatcher::stop() noexcept
{
    if (thread.joinable()) {
        // run() never reads the eventfd, so its count stays above zero and the stop is still seen
        // if the thread is busy in onSettled at this moment.
        const uint64_t one = 1;
        while (::write(wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    // Closed only after the join, as the thread polls them until it ends. Both become -1, so a
    // second stop() does nothing.
    closeFd(socketFd);
    closeFd(wakeFd);
}

void NetlinkWatcher::run()
{
    prepareLibraryThread("orvn-netmon");
    std::vector<uint32_t> buffer(16384);
    bool pending = false;
    Clock::time_point first, last;
    for (;;) {
        int timeoutMs = -1;
        if (pending) {
            // With settle 200 ms and longest 1000 ms, messages at 0, 150 and 300 ms are reported
            // at 500 ms; messages that keep coming every 100 ms are reported at about 1000 ms,
            // counted from the first.
            const auto due = std::min(last + settle, first + longest);
            // Rounded up: with 0.4 ms left, rounding down would give poll a zero time-out and spin
            // until the report is due.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<int64_t>(wait, 0));
        }
        pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return;
        // A stop goes before everything else: a change still settling is dropped without a call.
        if (ready > 0 && fds[1].revents)
            return;
        bool changed = false;
        if (ready > 0 && fds[0].revents) {
            // Bounded, so that a stop is seen even during an endless flood.
            for (int i = 0; i < 1000; ++i) {
                const ssize_t got = ::recv(socketFd, buffer.data(), buffer.size() * sizeof(uint32_t), 0);
                if (got > 0 || (got < 0 && errno == ENOBUFS)) {
                    changed = true; // an overrun lost messages: something changed
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                break; // EAGAIN: drained
            }
        }
        const auto now = Clock::now();
        if (changed) {
            if (!pending)
                first = now;
            pending = true;
            last = now;
        }
        // Tested after every pass and not just on a time-out, since under steady traffic poll may
        // never time out.
        if (pending && now >= std::min(last + settle, first + longest)) {
            pending = false;
            onSettled();
        }
    }
}

} // namespace Orvane
