#include "support/Kamailio.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Sipp.h"
#include "support/TempDir.h"

using namespace orvane::testsupport;
using namespace std::chrono_literals;

namespace {

class KamailioRegistrar : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Sipp::binary())
            GTEST_SKIP() << Sipp::kMissing;
        if (!Kamailio::binary())
            GTEST_SKIP() << Kamailio::kMissing;
        KamailioOptions o;
        o.users = { { "alice", "alice-secret" }, { "bob", "b:ob\\pass" } };
        kamailio_ = std::make_unique<Kamailio>(o);
        kamailio_->start();
    }

    // One REGISTER answered with the given credentials; sipp's exit code.
    int registerAs(const std::string& user, const std::string& password, SippTransport transport,
        Sipp** keep = nullptr)
    {
        SippOptions o;
        o.name = "register-" + std::to_string(++runs_);
        o.scenario = supportScenario("register_auth.xml");
        o.remotePort = kamailio_->port();
        o.transport = transport;
        o.service = user;
        o.authUser = user;
        o.authPassword = password;
        o.timeout = 3s;
        last_ = std::make_unique<Sipp>(o, &dir_);
        if (keep)
            *keep = last_.get();
        return last_->run();
    }

    std::string report() const { return (last_ ? last_->report() : "") + "\nkamailio log:\n" + kamailio_->log(); }

    TempDir dir_;
    std::unique_ptr<Kamailio> kamailio_;
    std::unique_ptr<Sipp> last_;
    int runs_ = 0;
};

} // namespace

TEST_F(KamailioRegistrar, AcceptsDigestCredentialsOverUdpAndTcp)
{
    EXPECT_EQ(registerAs("alice", "alice-secret", SippTransport::Udp), 0) << report();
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
