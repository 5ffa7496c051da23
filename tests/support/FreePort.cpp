#include "FreePort.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::testsupport {

namespace {

struct Address {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

Address loopbackAddress(std::string_view host, std::uint16_t port)
{
    Address a;
    std::string text(host);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("not a numeric address: " + text);
    }
    return a;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Binds a fresh socket of the kind to host:port; returns the bound port or 0.
std::uint16_t tryBind(Protocol protocol, std::string_view host, std::uint16_t port)
{
    Address a = loopbackAddress(host, port);
    Fd s(::socket(a.storage.ss_family, (protocol == Protocol::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    if (s.fd() < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    if (a.storage.ss_family == AF_INET6) {
        int on = 1;
        ::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a.storage), a.length) != 0)
        return 0;
    Address bound;
    bound.length = sizeof bound.storage;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0)
        throw std::system_error(errno, std::generic_category(), "getsockname");
    return bound.storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound.storage)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound.storage)->sin_port);
}

std::mutex handedOutMutex;
std::set<std::uint16_t> handedOut;

bool claim(std::uint16_t port)
{
    std::lock_guard lock(handedOutMutex);
    return handedOut.insert(port).second;
}

constexpr int kAttempts = 200;

// Ports come from below the kernel's ephemeral range, in turn across every
// test process of the machine (a counter in a locked file), so a port is not
// handed out again soon: a peer of an ended test that still sends to its old
// port (a retrying client) cannot reach a newer test's peer, and no socket
// bound to port 0 elsewhere can take it meanwhile.
constexpr std::uint16_t kFirstPort = 10000;

std::uint16_t ephemeralLow()
{
    std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    unsigned low = 0, high = 0;
    if (f) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 0;
        std::fclose(f);
    }
    return static_cast<std::uint16_t>(low);
}

// The next port of the shared turn, or 0 when there is no room for one.
std::uint16_t nextSharedPort()
{
    static const std::uint16_t end = ephemeralLow();
    if (end <= kFirstPort + 1000)
        return 0;
    const std::string path = "/tmp/orvane-test-ports-" + std::to_string(::getuid());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    Fd file(fd);
    if (::flock(fd, LOCK_EX) != 0)
        return 0;
    char text[16] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    unsigned next = n > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
    if (next < kFirstPort || next >= end)
        next = kFirstPort;
    const std::string after = std::to_string(next + 1 >= end ? kFirstPort : next + 1);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, after.data(), after.size(), 0) < 0)
        return 0;
    return static_cast<std::uint16_t>(next);
}

// A candidate: from the shared turn when it works here, else the kernel's.
std::uint16_t candidate(Protocol protocol, std::string_view host)
{
    if (std::uint16_t port = nextSharedPort())
        return tryBind(protocol, host, port);
    return tryBind(protocol, host, 0);
}

} // namespace

std::uint16_t freePort(Protocol protocol, std::string_view host)
{
    for (int i = 0; i < kAttempts; ++i) {
        std::uint16_t port = candidate(protocol, host);
        if (port != 0 && claim(port))
            return port;
    }
    throw std::runtime_error("no free port on " + std::string(host));
}

std::uint16_t freeUdpTcpPort(std::string_view host)
{
    for (int i = 0; i < kAttempts; ++i) {
        std::uint16_t port = candidate(Protocol::Tcp, host);
        if (port != 0 && tryBind(Protocol::Udp, host, port) == port && claim(port))
            return port;
    }
    throw std::runtime_error("no port free for UDP and TCP on " + std::string(host));
}

bool ipv6LoopbackUsable()
{
    try {
        return tryBind(Protocol::Udp, "::1", 0) != 0;
    } catch (const std::system_error&) {
        return false;
    }
}

std::string hostPort(std::string_view host, std::uint16_t port)
{
    std::string h(host);
    if (h.find(':') != std::string::npos && h.front() != '[')
        h = "[" + h + "]";
    return h + ":" + std::to_string(port);
}

} // namespace orvane::testsupport
