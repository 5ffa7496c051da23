/*
 * Runs real sipp processes against each other over loopback, and one against a socket that stays
 * silent, to check the exit codes and logs the wrapper hands back. The call test runs once for
 * each transport and address in the suite's list; the other test checks that sipp's own timeout
 * ends a run before the watchdog has to. Without sipp on the machine the tests are skipped, not
 * failed.
 */
#include "support/Sipp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/FreePort.h"
#include "support/TempDir.h"

using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace {

struct Path {
    const char* name;
    SippTransport transport;
    const char* host;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Path& path, std::ostream* out)
{
    *out << path.name;
}

class SippCalls : public ::testing::TestWithParam<Path> {};

} // namespace

TEST_P(SippCalls, UacCompletesFiveCallsAgainstUas)
{
    if (!Sipp::binary())
        GTEST_SKIP() << Sipp::kMissing;
    const Path& path = GetParam();
    if (std::string(path.host) == "::1" && !ipv6LoopbackUsable())
        GTEST_SKIP() << "::1 cannot be bound on this machine";

    TempDir dir;
    SippOptions called;
    called.name = "uas";
    called.scenario = supportScenario("uas.xml");
    called.localHost = path.host;
    called.transport = path.transport;
    // The same count as the caller's: with a higher one this side would go on waiting for calls
    // until its timeout and fail.
    called.calls = 5;
    Sipp uas(called, &dir);
    uas.start();
    // The caller may start only once the port is bound, or its first message could meet a closed
    // port.
    ASSERT_TRUE(uas.waitListening()) << uas.report();

    SippOptions caller;
    caller.name = "uac";
    caller.scenario = "uac";
    caller.localHost = path.host;
    caller.remoteHost = path.host;
    caller.remotePort = uas.localPort();
    caller.transport = path.transport;
    caller.calls = 5;
    caller.rate = 100;
    Sipp uac(caller, &dir);
    EXPECT_EQ(uac.run(), 0) << uac.report();
    EXPECT_EQ(uas.wait(), 0) << uas.report();
    EXPECT_NE(uas.messages().find("BYE sip:"), std::string::npos) << uas.report();
}

// The path names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Loopback, SippCalls,
    ::testing::Values(Path { "udp", SippTransport::Udp, "127.0.0.1" }, Path { "tcp", SippTransport::Tcp, "127.0.0.1" },
        Path { "tcp_per_call", SippTransport::TcpPerCall, "127.0.0.1" }, Path { "udp6", SippTransport::Udp, "::1" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sipp, GivesUpOnAPeerThatNeverAnswers)
{
    if (!Sipp::binary())
        GTEST_SKIP() << Sipp::kMissing;
    // A bound socket that never reads: INVITEs vanish without an ICMP error.
    const std::uint16_t port = freePort(Protocol::Udp);
    int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    SippOptions caller;
    caller.remotePort = port;
    caller.timeout = 700ms;
    Sipp uac(caller);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NE(uac.run(), 0) << uac.report();
    EXPECT_FALSE(uac.timedOut()) << "sipp did not stop by itself\n" << uac.report();
    // 700 ms becomes "-timeout 1", while the watchdog would act only after 5700 ms, so a run under
    // 5 s ended without it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_NE(uac.messages().find("INVITE sip:"), std::string::npos) << uac.report();
    ::close(sink);
}
