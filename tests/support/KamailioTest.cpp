/*
 * Checks a real kamailio with sipp as its client: digest registration, refused passwords, a stop
 * and restart, a call routed to a registered contact, and IPv6 loopback. The fixture starts
 * kamailio with two users before each test, and registerAs runs one sipp scenario and hands back
 * its exit code. The latest run is kept, so a test can search its messages and a failure can print
 * them beside kamailio's log.
 */
#include "support/Kamailio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/FreePort.h"
#include "support/Sipp.h"
#include "support/TempDir.h"

using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace {

class KamailioRegistrar : public ::testing::Test {
protected:
    void SetUp() override { startRegistrar("127.0.0.1"); }

    // GTEST_SKIP leaves only this function. From SetUp that is enough, since googletest then does
    // not run the test body; called from a body, the body would go on.
    void startRegistrar(const std::string& host)
    {
        if (!Sipp::binary())
            GTEST_SKIP() << Sipp::kMissing;
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        KamailioOptions o;
        o.host = host;
        // bob's password is b:ob\pass once unescaped: a colon, which also separates the parts of a
        // digest's input, and a backslash, which quoted strings treat specially.
        o.users = { { "alice", "alice-secret" }, { "bob", "b:ob\\pass" } };
        kamailio_ = std::make_unique<Kamailio>(o);
        kamailio_->start();
    }

    // One REGISTER answered with the given credentials; sipp's exit code.
    int registerAs(const std::string& user, const std::string& password, SippTransport transport,
        std::uint16_t localPort = 0)
    {
        SippOptions o;
        // The counter gives each run of a test its own name: register-1, register-2 and so on.
        o.name = "register-" + std::to_string(++runs_);
        o.scenario = supportScenario("register_auth.xml");
        o.localHost = kamailio_->host();
        o.localPort = localPort;
        o.remoteHost = kamailio_->host();
        o.remotePort = kamailio_->port();
        o.transport = transport;
        o.service = user;
        o.authUser = user;
        o.authPassword = password;
        o.timeout = 3s;
        last_ = std::make_unique<Sipp>(o, &dir_);
        return last_->run();
    }

    std::string report() const { return (last_ ? last_->report() : "") + "\nkamailio log:\n" + kamailio_->log(); }

    // Declared before last_, which holds a run given this folder's address: members are destroyed
    // in reverse order, so the folder outlives the run.
    TempDir dir_;
    std::unique_ptr<Kamailio> kamailio_;
    std::unique_ptr<Sipp> last_;
    int runs_ = 0;
};

} // namespace

TEST_F(KamailioRegistrar, AcceptsDigestCredentialsOverUdpAndTcp)
{
    EXPECT_EQ(registerAs("alice", "alice-secret", SippTransport::Udp), 0) << report();
    // Success alone would also come from a registrar that asks for no credentials, so the
    // challenge itself has to be in the messages.
    EXPECT_NE(last_->messages().find("WWW-Authenticate: Digest"), std::string::npos) << report();
    EXPECT_EQ(registerAs("bob", "b:ob\\pass", SippTransport::Tcp), 0) << report();
}

TEST_F(KamailioRegistrar, RefusesAWrongPassword)
{
    EXPECT_NE(registerAs("alice", "wrong", SippTransport::Udp), 0) << report();
    EXPECT_NE(last_->messages().find("SIP/2.0 403 Wrong Password"), std::string::npos) << report();
    // Another user's password does not do either.
    EXPECT_NE(registerAs("alice", "b:ob\\pass", SippTransport::Tcp), 0) << report();
    EXPECT_NE(last_->messages().find("SIP/2.0 403"), std::string::npos) << report();
}

TEST_F(KamailioRegistrar, VanishesAndComesBack)
{
    ASSERT_EQ(registerAs("alice", "alice-secret", SippTransport::Tcp), 0) << report();
    kamailio_->stop();
    EXPECT_FALSE(kamailio_->running());
    EXPECT_NE(registerAs("alice", "alice-secret", SippTransport::Tcp), 0) << report();
    kamailio_->start();
    EXPECT_EQ(registerAs("alice", "alice-secret", SippTransport::Udp), 0) << report();
    EXPECT_EQ(registerAs("alice", "alice-secret", SippTransport::Tcp), 0) << report();
}

TEST_F(KamailioRegistrar, RoutesACallToTheRegisteredContact)
{
    // alice registers from a port where a sipp UAS then answers her calls.
    const std::uint16_t contactPort = freePort(Protocol::Udp);
    ASSERT_EQ(registerAs("alice", "alice-secret", SippTransport::Udp, contactPort), 0) << report();

    SippOptions called;
    called.name = "alice";
    called.scenario = supportScenario("uas.xml");
    called.localPort = contactPort;
    Sipp alice(called, &dir_);
    alice.start();
    // The call must not go out before the UAS has bound the contact port, or the INVITE would find
    // nobody there.
    ASSERT_TRUE(alice.waitListening()) << alice.report();

    SippOptions caller;
    caller.name = "caller";
    caller.service = "alice";
    caller.remotePort = kamailio_->port();
    caller.timeout = 3s;
    Sipp uac(caller, &dir_);
    EXPECT_EQ(uac.run(), 0) << uac.report() << report();
    EXPECT_EQ(alice.wait(), 0) << alice.report() << report();

    // The other caller options stay as they were; only the called user changes, to one that the
    // fixture did not configure and that never registered.
    caller.name = "nobody";
    caller.service = "carol";
    Sipp unknown(caller, &dir_);
    EXPECT_NE(unknown.run(), 0);
    EXPECT_NE(unknown.messages().find("SIP/2.0 404"), std::string::npos) << unknown.report() << report();
}

TEST_F(KamailioRegistrar, ListensOnIpv6Loopback)
{
    if (!ipv6LoopbackUsable())
        GTEST_SKIP() << "::1 cannot be bound on this machine";
    // Ends the IPv4 kamailio that SetUp started before the second one is made, so the two never
    // run side by side.
    kamailio_.reset();
    startRegistrar("::1");
    EXPECT_EQ(registerAs("alice", "alice-secret", SippTransport::Udp), 0) << report();
    EXPECT_EQ(registerAs("bob", "b:ob\\pass", SippTransport::Tcp), 0) << report();
}
