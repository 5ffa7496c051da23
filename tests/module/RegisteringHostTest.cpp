// Hosts in their own processes, linking the shared library, register against
// a kamailio on loopback over UDP, TCP and TLS: one with the C callbacks (a
// strict C99 program), one with the C++ event-handler object. The registrar's
// address, ports and password reach them through the environment only.
#include "support/ChildProcess.h"
#include "support/FreePort.h"
#include "support/Kamailio.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace orvane::testsupport;

namespace {

// Turns 12 random bytes into 24 hex digits, high half first, so a byte 0x3f gives "3f". With the
// "not-" the host puts before it, the wrong password has 28 characters and fits the host's 80-byte
// buffer.
std::string randomPassword()
{
    unsigned char bytes[12];
    // EXPECT_EQ, because ASSERT_EQ cannot be used in a function that returns a value.
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
    std::string text;
    for (unsigned char b : bytes)
        text += "0123456789abcdef"[b >> 4], text += "0123456789abcdef"[b & 15];
    return text;
}

// Members are destroyed in reverse order, so the registrar goes before the directory object that
// holds its certificate files.
class RegistrarForHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test reaches the null
        // registrar pointer.
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        KamailioOptions o;
        // These names are fixed in RegisteringHost.c. All four users get the right password here;
        // the host alone spoils it for dave, to provoke the 403 it checks for.
        for (const char* user : {"alice", "bob", "carol", "dave"})
            o.users.push_back({user, password});
        if (Kamailio::tlsModule()) {
            o.tlsPort = freePort(Protocol::Tcp);
            const auto files = resip::test::writeServerPki(pki, "Orvane Host Test Root");
            caFile = files.caFile;
            o.tlsCertificate = files.certFile;
            o.tlsPrivateKey = files.keyFile;
        }
        kamailio = std::make_unique<Kamailio>(o);
        kamailio->start();
    }

    const std::string password = randomPassword();
    TempDir pki{"orvane-host-pki"};
    TempDir home{"orvane-host-home"};
    std::string caFile;
    std::unique_ptr<Kamailio> kamailio;
};

class RegisteringHost : public RegistrarForHosts, public ::testing::WithParamInterface<const char*> {};

TEST_P(RegisteringHost, RegistersOverEveryTransportSeesTheRefusalAndStopsCleanly)
{
    if (!Kamailio::tlsModule())
        std::fprintf(stderr, "kamailio-tls-modules missing: TLS left out\n");
    // The order is that of the host's local[0] to local[3]: alice over UDP, bob over TCP, carol
    // over TLS, which also needs a free TCP port, and dave over TCP.
    const std::string localPorts = std::to_string(freePort(Protocol::Udp)) + " " +
                                   std::to_string(freePort(Protocol::Tcp)) + " " +
                                   std::to_string(freePort(Protocol::Tcp)) + " " + std::to_string(freePort(Protocol::Tcp));
    ChildProcess::Options options;
    options.args = {GetParam()};
    options.env = {{"ORVANE_HOST_REGISTRAR", "127.0.0.1"},
                   {"ORVANE_HOST_PORT", std::to_string(kamailio->port())},
                   {"ORVANE_HOST_TLS_PORT", std::to_string(kamailio->tlsPort())},
                   {"ORVANE_HOST_CA", caFile},
                   {"ORVANE_HOST_PASSWORD", password},
                   {"ORVANE_HOST_LOCAL_PORTS", localPorts},
                   {"ORVANE_HOST_HOME", home.path()}};
    ChildProcess host(options);
    // The password must travel in the environment only, where no process listing of arguments
    // shows it.
    EXPECT_EQ(host.commandLine().find(password), std::string::npos);
    const auto status = host.wait(std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the host hangs:\n" << host.stdoutText() << host.stderrText();
    EXPECT_TRUE(status->success()) << status->describe() << "\n"
                                   << host.stdoutText() << host.stderrText() << "\nregistrar:\n"
                                   << kamailio->log();
    // The verdict line is printed after the module has stopped, so it also shows that the host
    // came to its regular end.
    EXPECT_NE(host.stdoutText().find("PASSED"), std::string::npos) << host.stdoutText();
}

// The registrar is down when the account is added and comes back while the
// host waits: the failure reaches the host, then the retry after the
// account's retry time (two minutes) registers it without the host's help.
TEST_F(RegistrarForHosts, RegistersByItsRetryOnceTheRegistrarIsBack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two minutes of waiting for the retry; the build without sanitizers runs it";
#endif
    // Stopped before the host starts, so that the first registration has to fail. The port stays
    // the one given below, since the host's retry goes there.
    kamailio->stop();
    ChildProcess::Options options;
    options.args = {ORVANE_C_HOST_PROGRAM};
    // The restart scenario uses only the second local port; the zeros fill the other places, as
    // the host parses four numbers in any case.
    options.env = {{"ORVANE_HOST_REGISTRAR", "127.0.0.1"},
                   {"ORVANE_HOST_PORT", std::to_string(kamailio->port())},
                   {"ORVANE_HOST_TLS_PORT", "0"},
                   {"ORVANE_HOST_CA", ""},
                   {"ORVANE_HOST_PASSWORD", password},
                   {"ORVANE_HOST_LOCAL_PORTS", "0 " + std::to_string(freePort(Protocol::Tcp)) + " 0 0"},
                   {"ORVANE_HOST_HOME", home.path()},
                   {"ORVANE_HOST_SCENARIO", "restart"}};
    ChildProcess host(options);
    // The host waits at most 40 seconds for the failure event and then prints the line whether or
    // not it came, so 45 seconds cover it. A host that has ended stops the loop early.
    const auto downBy = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (host.stdoutText().find("registrar down") == std::string::npos && host.running() &&
           std::chrono::steady_clock::now() < downBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(host.stdoutText().find("registrar down"), std::string::npos) << host.stdoutText() << host.stderrText();
    kamailio->start();
    // Longer than the 180 seconds the host itself waits for the retry, so that a failed retry is
    // reported by the host and not as a hang.
    const auto status = host.wait(std::chrono::seconds(200));
    ASSERT_TRUE(status) << "the host hangs:\n" << host.stdoutText() << host.stderrText();
    EXPECT_TRUE(status->success()) << status->describe() << "\n"
                                   << host.stdoutText() << host.stderrText() << "\nregistrar:\n"
                                   << kamailio->log();
}

INSTANTIATE_TEST_SUITE_P(CallbacksAndHandler, RegisteringHost,
                         ::testing::Values(ORVANE_C_HOST_PROGRAM, ORVANE_HANDLER_HOST_PROGRAM),
                         [](const auto& info) { return info.index == 0 ? "CCallbacks" : "EventHandler"; });

} // namespace
