/*
 * Gives tests raw socket peers on loopback. LoopbackSocket binds as it is constructed, or takes
 * over an accepted connection; LoopbackTcp connects, or listens and accepts; the free functions
 * return bare descriptors that the caller must close. The two classes set a receive timeout on the
 * socket before each wait, and close their descriptor when destroyed. Socket failures show in
 * return values or in `bound`, not as exceptions.
 */
#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <utility>

namespace orvane::testsupport {

namespace {

sockaddr_in loopbackV4(int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

int portOf(const sockaddr_storage& a)
{
    // The family decides which field to read. An address left zeroed by a failed lookup takes the
    // IPv4 branch and gives port 0.
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

void setReceiveTimeout(int fd, int ms)
{
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. An ms of 0 gives a
    // zero timeval, which means no timeout, so the next receive blocks until something arrives.
    timeval tv { ms / 1000, (ms % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

} // namespace

LoopbackSocket::LoopbackSocket(int port, bool v6, int type)
{
    fd = ::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_storage a {};
    socklen_t len = 0;
    if (v6) {
        // Has to come before bind, as the option cannot be changed on a bound socket. With it the
        // socket takes IPv6 traffic only.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *in6;
    } else {
        *reinterpret_cast<sockaddr_in*>(&a) = loopbackV4(port);
        len = sizeof(sockaddr_in);
    }
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    // Overwrites the requested address with the real one, so a request for port 0 ends with the
    // port the system chose. Check `bound` before using `port`: after a failed bind it names no
    // port of this socket.
    len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    this->port = portOf(a);
}

LoopbackSocket LoopbackSocket::adopt(int acceptedFd)
{
    // The tag picks the constructor that opens no socket. The result owns acceptedFd; a value of
    // -1 gives an object with `bound` false and `port` 0.
    LoopbackSocket s { Adopted {} };
    s.fd = acceptedFd;
    s.bound = acceptedFd >= 0;
    sockaddr_storage a {};
    socklen_t len = sizeof a;
    if (::getsockname(acceptedFd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        s.port = portOf(a);
    return s;
}

// Leaves -1 in the source, so that its destructor does not close the descriptor that has moved
// here.
LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept
    : fd(std::exchange(other.fd, -1))
    , port(other.port)
    , bound(other.bound)
{
}

void LoopbackSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    // Makes a second close harmless: the destructor calls this again, and by then the number may
    // belong to another open file.
    fd = -1;
}

void LoopbackSocket::sendTo(int toPort, std::string_view bytes) const
{
    const sockaddr_in a = loopbackV4(toPort);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

std::string LoopbackSocket::receive(int ms) const
{
    setReceiveTimeout(fd, ms);
    // Larger than the biggest UDP payload, so a datagram is not cut. An empty datagram, a timeout
    // and an error all come back as an empty string.
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string LoopbackSocket::peerHost() const
{
    sockaddr_storage a {};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] {};
    const void* address = a.ss_family == AF_INET6
        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr)
        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(a).sin_addr);
    return ::inet_ntop(a.ss_family, address, text, sizeof text) ? text : std::string();
}

int LoopbackSocket::peerPort() const
{
    sockaddr_storage a {};
    socklen_t len = sizeof a;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? portOf(a) : 0;
}

LoopbackTcp::LoopbackTcp()
    : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
}

bool LoopbackTcp::connect(int port)
{
    const sockaddr_in a = loopbackV4(port);
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

int LoopbackTcp::listen()
{
    const sockaddr_in a = loopbackV4(0);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    return localPort();
}

int LoopbackTcp::localPort() const
{
    sockaddr_storage a {};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return portOf(a);
}

int LoopbackTcp::peerPort() const
{
    sockaddr_storage a {};
    socklen_t len = sizeof a;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return portOf(a);
}

std::unique_ptr<LoopbackTcp> LoopbackTcp::accept(int ms)
{
    // On Linux the receive timeout bounds accept too. A timeout and an error both end as null.
    setTimeout(ms);
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? nullptr : std::make_unique<LoopbackTcp>(c);
}

// Without MSG_NOSIGNAL, writing to a connection that the peer has closed could end the whole test
// process with SIGPIPE.
void LoopbackTcp::send(std::string_view bytes) const
{
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string LoopbackTcp::receive(int ms) const
{
    setTimeout(ms);
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero bytes mean that the peer has finished sending, while a timeout gives -1. TCP keeps no
    // message borders, so one call may return part of a send or several together.
    if (n == 0)
        return "<closed>";
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void LoopbackTcp::reset()
{
    // Linger on with zero seconds makes close drop unsent data and send RST, so it has to be set
    // first.
    linger l { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void LoopbackTcp::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void LoopbackTcp::setTimeout(int ms) const
{
    setReceiveTimeout(fd, ms);
}

int listenLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackV4(0);
    socklen_t len = sizeof(a);
    // Stops at the first step that fails; `port` is then left untouched and an opened descriptor
    // is closed.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopbackV4(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int acceptWithin(int listener, int timeoutMs)
{
    // poll bounds the wait without changing the listener's own options. A negative timeoutMs waits
    // without limit.
    pollfd p { listener, POLLIN, 0 };
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace orvane::testsupport
