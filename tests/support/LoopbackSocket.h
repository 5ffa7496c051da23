// Raw sockets of a test's own on loopback: peers that speak bytes, not SIP.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace orvane::testsupport {

// One socket bound on 127.0.0.1 (or ::1), closed at the end. UDP unless
// `type` says otherwise (SOCK_STREAM, with SOCK_NONBLOCK and the like or'ed
// in); port 0: the system picks one. `port` holds the port it got.
class LoopbackSocket {
public:
    explicit LoopbackSocket(int port = 0, bool v6 = false, int type = SOCK_DGRAM);
    // Takes over an accepted connection.
    static LoopbackSocket adopt(int acceptedFd);
    ~LoopbackSocket() { close(); }
    LoopbackSocket(LoopbackSocket&& other) noexcept;
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    void close();

    // One datagram to 127.0.0.1:`toPort`.
    void sendTo(int toPort, std::string_view bytes) const;
    // One datagram, waiting at most `ms`; empty when none came.
    std::string receive(int ms) const;

    // The other end of a connection: its address as text and its port.
    std::string peerHost() const;
    int peerPort() const;

    int fd = -1;
    int port = 0;
    bool bound = false;

private:
    struct Adopted { };
    explicit LoopbackSocket(Adopted) { }
};

// A plain blocking TCP socket on 127.0.0.1: a raw stream peer.
class LoopbackTcp {
public:
    LoopbackTcp();
    explicit LoopbackTcp(int acceptedFd) : fd(acceptedFd) { }
    ~LoopbackTcp() { close(); }
    LoopbackTcp(const LoopbackTcp&) = delete;
    LoopbackTcp& operator=(const LoopbackTcp&) = delete;

    bool connect(int port);
    // Listens on a port the system picks; returns it.
    int listen();
    int localPort() const;
    int peerPort() const;
    // Waits at most `ms` for a connection.
    std::unique_ptr<LoopbackTcp> accept(int ms);
    void send(std::string_view bytes) const;
    // What arrives within `ms`; empty on timeout, "<closed>" at end of stream.
    std::string receive(int ms) const;
    // Closes with a reset instead of a FIN.
    void reset();
    void close();

    int fd;

private:
    void setTimeout(int ms) const;
};

// Plain descriptors for code that owns them itself (-1 on failure):
// a TCP listener on 127.0.0.1 with the port it got in `port`, a connection
// to 127.0.0.1:`port`, and a connection accepted within `timeoutMs`.
int listenLoopback(int& port);
int connectLoopback(int port);
int acceptWithin(int listener, int timeoutMs);

} // namespace orvane::testsupport
