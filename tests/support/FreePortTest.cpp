/*
 * Checks the port helpers by binding the ports they hand out, and the host:port text they build.
 */
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvane::testsupport;

namespace {

// True when a new socket of this type can bind the port on IPv4 loopback; the socket is closed
// again, so the port is free for the next check.
bool bindable(int type, std::uint16_t port)
{
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST(FreePort, HandsOutDistinctPortsFreeForTheirProtocols)
{
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        std::uint16_t both = freeUdpTcpPort();
        EXPECT_TRUE(bindable(SOCK_DGRAM, both) && bindable(SOCK_STREAM, both)) << both;
        std::uint16_t udp = freePort(Protocol::Udp);
        EXPECT_TRUE(bindable(SOCK_DGRAM, udp)) << udp;
        std::uint16_t tcp = freePort(Protocol::Tcp);
        EXPECT_TRUE(bindable(SOCK_STREAM, tcp)) << tcp;
        // insert reports false for a duplicate, so all 60 ports of the 20 rounds must differ,
        // across protocols too.
        EXPECT_TRUE(seen.insert(both).second && seen.insert(udp).second && seen.insert(tcp).second);
    }
    if (ipv6LoopbackUsable()) {
        EXPECT_NE(freePort(Protocol::Udp, "::1"), 0);
    }
}

TEST(FreePort, FormatsHostAndPort)
{
    EXPECT_EQ(hostPort("127.0.0.1", 5060), "127.0.0.1:5060");
    EXPECT_EQ(hostPort("::1", 5062), "[::1]:5062");
    // Brackets already present are not doubled.
    EXPECT_EQ(hostPort("[::1]", 5062), "[::1]:5062");
}
