// Free loopback ports picked at run time, so test suites can run in parallel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::testsupport {

enum class Protocol { Udp, Tcp };

// A port that is free on `host` ("127.0.0.1" or "::1") for the protocol,
// taken in turn below the kernel's ephemeral range by every test process of
// the machine (the kernel's choice where that range leaves no room); a port
// is never handed out twice by one process, so two peers of the same test
// cannot collide.
std::uint16_t freePort(Protocol protocol, std::string_view host = "127.0.0.1");

// A port free for both UDP and TCP on `host`, for servers that listen on both.
std::uint16_t freeUdpTcpPort(std::string_view host = "127.0.0.1");

// Whether ::1 can be bound here (IPv6 may be disabled on a machine).
bool ipv6LoopbackUsable();

// "127.0.0.1:5060" or "[::1]:5060".
std::string hostPort(std::string_view host, std::uint16_t port);

} // namespace orvane::testsupport
